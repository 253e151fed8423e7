// libsecret, opened on the first use of the keychain.
#include "platform/libsecret_lazy.hpp"

#include <libsecret/secret.h>

#include <cstdarg>
#include <memory>
#include <string_view>

#include "base/lazy_library.hpp"
#include "crypto/crypto.hpp"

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
  F(g_object_ref) \
  F(g_error_free) \
  F(g_dbus_connection_call_sync) \
  F(g_dbus_connection_call) \
  F(g_variant_new_string) \
  F(g_variant_new_object_path) \
  F(g_variant_new_fixed_array) \
  F(g_variant_new_variant) \
  F(g_variant_new_tuple) \
  F(g_variant_new_dict_entry) \
  F(g_variant_new_array) \
  F(g_variant_get_child_value) \
  F(g_variant_get_variant) \
  F(g_variant_get_fixed_array) \
  F(g_variant_get_string) \
  F(g_variant_n_children) \
  F(g_variant_is_of_type) \
  F(g_variant_unref)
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

namespace {

struct VariantUnref {
  void operator()(GVariant* v) const { QUARVEL_LAZY_CALL(g_variant_unref)(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

constexpr const char* kService = "org.freedesktop.secrets";
constexpr const char* kPath = "/org/freedesktop/secrets";
constexpr const char* kInterface = "org.freedesktop.Secret.Service";
// GDBus's own default for a call.
constexpr int kCallMs = 25'000;

// One call of the service's interface; null on any failure.
Variant call(void* bus, const char* method, GVariant* parameters, const char* reply) {
  GError* error = nullptr;
  GVariant* out = QUARVEL_LAZY_CALL(g_dbus_connection_call_sync)(
      static_cast<GDBusConnection*>(bus), kService, kPath, kInterface, method, parameters,
      reinterpret_cast<const GVariantType*>(reply), G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, &error);
  if (error) QUARVEL_LAZY_CALL(g_error_free)(error);
  return Variant(out);
}

Variant child(GVariant* v, gsize i) { return Variant(QUARVEL_LAZY_CALL(g_variant_get_child_value)(v, i)); }

std::string_view bytes_of(GVariant* v) {
  gsize n = 0;
  const void* data = QUARVEL_LAZY_CALL(g_variant_get_fixed_array)(v, &n, 1);
  return {static_cast<const char*>(data), data ? n : 0};
}

GVariant* byte_array(std::string_view bytes) {
  return QUARVEL_LAZY_CALL(g_variant_new_fixed_array)(reinterpret_cast<const GVariantType*>("y"),
                                                      bytes.data(), bytes.size(), 1);
}

GVariant* string_pair(const char* key, const char* value) {
  return QUARVEL_LAZY_CALL(g_variant_new_dict_entry)(QUARVEL_LAZY_CALL(g_variant_new_string)(key),
                                                     QUARVEL_LAZY_CALL(g_variant_new_string)(value));
}

}  // namespace

struct TransferSession {
  void* bus = nullptr;
  std::string path;
  crypto::SecretTransfer transfer;
  TransferSession() = default;
  TransferSession(const TransferSession&) = delete;
  TransferSession& operator=(const TransferSession&) = delete;
  // Closed without waiting: the service also drops it when the connection ends.
  ~TransferSession() {
    if (!bus) return;
    if (!path.empty()) QUARVEL_LAZY_CALL(g_dbus_connection_call)
    (static_cast<GDBusConnection*>(bus), kService, path.c_str(), "org.freedesktop.Secret.Session", "Close",
     nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, nullptr, nullptr);
    QUARVEL_LAZY_CALL(g_object_unref)(bus);
  }
};

std::shared_ptr<TransferSession> transfer_keys() {
  auto session = std::make_shared<TransferSession>();
  if (session->transfer.public_key().empty()) return nullptr;
  return session;
}

bool open_transfer(TransferSession& session, void* bus) {
  if (session.bus) return false;
  session.bus = QUARVEL_LAZY_CALL(g_object_ref)(bus);
  GVariant* open_args[] = {
      QUARVEL_LAZY_CALL(g_variant_new_string)("dh-ietf1024-sha256-aes128-cbc-pkcs7"),
      QUARVEL_LAZY_CALL(g_variant_new_variant)(byte_array(session.transfer.public_key()))};
  Variant opened = call(bus, "OpenSession", QUARVEL_LAZY_CALL(g_variant_new_tuple)(open_args, 2), "(vo)");
  if (!opened) return false;
  Variant output_box = child(opened.get(), 0);
  Variant output(QUARVEL_LAZY_CALL(g_variant_get_variant)(output_box.get()));
  Variant path = child(opened.get(), 1);
  session.path = QUARVEL_LAZY_CALL(g_variant_get_string)(path.get(), nullptr);
  return QUARVEL_LAZY_CALL(g_variant_is_of_type)(output.get(), reinterpret_cast<const GVariantType*>("ay")) &&
         session.transfer.agree(bytes_of(output.get()));
}

std::optional<std::string> lookup_unlocked(TransferSession& session, const char* schema, const char* service,
                                           const char* account) {
  GVariant* attributes[] = {string_pair("account", account), string_pair("service", service),
                            string_pair("xdg:schema", schema)};
  GVariant* search_args[] = {
      QUARVEL_LAZY_CALL(g_variant_new_array)(reinterpret_cast<const GVariantType*>("{ss}"), attributes, 3)};
  Variant found =
      call(session.bus, "SearchItems", QUARVEL_LAZY_CALL(g_variant_new_tuple)(search_args, 1), "(aoao)");
  if (!found) return std::nullopt;
  Variant unlocked = child(found.get(), 0);
  // libsecret's lookup takes the first unlocked item; a locked one it unlocks first.
  if (QUARVEL_LAZY_CALL(g_variant_n_children)(unlocked.get()) == 0) return std::nullopt;
  Variant item = child(unlocked.get(), 0);
  const std::string item_path = QUARVEL_LAZY_CALL(g_variant_get_string)(item.get(), nullptr);

  GVariant* items[] = {QUARVEL_LAZY_CALL(g_variant_new_object_path)(item_path.c_str())};
  GVariant* get_args[] = {
      QUARVEL_LAZY_CALL(g_variant_new_array)(reinterpret_cast<const GVariantType*>("o"), items, 1),
      QUARVEL_LAZY_CALL(g_variant_new_object_path)(session.path.c_str())};
  Variant secrets =
      call(session.bus, "GetSecrets", QUARVEL_LAZY_CALL(g_variant_new_tuple)(get_args, 2), "(a{o(oayays)})");
  if (!secrets) return std::nullopt;
  Variant map = child(secrets.get(), 0);
  for (gsize i = 0, n = QUARVEL_LAZY_CALL(g_variant_n_children)(map.get()); i < n; ++i) {
    Variant entry = child(map.get(), i);
    Variant key = child(entry.get(), 0);
    if (QUARVEL_LAZY_CALL(g_variant_get_string)(key.get(), nullptr) != item_path) continue;
    Variant secret = child(entry.get(), 1);
    Variant secret_session = child(secret.get(), 0);
    if (QUARVEL_LAZY_CALL(g_variant_get_string)(secret_session.get(), nullptr) != session.path)
      return std::nullopt;
    Variant iv = child(secret.get(), 1);
    Variant sealed = child(secret.get(), 2);
    return session.transfer.open(bytes_of(iv.get()), bytes_of(sealed.get()));
  }
  return std::nullopt;
}

}  // namespace quarvel::platform::secret_glib
