#include "platform/keychain.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>

#include "platform/libsecret_lazy.hpp"

namespace quarvel::platform {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"app.quarvel.desktop.Password",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, {}}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

struct GErrorHolder {
  GError* error = nullptr;
  ~GErrorHolder() {
    if (error) secret_glib::error_free(error);
  }
  std::string text() const { return error && error->message ? error->message : "unknown failure"; }
};

// The attributes that find one item; they must match the schema.
struct Attributes {
  GHashTable* table;
  Attributes(const std::string& service, const std::string& account)
      : table(secret_attributes_build(schema(), "service", service.c_str(), "account", account.c_str(),
                                      nullptr)) {
    if (!table) throw KeychainError(KeychainError::Reason::Failed, "invalid attributes");
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  ~Attributes() { secret_glib::hash_table_unref(table); }
};

struct Started {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

Started& started() {
  static Started s;
  return s;
}

void mark_started() {
  auto& s = started();
  std::lock_guard lock(s.mutex);
  s.done = true;
  s.cv.notify_all();
}

// libsecret's process-wide proxy with its encrypted session open. Every call
// goes through it: the password calls keep a second proxy of their own and
// would open it, and a second session, on a fresh process's first lookup.
struct Service {
  SecretService* proxy;
  explicit Service(KeychainError::Reason reason) {
    struct Mark {
      Mark() = default;
      Mark(const Mark&) = delete;
      Mark& operator=(const Mark&) = delete;
      ~Mark() { mark_started(); }
    } mark;
    // The bus connection first, which starts GLib's threads: libsecret
    // takes the same one. A failure is left for libsecret to report.
    GErrorHolder bus_error;
    void* bus = secret_glib::session_bus(&bus_error.error);
    mark_started();
    GErrorHolder e;
    proxy = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &e.error);
    if (bus) secret_glib::object_unref(bus);
    if (!proxy) throw KeychainError(reason, e.text());
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  ~Service() { secret_glib::object_unref(proxy); }
};

class SecretServiceKeychain : public Keychain {
 public:
  void connect() override {
    std::lock_guard lock(mutex_);
    Service service(KeychainError::Reason::Unavailable);
  }

  std::optional<std::string> get(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    Service store(KeychainError::Reason::Failed);
    Attributes attributes{std::string(service), std::string(account)};
    GErrorHolder e;
    SecretValue* value =
        secret_service_lookup_sync(store.proxy, schema(), attributes.table, nullptr, &e.error);
    if (e.error) {
      if (value) secret_value_unref(value);
      throw KeychainError(KeychainError::Reason::Failed, e.text());
    }
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string out(bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(value);
    return out;
  }

  void set(std::string_view service, std::string_view account, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    Service store(KeychainError::Reason::Failed);
    std::string s(service), a(account);
    Attributes attributes{s, a};
    std::string label = "Quarvel " + s + " " + a;
    SecretValue* value = secret_value_new(secret.data(), gssize(secret.size()), "text/plain");
    GErrorHolder e;
    gboolean ok =
        secret_service_store_sync(store.proxy, schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                  label.c_str(), value, nullptr, &e.error);
    secret_value_unref(value);
    if (!ok || e.error) throw KeychainError(KeychainError::Reason::Failed, e.text());
  }

  bool remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    Service store(KeychainError::Reason::Failed);
    Attributes attributes{std::string(service), std::string(account)};
    GErrorHolder e;
    gboolean removed = secret_service_clear_sync(store.proxy, schema(), attributes.table, nullptr, &e.error);
    if (e.error) throw KeychainError(KeychainError::Reason::Failed, e.text());
    return removed;
  }

 private:
  // One call at a time: the synchronous calls each spin a private main loop.
  std::mutex mutex_;
};

}  // namespace

void await_keychain_threads(std::chrono::milliseconds most) {
  auto& s = started();
  std::unique_lock lock(s.mutex);
  s.cv.wait_for(lock, most, [&] { return s.done; });
}

std::shared_ptr<Keychain> make_secret_service_keychain() { return std::make_shared<SecretServiceKeychain>(); }

}  // namespace quarvel::platform
