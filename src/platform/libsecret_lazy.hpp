#pragma once
// The GLib calls the keychain makes on what libsecret hands it, through
// libsecret's own lookup: the headless harness links no GLib at all.
#include <memory>
#include <optional>
#include <string>

typedef struct _GError GError;          // NOLINT(bugprone-reserved-identifier): GLib's own name
typedef struct _GHashTable GHashTable;  // NOLINT(bugprone-reserved-identifier): GLib's own name

namespace quarvel::platform::secret_glib {

void object_unref(void* object);
void error_free(GError* error);
void hash_table_unref(GHashTable* table);
// The process's session bus connection (a reference), or null with the error.
void* session_bus(GError** error);

// A "dh-ietf1024-sha256-aes128-cbc-pkcs7" session of the Secret Service,
// its key pair made over libcrypto first (null when none could be made),
// then opened on the bus in one call: libsecret's proxy makes a dozen calls
// and two of its exchange's powers in libgcrypt. False when it does not open.
struct TransferSession;
std::shared_ptr<TransferSession> transfer_keys();
bool open_transfer(TransferSession& session, void* bus);

// The secret of the first unlocked item with these attributes and the
// schema's name (which libsecret's lookup adds), in two calls; nothing when
// the service answers otherwise (no unlocked item, an error, a secret that
// does not open), for libsecret's own lookup to answer.
std::optional<std::string> lookup_unlocked(TransferSession& session, const char* schema, const char* service,
                                           const char* account);

}  // namespace quarvel::platform::secret_glib
