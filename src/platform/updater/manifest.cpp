/*
 * Parses semantic versions, orders them, and reads the update manifest into an Offer.
 * read_manifest parses the JSON, then compares the offered version with the running one through
 * parse_version and compare. Only for a newer version does it look up this platform's entry, which
 * must give an HTTPS url and a signature. The helpers in the anonymous namespace do the strict
 * digit, split and identifier checks that parse_version relies on, and member treats a JSON null
 * like a missing key.
 */
#include "platform/updater/manifest.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace quarvel::platform::updater {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Rejects leading zeros ("01" fails, "0" passes) and values past the uint64 range, where
// from_chars reports an error; the end check refuses a parse that stopped early.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Keeps empty pieces: "1..2" gives "1", "" and "2", and an empty text gives one empty piece, so
// callers must reject empty identifiers themselves.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

bool identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
  });
}

// A key present with a JSON null counts as absent, so optional fields may be written as null.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::optional<std::string> optional_text(const nlohmann::json& object, const char* key) {
  const auto* v = member(object, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw ManifestError(std::string("The update manifest's `") + key + "` is not a text");
  return v->get<std::string>();
}

}  // namespace

// Strips the build metadata first, checking each dot-separated part but dropping it from the
// result, then the pre-release, then demands exactly three numeric core parts. Example:
// "1.2.3-rc.1+b.5" checks "b" and "5", keeps pre as "rc" and "1", and yields 1, 2, 3; "1.2-rc"
// fails on the core count.
std::optional<Version> parse_version(std::string_view text) {
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto part : split(text.substr(plus + 1), '.'))
      if (!identifier(part)) return std::nullopt;
    text = text.substr(0, plus);
  }
  Version v;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto part : split(text.substr(dash + 1), '.')) {
      // A numeric pre-release part must also be a valid number, so "rc.01" is refused; compare
      // depends on this when it dereferences number() for numeric parts.
      if (!identifier(part) || (all_digits(part) && !number(part))) return std::nullopt;
      v.pre.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// Compares major, minor and patch in order, then the pre-release lists; it assumes both versions
// came from parse_version, because numeric parts are read through number() without a check.
int compare(const Version& a, const Version& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  // A pre-release comes before the release itself.
  if (a.pre.empty() || b.pre.empty()) return int(a.pre.empty()) - int(b.pre.empty());
  // Part by part, two numbers compare numerically, a number sorts before text, and two texts
  // compare bytewise. Example: "1.0.0-alpha.1" comes before "1.0.0-alpha.beta" because 1 is
  // numeric.
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      auto nx = *number(x), ny = *number(y);
      if (nx != ny) return nx < ny ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers come first
    } else if (int c = x.compare(y); c != 0) {
      return c < 0 ? -1 : 1;
    }
  }
  // With all shared parts equal, the shorter list comes first, so "alpha" is before "alpha.1".
  return a.pre.size() == b.pre.size() ? 0 : (a.pre.size() < b.pre.size() ? -1 : 1);
}

std::string platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

std::optional<Offer> read_manifest(std::string_view text, std::string_view running,
                                   std::string_view platform) {
  // Parsing without exceptions yields a discarded value on bad JSON, which becomes a ManifestError
  // here.
  nlohmann::json manifest = nlohmann::json::parse(text, nullptr, false);
  if (manifest.is_discarded()) throw ManifestError("The update manifest is not valid JSON");
  if (!manifest.is_object()) throw ManifestError("The update manifest is not a JSON object");
  const auto* version_value = member(manifest, "version");
  if (!version_value || !version_value->is_string())
    throw ManifestError("The update manifest has no `version`");
  std::string version = version_value->get<std::string>();
  auto offered = parse_version(version);
  if (!offered) throw ManifestError("The update manifest's version is not a semantic version: " + version);
  auto current = parse_version(running);
  if (!current) throw ManifestError("The running version is not a semantic version: " + std::string(running));
  // Returns before `platforms` is read, so a manifest that is not newer never fails over a missing
  // platform entry.
  if (compare(*offered, *current) <= 0) return std::nullopt;

  Offer offer;
  offer.version = std::move(version);
  offer.notes = optional_text(manifest, "notes");
  offer.date = optional_text(manifest, "pub_date");
  const auto* platforms = member(manifest, "platforms");
  const auto* entry =
      platforms && platforms->is_object() ? member(*platforms, std::string(platform).c_str()) : nullptr;
  if (!entry || !entry->is_object())
    throw ManifestError("The update manifest offers " + offer.version + " but nothing for " +
                        std::string(platform));
  auto url = optional_text(*entry, "url");
  auto signature = optional_text(*entry, "signature");
  if (!url || !signature)
    throw ManifestError("The update manifest's entry for " + std::string(platform) +
                        " lacks its `url` or `signature`");
  // The archive travels over HTTPS only, like the manifest.
  if (!url->starts_with("https://"))
    throw ManifestError("The update archive's address is not an HTTPS address: " + *url);
  offer.url = std::move(*url);
  offer.signature = std::move(*signature);
  offer.raw = std::move(manifest);
  return offer;
}

}  // namespace quarvel::platform::updater
