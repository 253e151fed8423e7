#include "migrate/audit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "crypto/crypto.hpp"
#include "posix/fd.hpp"

namespace quarvel::migrate {

namespace {

constexpr int kLogOpenFlags = O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC;
constexpr mode_t kLogMode = 0666;

int open_log(const std::filesystem::path& log) {
  int fd;
  do fd = ::open(log.c_str(), kLogOpenFlags, kLogMode);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) throw Error::from_errno(errno);
  return fd;
}

// A line cut short by a crash would swallow the next one; it is ended first.
bool ends_in_torn_line(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw Error::from_errno(errno);
  if (st.st_size == 0) return false;
  char last = '\n';
  ssize_t n;
  do n = ::pread(fd, &last, 1, st.st_size - 1);
  while (n < 0 && errno == EINTR);
  if (n < 0) throw Error::from_errno(errno);
  return n == 1 && last != '\n';
}

void append(const std::filesystem::path& log, std::string line) {
  posix::Fd fd(open_log(log));
  if (ends_in_torn_line(fd.get())) line.insert(line.begin(), '\n');
  line += '\n';
  if (!posix::write_all(fd.get(), line)) throw Error::from_errno(errno);
  if (::fdatasync(fd.get()) != 0) throw Error::from_errno(errno);
  fd.close();
}

}  // namespace

AuditLock& audit_lock() {
  static AuditLock lock;
  return lock;
}

std::string audit_line(const connections::Profile& profile, std::string_view sql,
                       const MigrationResult& result, std::int64_t timestamp_ms) {
  std::string out =
      "{\"appliedStatements\":" + std::to_string(result.applied_statements) + ",\"environment\":";
  append_json_string(out, connections::environment_name(profile.environment));
  out += ",\"failedStatement\":";
  out += result.failed_statement ? std::to_string(*result.failed_statement) : "null";
  out += ",\"profileName\":";
  append_json_string(out, profile.name);
  out += ",\"result\":";
  append_json_string(out, status_name(result.status));
  out += ",\"sqlSha256\":\"" + crypto::sha256_hex(sql) + "\"";
  out += ",\"timestampMs\":" + std::to_string(timestamp_ms);
  out += ",\"totalStatements\":" + std::to_string(result.total_statements) + "}";
  return out;
}

void audit(AuditLock& lock, const std::filesystem::path& log, const connections::Profile& profile,
           std::string_view sql, const MigrationResult& result) {
  std::lock_guard guard(lock.mutex);
  if (lock.broken) throw Error::io("Migration audit log unavailable");
  try {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    append(log, audit_line(profile, sql, result, ms));
  } catch (const Error&) {
    throw;  // an I/O failure, reported; the lock stays usable
  } catch (...) {
    lock.broken = true;
    throw;
  }
}

void audit(const std::filesystem::path& log, const connections::Profile& profile, std::string_view sql,
           const MigrationResult& result) {
  audit(audit_lock(), log, profile, sql, result);
}

void check_log(const std::filesystem::path& log) { posix::Fd(open_log(log)).close(); }

}  // namespace quarvel::migrate
