#include "platform/keychain.hpp"

#include <libsecret/secret.h>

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

class SecretServiceKeychain : public Keychain {
 public:
  void connect() override {
    std::lock_guard lock(mutex_);
    GErrorHolder e;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &e.error);
    if (!service) throw KeychainError(KeychainError::Reason::Unavailable, e.text());
    secret_glib::object_unref(service);
  }

  std::optional<std::string> get(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    std::string s(service), a(account);
    GErrorHolder e;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &e.error, "service", s.c_str(),
                                                            "account", a.c_str(), nullptr);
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
    std::string s(service), a(account);
    std::string label = "Quarvel " + s + " " + a;
    SecretValue* value = secret_value_new(secret.data(), gssize(secret.size()), "text/plain");
    GErrorHolder e;
    gboolean ok =
        secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
                                          &e.error, "service", s.c_str(), "account", a.c_str(), nullptr);
    secret_value_unref(value);
    if (!ok || e.error) throw KeychainError(KeychainError::Reason::Failed, e.text());
  }

  bool remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    std::string s(service), a(account);
    GErrorHolder e;
    gboolean removed = secret_password_clear_sync(schema(), nullptr, &e.error, "service", s.c_str(),
                                                  "account", a.c_str(), nullptr);
    if (e.error) throw KeychainError(KeychainError::Reason::Failed, e.text());
    return removed;
  }

 private:
  // One call at a time: the synchronous calls each spin a private main loop.
  std::mutex mutex_;
};

}  // namespace

std::shared_ptr<Keychain> make_secret_service_keychain() { return std::make_shared<SecretServiceKeychain>(); }

}  // namespace quarvel::platform
