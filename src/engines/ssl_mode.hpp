#pragma once
// The SSL modes of a PostgreSQL or MySQL profile and what each means for each
// engine: the one table that the transport rule, the relay rule, the clients'
// options and the refusal of an unencrypted session read.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace quarvel::engines {

enum class SslMode { Disable, Prefer, Require, VerifyCa, VerifyFull };

// How MariaDB Connector/C is asked for TLS.
enum class MysqlTls { Disabled, Preferred, Enforced };

struct SslRule {
  SslMode mode;
  std::string_view text;  // the profile's text: exact, case-sensitive
  // The session may end up unencrypted: only to loopback hosts and proxies.
  bool may_be_plain;
  // A session that the server left unencrypted is refused: a client may fall
  // back to plain text when the server offers no TLS (Connector/C does unless
  // it also checks the host name).
  bool demands_tls;
  // The server's certificate chain is checked against the trust store.
  bool checks_chain;
  // The certificate must name the host: impossible through a local relay,
  // where the client sees only the loopback address.
  bool checks_host;
  const char* postgres;  // libpq's sslmode
  MysqlTls mysql;
};

inline constexpr std::array<SslRule, 5> kSslRules = {{
    {SslMode::Disable, "disable", true, false, false, false, "disable", MysqlTls::Disabled},
    {SslMode::Prefer, "prefer", true, false, false, false, "prefer", MysqlTls::Preferred},
    {SslMode::Require, "require", false, true, false, false, "require", MysqlTls::Enforced},
    {SslMode::VerifyCa, "verify-ca", false, true, true, false, "verify-ca", MysqlTls::Enforced},
    {SslMode::VerifyFull, "verify-full", false, true, true, true, "verify-full", MysqlTls::Enforced},
}};

inline const SslRule& ssl_rule(SslMode mode) { return kSslRules[std::size_t(mode)]; }

// The mode a profile's text names; nothing for any other text ("allow",
// "Prefer"), which a session refuses before it connects.
inline std::optional<SslMode> ssl_mode_named(std::string_view text) {
  for (const auto& rule : kSslRules)
    if (rule.text == text) return rule.mode;
  return std::nullopt;
}

}  // namespace quarvel::engines
