// The updater's own parts: versions, the manifest, minisign signatures made
// with keys generated here, and unpacking and installing archives.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>

#include "platform/updater/http.hpp"
#include "platform/updater/install.hpp"
#include "platform/updater/manifest.hpp"
#include "platform/updater/signature.hpp"
#include "temp_dir.hpp"

using namespace quarvel::platform::updater;
using quarvel::testing::mode_of;
using quarvel::testing::read_file;
using quarvel::testing::TempDir;
using quarvel::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Returns what() of any std::exception f throws, or the text "(no failure)", so a missing failure
// shows up as a plain mismatch in EXPECT_EQ; other exception types are not caught.
template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

// ---- versions ----

TEST(UpdaterVersion, FollowsSemanticVersionPrecedence) {
  // Strictly ascending: "alpha" < "alpha.1" because more identifiers rank higher, "alpha.1" <
  // "alpha.beta" because numbers rank below text, "beta.2" < "beta.11" because numbers compare as
  // numbers, "rc.1" < "0.2.0" because a pre-release ranks below its release, and "0.2.1" <
  // "0.10.0".
  const std::vector<std::string> ascending = {
      "0.1.9",      "0.2.0-alpha",  "0.2.0-alpha.1", "0.2.0-alpha.beta",
      "0.2.0-beta", "0.2.0-beta.2", "0.2.0-beta.11", "0.2.0-rc.1",
      "0.2.0",      "0.2.1",        "0.10.0",        "1.0.0"};
  // Compares every ordered pair, so both signs and equality are checked: for 12 versions that is
  // 144 comparisons.
  for (std::size_t i = 0; i < ascending.size(); ++i)
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      auto a = parse_version(ascending[i]), b = parse_version(ascending[j]);
      ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[j];
      int c = compare(*a, *b);
      EXPECT_EQ(c < 0, i < j) << ascending[i] << " vs " << ascending[j];
      EXPECT_EQ(c == 0, i == j) << ascending[i] << " vs " << ascending[j];
    }
  // Build metadata never decides.
  EXPECT_EQ(compare(*parse_version("0.2.0+build.7"), *parse_version("0.2.0")), 0);
}

TEST(UpdaterVersion, RefusesWhatIsNoSemanticVersion) {
  // Refused: too few or too many parts, a "v" prefix, leading zeros in numbers and numeric
  // pre-release identifiers, empty pre-release, build or identifier, non-digits, trailing space,
  // and one past the largest 64-bit unsigned value.
  for (const char* text : {"", "0.2", "0.2.0.1", "v0.2.0", "01.2.0", "0.2.0-", "0.2.0-01", "0.2.0+",
                           "0.2.0-a..b", "1.2.x", "0.2.0 ", "18446744073709551616.0.0"})
    EXPECT_FALSE(parse_version(text)) << "'" << text << "'";
}

// ---- the manifest ----

std::string manifest(const std::string& version, const std::string& entry = "") {
  // With the default empty entry, platforms is an empty object.
  return R"({"version":")" + version +
         R"(","notes":"## New","pub_date":"2025-01-02T03:04:05Z","platforms":{)" + entry + "}}";
}
// The signature text here is only carried and compared, never verified.
const std::string kEntry = R"("linux-test":{"url":"https://example.test/q.tar.gz","signature":"c2ln"})";

TEST(UpdaterManifest, OffersOnlyANewerVersion) {
  // Arguments: manifest text, running version, platform key.
  auto offer = read_manifest(manifest("0.3.0", kEntry), "0.2.0", "linux-test");
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->version, "0.3.0");
  EXPECT_EQ(offer->notes, "## New");
  EXPECT_EQ(offer->date, "2025-01-02T03:04:05Z");
  EXPECT_EQ(offer->url, "https://example.test/q.tar.gz");
  EXPECT_EQ(offer->signature, "c2ln");
  // raw keeps the parsed manifest, so the whole document stays reachable.
  EXPECT_EQ(offer->raw["platforms"]["linux-test"]["signature"], "c2ln");

  // A pre-release of a higher patch version is still newer than 0.2.0.
  EXPECT_TRUE(read_manifest(manifest("0.2.1-beta", kEntry), "0.2.0", "linux-test"));
  // Not newer: no offer, and a missing platform entry does not matter then.
  for (const char* version : {"0.2.0", "0.1.9", "0.2.0-rc.1", "0.2.0+rebuilt"})
    EXPECT_FALSE(read_manifest(manifest(version), "0.2.0", "linux-test")) << version;
  // Optional members may be absent or null.
  auto bare = read_manifest(
      R"({"version":"1.0.0","notes":null,"platforms":{"linux-test":{"url":"https://a.test/x","signature":"s"}}})",
      "0.2.0", "linux-test");
  ASSERT_TRUE(bare);
  // A null notes and an absent pub_date both come out empty.
  EXPECT_FALSE(bare->notes);
  EXPECT_FALSE(bare->date);
}

TEST(UpdaterManifest, ExplainsWhatItCannotUse) {
  // One manifest per failure, from unparsable text down to a wrongly typed notes; the last has a
  // valid newer entry, so notes are checked even when everything else would make an offer.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<html>", "The update manifest is not valid JSON"},
      {"[]", "The update manifest is not a JSON object"},
      {"{}", "The update manifest has no `version`"},
      {R"({"version":3})", "The update manifest has no `version`"},
      {R"({"version":"latest"})", "The update manifest's version is not a semantic version: latest"},
      {manifest("0.3.0"), "The update manifest offers 0.3.0 but nothing for linux-test"},
      {manifest("0.3.0", R"("linux-test":{"url":"https://a.test/x"})"),
       "The update manifest's entry for linux-test lacks its `url` or `signature`"},
      {manifest("0.3.0", R"("linux-test":{"url":"http://a.test/x","signature":"s"})"),
       "The update archive's address is not an HTTPS address: http://a.test/x"},
      {R"({"version":"0.3.0","notes":7,"platforms":{)" + kEntry + "}}",
       "The update manifest's `notes` is not a text"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of([&] { read_manifest(c.first, "0.2.0", "linux-test"); }), c.second) << c.first;
}

// ---- signatures ----

std::string base64(const std::string& bytes) {
  // EVP_EncodeBlock writes 4 characters per 3 bytes, padded, plus a terminating NUL: 5 bytes need
  // 4*2+1 = 9 places, the call returns 8, and the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(std::size_t(n));
  return out;
}

// BLAKE2b-512 gives a 64-byte digest, which fits in EVP_MAX_MD_SIZE.
std::string blake2b(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_blake2b512(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), n);
}

// An Ed25519 key pair made for the test, written the way minisign writes its files.
struct TestKey {
  // Owns the key; EVP_PKEY_free releases it when the TestKey goes.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey{nullptr, EVP_PKEY_free};
  // Eight bytes, filled at random in the constructor; it is placed after the algorithm name in the
  // public key and in every signature.
  std::string id = std::string(8, '\0');

  TestKey() {
    EVP_PKEY* raw = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY_keygen_init(ctx.get());
    EVP_PKEY_keygen(ctx.get(), &raw);
    pkey.reset(raw);
    RAND_bytes(reinterpret_cast<unsigned char*>(id.data()), 8);
  }

  // Ed25519 signs in one pass with no separate digest, so the digest type is null; the signature
  // is always 64 bytes.
  std::string sign_raw(const std::string& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get());
    std::string sig(64, '\0');
    size_t n = sig.size();
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &n,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return sig;
  }

  // The inner blob is "Ed", the 8-byte id and the 32-byte raw key, 42 bytes in all; the whole file
  // text is then Base64-encoded again, the form parse_public_key takes.
  std::string public_text() const {
    std::string pk(32, '\0');
    size_t n = pk.size();
    EVP_PKEY_get_raw_public_key(pkey.get(), reinterpret_cast<unsigned char*>(pk.data()), &n);
    return base64("untrusted comment: minisign public key\n" + base64("Ed" + id + pk) + "\n");
  }

  // `algorithm` "ED" signs the BLAKE2b-512 hash, "Ed" the data itself.
  std::string signature_text(const std::string& data, const std::string& algorithm = "ED",
                             const std::string& comment = "timestamp:1 file:q.tar.gz") const {
    // The global signature covers the signature and the trusted comment together, so changing the
    // comment after signing breaks it.
    std::string sig = sign_raw(algorithm == "ED" ? blake2b(data) : data);
    std::string global = sign_raw(sig + comment);
    // The signature blob is the 2-byte algorithm, 8-byte id and 64-byte signature, 74 bytes in
    // all.
    return base64("untrusted comment: signature from minisign secret key\n" + base64(algorithm + id + sig) +
                  "\ntrusted comment: " + comment + "\n" + base64(global) + "\n");
  }
};

TEST(UpdaterSignature, AcceptsBothMinisignAlgorithms) {
  TempDir dir;
  TestKey key;
  const std::string data = "an update archive\n";
  write_file(dir / "archive", data);
  auto pub = parse_public_key(key.public_text());
  // Success returns the trusted comment.
  EXPECT_EQ(verify_file(dir / "archive", key.signature_text(data), pub), "timestamp:1 file:q.tar.gz");
  EXPECT_EQ(verify_file(dir / "archive", key.signature_text(data, "Ed"), pub), "timestamp:1 file:q.tar.gz");
}

TEST(UpdaterSignature, RefusesWhatDoesNotVerify) {
  TempDir dir;
  TestKey key, other;
  const std::string data = "an update archive\n";
  write_file(dir / "archive", data);
  auto pub = parse_public_key(key.public_text());
  // The other key under this key's id: the id matches, the signature does not.
  TestKey impostor;
  // Same id, different key: the id check passes, so the failure must come from the signature
  // itself.
  impostor.id = key.id;
  // A signature whose trusted comment was changed after signing.
  std::string altered = quarvel::platform::updater::decode_base64(key.signature_text(data), "x");
  // Replaces the 11 characters of "timestamp:1"; the file signature still matches, only the global
  // one does not.
  altered.replace(altered.find("timestamp:1"), 11, "timestamp:2");

  const std::vector<std::pair<std::string, std::string>> cases = {
      {key.signature_text(data + "!"), "The update's signature does not match the downloaded file"},
      {key.signature_text(data + "!", "Ed"), "The update's signature does not match the downloaded file"},
      {impostor.signature_text(data), "The update's signature does not match the downloaded file"},
      {other.signature_text(data), "The update was signed with another key"},
      {base64(altered), "The update signature's trusted comment has been altered"},
      {"not base64!", "The update signature is not valid Base64"},
      {base64("untrusted comment: x\nAAAA\n"), "The update signature is not a minisign signature"},
      {base64("trusted comment: x\n" + base64(std::string(74, 'E')) + "\n"),
       "The update signature is not a minisign signature"},
  };
  // Compared by prefix, since the messages may carry more after it.
  for (const auto& c : cases)
    EXPECT_TRUE(error_of([&] { verify_file(dir / "archive", c.first, pub); }).starts_with(c.second))
        << c.second;

  // The second line of the decoded file is the signature blob; it is replaced by one of the same
  // length under algorithm "Ex", with this key's id and a zeroed signature.
  std::string unknown = quarvel::platform::updater::decode_base64(key.signature_text(data), "x");
  auto line = unknown.find('\n') + 1;
  unknown.replace(line, unknown.find('\n', line) - line, base64("Ex" + key.id + std::string(64, '\0')));
  EXPECT_EQ(error_of([&] { verify_file(dir / "archive", base64(unknown), pub); }),
            "The update signature uses an unknown algorithm");
}

TEST(UpdaterSignature, RefusesAKeyThatIsNoMinisignKey) {
  // Not Base64, no key line, and a key line far too short for a key.
  for (const std::string& text :
       {std::string("not a key"), base64("untrusted comment: x\n"), base64("untrusted comment: x\nRWQ=\n")})
    EXPECT_TRUE(error_of([&] { parse_public_key(text); }).starts_with("The update public key is not"))
        << text;
}

// ---- archives ----

struct Entry {
  // Defaults give a plain file with mode 0644.
  std::string name;
  std::string content;
  unsigned type = AE_IFREG;
  unsigned mode = 0644;
};

// A pax-restricted tar compressed with gzip; for a symlink the content is its target, and only
// plain files get a size and data.
void make_archive(const fs::path& path, const std::vector<Entry>& entries) {
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  archive_write_set_format_pax_restricted(a.get());
  archive_write_add_filter_gzip(a.get());
  // ASSERT in a void helper only returns from it, so the test continues without the archive.
  ASSERT_EQ(archive_write_open_filename(a.get(), path.c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    archive_entry_set_filetype(entry.get(), e.type);
    archive_entry_set_perm(entry.get(), e.mode);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry.get(), e.content.c_str());
    if (e.type == AE_IFREG) archive_entry_set_size(entry.get(), la_int64_t(e.content.size()));
    archive_write_header(a.get(), entry.get());
    if (e.type == AE_IFREG) archive_write_data(a.get(), e.content.data(), e.content.size());
  }
  archive_write_close(a.get());
}

// Sorted, so the comparisons do not depend on the order the directory yields its entries.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(UpdaterArchive, UnpacksPlainFilesWithSafeModes) {
  TempDir dir;
  // The "./" entry and the "./" prefix are accepted; 0600 and 04777 both come out 0755, so the
  // executable becomes runnable and the set-user-ID bit is dropped.
  make_archive(dir / "a.tar.gz", {{"./", "", AE_IFDIR, 0755},
                                  {"./quarvel", "#!/bin/sh\n", AE_IFREG, 0600},
                                  {"notes.txt", "new notes", AE_IFREG, 04777}});
  fs::create_directory(dir / "files");
  // files lists top-level files in archive order.
  EXPECT_EQ(unpack(dir / "a.tar.gz", dir / "files", "quarvel").files,
            (std::vector<std::string>{"quarvel", "notes.txt"}));
  EXPECT_EQ(read_file(dir / "files/quarvel"), "#!/bin/sh\n");
  EXPECT_EQ(mode_of(dir / "files/quarvel"), 0755u);
  EXPECT_EQ(mode_of(dir / "files/notes.txt"), 0755u);
}

TEST(UpdaterArchive, RefusesEntriesOutsideItsTopLevelAndTheBundlesFolders) {
  const std::string outside = " outside its top and the bundle's folders";
  // Only top-level files and files inside the bundle's folders under resources are allowed; a file
  // named resources/mcp or resources, or a name like the staging folders, is refused, as are
  // links, FIFOs, a duplicate, and an archive without a top-level executable.
  const std::vector<std::pair<std::vector<Entry>, std::string>> cases = {
      {{{"quarvel", "x"}, {"../escape", "x"}}, "an unsafe path: ../escape"},
      {{{"quarvel", "x"}, {"/tmp/escape", "x"}}, "an unsafe path: /tmp/escape"},
      {{{"quarvel", "x"}, {"resources/mcp/../../escape", "x"}}, "an unsafe path: resources/mcp/../../escape"},
      {{{"quarvel", "x"}, {"resources//mcp/a", "x"}}, "an unsafe path: resources//mcp/a"},
      {{{"quarvel", "x"}, {"sub/file", "x"}}, "sub/file" + outside},
      {{{"quarvel", "x"}, {"sub", "", AE_IFDIR}}, "sub" + outside},
      {{{"quarvel", "x"}, {"resources/other/a.js", "x"}}, "resources/other/a.js" + outside},
      {{{"quarvel", "x"}, {"resources/mcp", "x"}}, "resources/mcp" + outside},
      {{{"quarvel", "x"}, {"resources", "x"}}, "resources" + outside},
      {{{"quarvel", "x"}, {".quarvel-update-1-x", "x"}}, ".quarvel-update-1-x" + outside},
      {{{"quarvel", "/etc/passwd", AE_IFLNK}}, "neither a file nor a folder: quarvel"},
      {{{"quarvel", "x"}, {"resources/mcp/server.js", "/etc/passwd", AE_IFLNK}},
       "neither a file nor a folder: resources/mcp/server.js"},
      {{{"quarvel", "x"}, {"resources/icons/x", "", AE_IFIFO}},
       "neither a file nor a folder: resources/icons/x"},
      {{{"quarvel", "x"}, {"quarvel", "y"}}, "the archive holds quarvel twice"},
      {{{"notes.txt", "x"}, {"resources/mcp/quarvel", "x"}}, "the archive does not hold quarvel"},
  };
  for (const auto& [entries, message] : cases) {
    TempDir dir;
    make_archive(dir / "a.tar.gz", entries);
    fs::create_directory(dir / "files");
    // Checked with find, since the messages start with text the cases leave out.
    EXPECT_EQ(error_of([&] { unpack(dir / "a.tar.gz", dir / "files", "quarvel"); }).find(message) !=
                  std::string::npos,
              true)
        << message;
  }
  // A hard link arrives as a file without data: it would install empty.
  TempDir dir;
  {
    // Plain tar without gzip; leaving the block frees the writer, which finishes the file before
    // unpack reads it.
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
    archive_write_set_format_pax_restricted(a.get());
    ASSERT_EQ(archive_write_open_filename(a.get(), (dir / "h.tar").c_str()), ARCHIVE_OK);
    for (const char* name : {"quarvel", "resources/mcp/server.js"}) {
      std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(),
                                                                      archive_entry_free);
      archive_entry_set_pathname(e.get(), name);
      archive_entry_set_filetype(e.get(), AE_IFREG);
      archive_entry_set_perm(e.get(), 0644);
      if (std::string(name) == "quarvel") {
        archive_entry_set_size(e.get(), 1);
        archive_write_header(a.get(), e.get());
        archive_write_data(a.get(), "x", 1);
      } else {
        // The second entry is a hard link to quarvel and is written with no data.
        archive_entry_set_hardlink(e.get(), "quarvel");
        archive_write_header(a.get(), e.get());
      }
    }
  }
  fs::create_directory(dir / "files");
  EXPECT_EQ(error_of([&] { unpack(dir / "h.tar", dir / "files", "quarvel"); }),
            "the archive holds an entry that is neither a file nor a folder: resources/mcp/server.js");
}

TEST(UpdaterArchive, UnpacksTheBundlesFoldersWithOrWithoutTheirFolderEntries) {
  TempDir dir;
  // Folder modes 0700 and 0777 and file mode 0666 all come out fixed below, whether the folders
  // have entries of their own or not.
  make_archive(dir / "a.tar.gz", {{"./", "", AE_IFDIR, 0755},
                                  {"./resources/", "", AE_IFDIR, 0700},
                                  {"./resources/mcp/", "", AE_IFDIR, 0777},
                                  {"./resources/mcp/server.js", "new server", AE_IFREG, 0666},
                                  {"resources/claude-code/.claude-plugin/plugin.json", "{}"},
                                  {"quarvel", "#!/bin/sh\n"}});
  fs::create_directory(dir / "files");
  const auto what = unpack(dir / "a.tar.gz", dir / "files", "quarvel");
  // Files inside bundle folders are not listed under files; folders lists each bundle folder once,
  // in the order first seen.
  EXPECT_EQ(what.files, (std::vector<std::string>{"quarvel"}));
  EXPECT_EQ(what.folders, (std::vector<std::string>{"resources/mcp", "resources/claude-code"}));
  EXPECT_EQ(read_file(dir / "files/resources/mcp/server.js"), "new server");
  EXPECT_EQ(read_file(dir / "files/resources/claude-code/.claude-plugin/plugin.json"), "{}");
  // Files in folders get 0644 and folders 0755.
  EXPECT_EQ(mode_of(dir / "files/resources/mcp/server.js"), 0644u);
  EXPECT_EQ(mode_of(dir / "files/resources/mcp"), 0755u);
}

TEST(UpdaterArchive, RefusesWhatIsNoArchive) {
  TempDir dir;
  write_file(dir / "a.tar.gz", "this is no archive at all, neither tar nor gzip");
  fs::create_directory(dir / "files");
  EXPECT_EQ(error_of([&] { unpack(dir / "a.tar.gz", dir / "files", "quarvel"); }),
            "cannot read the archive: Unrecognized archive format");
}

TEST(UpdaterArchive, RefusesAnArchiveThatUnpacksPastItsLimits) {
  // Per entry 1000 bytes, whole archive 1500 bytes, 3 entries, as the messages below show.
  const UnpackLimits limits{1000, 1500, 3};
  const std::string fits(900, 'x'), past(1001, 'x');
  // 1001 bytes is one past the entry limit; two 900-byte files make 1800, past 1500; folder
  // entries count toward the entry limit too.
  const std::vector<std::pair<std::vector<Entry>, std::string>> cases = {
      {{{"quarvel", "x"}, {"data.bin", past}}, "data.bin unpacks to more than 1000 bytes"},
      {{{"quarvel", past}}, "quarvel unpacks to more than 1000 bytes"},
      {{{"quarvel", fits}, {"a", fits}}, "the archive unpacks to more than 1500 bytes"},
      {{{"quarvel", "x"}, {"a", "x"}, {"b", "x"}, {"c", "x"}}, "the archive holds more than 3 entries"},
      {{{"quarvel", "x"}, {"resources/mcp/server.js", past}},
       "resources/mcp/server.js unpacks to more than 1000 bytes"},
      {{{"quarvel", "x"},
        {"resources/mcp", "", AE_IFDIR},
        {"resources/mcp/a", "", AE_IFDIR},
        {"resources/mcp/b", "", AE_IFDIR}},
       "the archive holds more than 3 entries"},
  };
  for (const auto& [entries, message] : cases) {
    TempDir dir;
    make_archive(dir / "a.tar.gz", entries);
    fs::create_directory(dir / "files");
    EXPECT_EQ(error_of([&] { unpack(dir / "a.tar.gz", dir / "files", "quarvel", limits); }), message);
  }
  // Up to the limits exactly, it unpacks.
  TempDir dir;
  // 1000 + 500 = 1500 bytes in 2 entries: exactly at the limits is allowed.
  make_archive(dir / "a.tar.gz", {{"quarvel", std::string(1000, 'x')}, {"a", std::string(500, 'y')}});
  fs::create_directory(dir / "files");
  EXPECT_EQ(unpack(dir / "a.tar.gz", dir / "files", "quarvel", limits).files,
            (std::vector<std::string>{"quarvel", "a"}));
}

TEST(UpdaterArchive, OneInstallAtATimeHoldsTheDirectory) {
  TempDir dir;
  {
    InstallLock first(dir.path());
    // A second lock on the same directory fails while the first is held, even in the same process.
    EXPECT_EQ(error_of([&] { InstallLock second(dir.path()); }), "another update is being installed there");
  }
  // Once first is gone, the lock can be taken again.
  EXPECT_EQ(error_of([&] { InstallLock again(dir.path()); }), "(no failure)");
  // A directory that does not exist gives a "cannot open" failure.
  EXPECT_EQ(error_of([&] { InstallLock missing(dir / "missing"); }).rfind("cannot open ", 0), 0u);
}

TEST(UpdaterArchive, InstallsOverTheOldFilesAndCleansItsStaging) {
  TempDir dir;
  write_file(dir / "quarvel", "old");
  write_file(dir / "keep.txt", "untouched");
  Unpacked names;
  {
    Staging staging(dir.path());
    // The staging folder sits inside the install directory, named with this process's pid.
    EXPECT_TRUE(fs::path(staging.path())
                    .filename()
                    .string()
                    .starts_with(".quarvel-update-" + std::to_string(::getpid()) + "-"));
    make_archive(staging.path() / "a.tar.gz", {{"quarvel", "new"}, {"notes.txt", "n"}});
    fs::create_directory(staging.path() / "files");
    names = unpack(staging.path() / "a.tar.gz", staging.path() / "files", "quarvel");
    install(staging.path() / "files", names, dir.path(), "quarvel");
  }
  EXPECT_EQ(read_file(dir / "quarvel"), "new");
  EXPECT_EQ(read_file(dir / "notes.txt"), "n");
  EXPECT_EQ(read_file(dir / "keep.txt"), "untouched");
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"keep.txt", "notes.txt", "quarvel"}));
}

// An install directory with an old bundle: old folders and a stale file in one.
void old_bundle(const fs::path& dir) {
  // resources/mcp holds a stale file the new bundle lacks, and there is no claude-code folder, so
  // each folder can be told old, new or absent.
  write_file(dir / "quarvel", "old");
  write_file(dir / "resources/mcp/server.js", "old server");
  write_file(dir / "resources/mcp/stale.js", "gone after the update");
  write_file(dir / "resources/icons/32x32.png", "old icon");
}

const std::vector<Entry> kNewBundle = {{"quarvel", "new"},
                                       {"resources/mcp/server.js", "new server"},
                                       {"resources/claude-code/.mcp.json", "new plugin"},
                                       {"resources/icons/32x32.png", "new icon"},
                                       {"notes.txt", "n"}};

// What a folder of the install directory holds: "old", "new", "none", or "mixed".
std::string state_of(const fs::path& dir, const std::string& folder) {
  // For each folder, the comma-joined names of its old and new contents; for claude-code the old
  // one is empty, though an absent folder is caught as "none" before this is used.
  const std::map<std::string, std::pair<std::string, std::string>> versions = {
      {"resources/mcp", {"server.js,stale.js", "server.js"}},
      {"resources/claude-code", {"", ".mcp.json"}},
      {"resources/icons", {"32x32.png", "32x32.png"}}};
  if (!fs::exists(dir / folder)) return "none";
  std::string names;
  for (const auto& name : listing(dir / folder)) names += (names.empty() ? "" : ",") + name;
  const auto& [old_names, new_names] = versions.at(folder);
  // The first name in sorted order; its content must start with "old" or "new" too, e.g.
  // resources/mcp holding only server.js with "new server" is "new".
  const std::string first = names.empty() ? "" : read_file(dir / folder / listing(dir / folder)[0]);
  if (names == new_names && first.starts_with("new")) return "new";
  if (names == old_names && first.starts_with("old")) return "old";
  return "mixed";
}

TEST(UpdaterArchive, SwapsEachFolderWholeAndPutsTheExecutableLast) {
  TempDir dir;
  old_bundle(dir.path());
  std::vector<std::string> steps;
  {
    Staging staging(dir.path());
    make_archive(staging.path() / "a.tar.gz", kNewBundle);
    fs::create_directory(staging.path() / "files");
    const auto what = unpack(staging.path() / "a.tar.gz", staging.path() / "files", "quarvel");
    install(staging.path() / "files", what, dir.path(), "quarvel",
            [&](const std::string& s) { steps.push_back(s); });
  }
  // Folders in archive order, then top-level files, with the executable last.
  EXPECT_EQ(steps, (std::vector<std::string>{"resources/mcp", "resources/claude-code", "resources/icons",
                                             "notes.txt", "quarvel"}));
  for (const char* folder : {"resources/mcp", "resources/claude-code", "resources/icons"})
    EXPECT_EQ(state_of(dir.path(), folder), "new") << folder;
  EXPECT_EQ(read_file(dir / "quarvel"), "new");
  // The old folders went with the staging directory.
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"notes.txt", "quarvel", "resources"}));
}

// The install killed after a number of its steps, run by the test below in a
// process of its own (this binary again) with the directory and the number.
TEST(UpdaterArchive, KilledInstall) {
  // Both are set only by the test below for the child it starts; otherwise this test skips.
  const char* dir = std::getenv("QUARVEL_TEST_KILLED_INSTALL_DIR");
  const char* stop = std::getenv("QUARVEL_TEST_KILLED_INSTALL_STEPS");
  if (!dir || !stop) GTEST_SKIP() << "run by AKillDuringTheSwap…";
  const int stop_after = std::atoi(stop);
  Staging staging(dir);
  make_archive(staging.path() / "a.tar.gz", kNewBundle);
  fs::create_directory(staging.path() / "files");
  const auto what = unpack(staging.path() / "a.tar.gz", staging.path() / "files", "quarvel");
  int done = 0;
  install(staging.path() / "files", what, dir, "quarvel", [&](const std::string&) {
    // SIGKILL after the chosen step, so no destructor runs and the staging folder is left behind
    // as a crash would leave it.
    if (++done == stop_after) ::kill(::getpid(), SIGKILL);
  });
}

TEST(UpdaterArchive, AKillDuringTheSwapLeavesEachFolderOldOrNewAndTheNextCleanupRemovesTheRest) {
  const std::vector<std::string> folders = {"resources/mcp", "resources/claude-code", "resources/icons"};
  // Stops after 1 to 4 steps: after 3, all folders are swapped; after 4, notes.txt is in place
  // too, but never the executable.
  for (int stop_after = 1; stop_after <= 4; ++stop_after) {
    TempDir dir;
    old_bundle(dir.path());
    // The path of this test binary, read before forking so the child can exec it.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    pid_t child = ::fork();
    if (child == 0) {
      ::setenv("QUARVEL_TEST_KILLED_INSTALL_DIR", dir.path().c_str(), 1);
      ::setenv("QUARVEL_TEST_KILLED_INSTALL_STEPS", std::to_string(stop_after).c_str(), 1);
      ::execl(self.c_str(), self.c_str(), "--gtest_filter=UpdaterArchive.KilledInstall", "--gtest_brief=1",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    for (int i = 0; i < 3; ++i) {
      // Folder i is new once its step ran; otherwise claude-code, absent in the old bundle, is
      // still absent, and the others are old, never mixed.
      const std::string expected = i < stop_after ? "new" : (i == 1 ? "none" : "old");
      EXPECT_EQ(state_of(dir.path(), folders[std::size_t(i)]), expected)
          << folders[std::size_t(i)] << " after " << stop_after << " steps";
    }
    EXPECT_EQ(read_file(dir / "quarvel"), "old");
    // The killed process's staging, with the old folders it swapped out, goes at the next cleanup.
    remove_abandoned_staging(dir.path());
    // The killed process has ended, so its staging folder goes; notes.txt is there only if step 4
    // ran.
    EXPECT_EQ(listing(dir.path()),
              (stop_after == 4 ? std::vector<std::string>{"notes.txt", "quarvel", "resources"}
                               : std::vector<std::string>{"quarvel", "resources"}))
        << stop_after;
  }
}

TEST(UpdaterArchive, AFolderThatCannotBeSwappedPutsBackTheOnesBeforeIt) {
  TempDir dir;
  old_bundle(dir.path());
  Staging staging(dir.path());
  make_archive(staging.path() / "a.tar.gz", kNewBundle);
  fs::create_directory(staging.path() / "files");
  auto what = unpack(staging.path() / "a.tar.gz", staging.path() / "files", "quarvel");
  // A last folder whose unpacked copy has gone cannot be put in place.
  what.folders.push_back("resources/mcp/gone");
  EXPECT_NE(error_of([&] {
              install(staging.path() / "files", what, dir.path(), "quarvel");
            }).find("cannot put resources/mcp/gone in place"),
            std::string::npos);
  // The folders swapped before the failure are back as they were: mcp and icons old, claude-code
  // absent again, and the executable untouched.
  for (const char* folder : {"resources/mcp", "resources/icons"})
    EXPECT_EQ(state_of(dir.path(), folder), "old");
  EXPECT_EQ(state_of(dir.path(), "resources/claude-code"), "none");
  EXPECT_EQ(read_file(dir / "quarvel"), "old");
}

TEST(UpdaterArchive, RemovesOnlyTheStagingOfEndedProcesses) {
  TempDir dir;
  // A child that exits at once and is reaped, giving a pid of an ended process.
  pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  const std::string mine = ".quarvel-update-" + std::to_string(::getpid()) + "-live";
  const std::string abandoned = ".quarvel-update-" + std::to_string(ended) + "-gone";
  for (const auto& name : {mine, abandoned, std::string(".quarvel-update-junk")})
    write_file(dir / (name + "/archive"), "x");
  remove_abandoned_staging(dir.path());
  // Only the folder of the ended pid goes; this process's folder and a name not in the pid pattern
  // stay.
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{mine, ".quarvel-update-junk"}));
}

// ---- downloads (the HTTPS test server of tests/integration/update.sh) ----

std::string env(const char* name) {
  // Unset variables read as empty text.
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A server that sends two bytes a second: too slow for a floor above that, and
// never done within a whole-transfer limit shorter than the file takes.
TEST(UpdaterLive, ADownloadThatTricklesEndsWithinItsLimits) {
  if (env("QUARVEL_HTTPS_PORT").empty()) GTEST_SKIP() << "no HTTPS test server (tests/servers/https.sh)";
  // 4096 bytes at two bytes a second would take about 2048 seconds, far beyond both limits.
  write_file(fs::path(env("QUARVEL_HTTPS_ROOT")) / "trickled.bin", std::string(4096, 'x'));
  const std::string url = "https://localhost:" + env("QUARVEL_HTTPS_PORT") + "/trickle/trickled.bin";
  struct Case {
    DownloadLimits limits;
    std::string failure;
  };
  // First a floor of 1024 bytes a second over 2 seconds with 600 seconds in all; then a floor of 1
  // byte a second with only 3 seconds in all, so each limit is tested alone.
  const std::vector<Case> cases = {
      {{1024, std::chrono::seconds(2), std::chrono::seconds(600)}, "Operation too slow"},
      {{1, std::chrono::seconds(600), std::chrono::seconds(3)}, "Operation timed out after "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    TempDir dir;
    std::uint64_t received = 0;
    std::string error = error_of([&] {
      // The progress callback adds up the bytes received.
      download(url, dir / "archive", env("QUARVEL_TEST_CA"), {{}, [&](std::uint64_t n) { received += n; }},
               c.limits);
    });
    EXPECT_EQ(error.rfind(c.failure, 0), 0u) << error;
    // Fewer than 4096 bytes arrived, so the download ended before the file was complete.
    EXPECT_LT(received, 4096u);
  }
}

}  // namespace
