#pragma once
// The GLib calls the keychain makes on what libsecret hands it, through
// libsecret's own lookup: the headless harness links no GLib at all.
typedef struct _GError GError;          // NOLINT(bugprone-reserved-identifier): GLib's own name
typedef struct _GHashTable GHashTable;  // NOLINT(bugprone-reserved-identifier): GLib's own name

namespace quarvel::platform::secret_glib {

void object_unref(void* object);
void error_free(GError* error);
void hash_table_unref(GHashTable* table);
// The process's session bus connection (a reference), or null with the error.
void* session_bus(GError** error);

}  // namespace quarvel::platform::secret_glib
