// libsecret, opened on the first use of the keychain.
#include "platform/libsecret_lazy.hpp"

#include <libsecret/secret.h>

#include <cstdarg>

#include "base/lazy_library.hpp"

// clang-format off
#define QUARVEL_LIBSECRET_FUNCTIONS(F) \
  F(SecretService *, secret_service_get_sync, (SecretServiceFlags a0, GCancellable *a1, GError **a2), (a0, a1, a2)) \
  F(const gchar *, secret_value_get, (SecretValue *a0, gsize *a1), (a0, a1)) \
  F(SecretValue *, secret_value_new, (const gchar *a0, gssize a1, const gchar *a2), (a0, a1, a2)) \
  F(void, secret_value_unref, (gpointer a0), (a0))
// clang-format on

// The variadic calls are passed on through their forms that take a table of
// attributes; the GLib calls of the keychain keep names of their own, since
// the window's process links GLib itself.
// clang-format off
#define QUARVEL_LIBSECRET_LOOKUPS(F) \
  F(secret_attributes_buildv) \
  F(secret_password_lookupv_binary_sync) \
  F(secret_password_storev_binary_sync) \
  F(secret_password_clearv_sync) \
  F(g_hash_table_unref) \
  F(g_object_unref) \
  F(g_error_free)
// clang-format on

QUARVEL_LAZY_LIBRARY_WITH("libsecret-1.so.0", QUARVEL_LIBSECRET_FUNCTIONS, QUARVEL_LIBSECRET_LOOKUPS)

namespace {

// The attributes after the last named argument, as a table that `use`
// borrows; null when they do not match the schema.
template <typename Use>
auto with_attributes(const SecretSchema* schema, va_list values, Use use) {
  GHashTable* attributes = QUARVEL_LAZY_CALL(secret_attributes_buildv)(schema, values);
  auto result = use(attributes);
  if (attributes) QUARVEL_LAZY_CALL(g_hash_table_unref)(attributes);
  return result;
}

}  // namespace

extern "C" QUARVEL_LAZY_HIDDEN SecretValue* secret_password_lookup_binary_sync(const SecretSchema* schema,
                                                                               GCancellable* cancellable,
                                                                               GError** error, ...) {
  va_list values;
  va_start(values, error);
  SecretValue* value = with_attributes(schema, values, [&](GHashTable* attributes) -> SecretValue* {
    if (!attributes) return nullptr;
    return QUARVEL_LAZY_CALL(secret_password_lookupv_binary_sync)(schema, attributes, cancellable, error);
  });
  va_end(values);
  return value;
}

extern "C" QUARVEL_LAZY_HIDDEN gboolean
secret_password_store_binary_sync(const SecretSchema* schema, const gchar* collection, const gchar* label,
                                  SecretValue* value, GCancellable* cancellable, GError** error, ...) {
  va_list values;
  va_start(values, error);
  gboolean stored = with_attributes(schema, values, [&](GHashTable* attributes) -> gboolean {
    if (!attributes) return FALSE;
    return QUARVEL_LAZY_CALL(secret_password_storev_binary_sync)(schema, attributes, collection, label, value,
                                                                 cancellable, error);
  });
  va_end(values);
  return stored;
}

extern "C" QUARVEL_LAZY_HIDDEN gboolean secret_password_clear_sync(const SecretSchema* schema,
                                                                   GCancellable* cancellable, GError** error,
                                                                   ...) {
  va_list values;
  va_start(values, error);
  gboolean cleared = with_attributes(schema, values, [&](GHashTable* attributes) -> gboolean {
    if (!attributes) return FALSE;
    return QUARVEL_LAZY_CALL(secret_password_clearv_sync)(schema, attributes, cancellable, error);
  });
  va_end(values);
  return cleared;
}

namespace quarvel::platform::secret_glib {

void object_unref(void* object) { QUARVEL_LAZY_CALL(g_object_unref)(object); }

void error_free(GError* error) { QUARVEL_LAZY_CALL(g_error_free)(error); }

}  // namespace quarvel::platform::secret_glib
