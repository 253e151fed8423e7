// libsecret, opened on the first use of the keychain.
#include "platform/libsecret_lazy.hpp"

#include <libsecret/secret.h>

#include <cstdarg>

#include "base/lazy_library.hpp"

// clang-format off
#define QUARVEL_LIBSECRET_FUNCTIONS(F) \
  F(SecretService *, secret_service_get_sync, (SecretServiceFlags a0, GCancellable *a1, GError **a2), (a0, a1, a2)) \
  F(SecretValue *, secret_service_lookup_sync, (SecretService *a0, const SecretSchema *a1, GHashTable *a2, GCancellable *a3, GError **a4), (a0, a1, a2, a3, a4)) \
  F(gboolean, secret_service_store_sync, (SecretService *a0, const SecretSchema *a1, GHashTable *a2, const gchar *a3, const gchar *a4, SecretValue *a5, GCancellable *a6, GError **a7), (a0, a1, a2, a3, a4, a5, a6, a7)) \
  F(gboolean, secret_service_clear_sync, (SecretService *a0, const SecretSchema *a1, GHashTable *a2, GCancellable *a3, GError **a4), (a0, a1, a2, a3, a4)) \
  F(const gchar *, secret_value_get, (SecretValue *a0, gsize *a1), (a0, a1)) \
  F(SecretValue *, secret_value_new, (const gchar *a0, gssize a1, const gchar *a2), (a0, a1, a2)) \
  F(void, secret_value_unref, (gpointer a0), (a0))
// clang-format on

// The variadic attribute list is passed on through its form that takes a
// va_list; the GLib calls of the keychain keep names of their own, since the
// window's process links GLib itself.
// clang-format off
#define QUARVEL_LIBSECRET_LOOKUPS(F) \
  F(secret_attributes_buildv) \
  F(g_hash_table_unref) \
  F(g_bus_get_sync) \
  F(g_object_unref) \
  F(g_error_free)
// clang-format on

QUARVEL_LAZY_LIBRARY_WITH("libsecret-1.so.0", QUARVEL_LIBSECRET_FUNCTIONS, QUARVEL_LIBSECRET_LOOKUPS)

extern "C" QUARVEL_LAZY_HIDDEN GHashTable* secret_attributes_build(const SecretSchema* schema, ...) {
  va_list values;
  va_start(values, schema);
  GHashTable* attributes = QUARVEL_LAZY_CALL(secret_attributes_buildv)(schema, values);
  va_end(values);
  return attributes;
}

namespace quarvel::platform::secret_glib {

void object_unref(void* object) { QUARVEL_LAZY_CALL(g_object_unref)(object); }

void error_free(GError* error) { QUARVEL_LAZY_CALL(g_error_free)(error); }

void hash_table_unref(GHashTable* table) { QUARVEL_LAZY_CALL(g_hash_table_unref)(table); }

void* session_bus(GError** error) {
  return QUARVEL_LAZY_CALL(g_bus_get_sync)(G_BUS_TYPE_SESSION, nullptr, error);
}

}  // namespace quarvel::platform::secret_glib
