/*
 * Runs one SQLite read in a separate reader process and also serves as that reader's side of the
 * exchange. run_apart finds the reader executable and writes it one JSON request on standard
 * input: the parent's pid, the file path, the read and the milliseconds left. It runs the reader
 * under a timeout, a stop token and an output cap, then turns the outcome into an answer or an
 * Error. serve_sqlite_reader is the reader's entry point: it reads the whole request, ties its own
 * death to the parent's, and replies with one byte, 'R' for an answer or 'E' for an error,
 * followed by JSON. reader_for_tests is shared between threads, so every access to it holds
 * reader_mutex.
 */
#include "query/sqlite_apart.hpp"

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <mutex>
#include <system_error>

#include "connections/profiles.hpp"
#include "engines/values.hpp"
#include "framework/command_table.hpp"
#include "platform/process.hpp"
#include "posix/fd.hpp"

namespace quarvel::query {

namespace {

// The generic message for any failure whose real cause cannot be told, used by both sides of the
// exchange.
constexpr const char* kDbFailed = "Database operation failed";
// Larger answers are refused rather than cut: the rows of 1,000 rows of
// large values stay well below this.
constexpr std::size_t kMaxAnswer = std::size_t(1) << 30;
// The answer's first byte: the rest is the answer's JSON, or an Error's.
constexpr char kAnswered = 'R';
constexpr char kFailed = 'E';

// Rebuilds an Error from the reader's {"kind","message"} object. A kind that matches none of the
// five listed kinds becomes the generic Db error. A missing key makes at() throw, which the caller
// in run_apart catches.
Error error_from_json(const json& value) {
  std::string kind = value.at("kind").get<std::string>();
  std::string message = value.at("message").get<std::string>();
  for (ErrorKind k : {ErrorKind::Io, ErrorKind::Db, ErrorKind::Auth, ErrorKind::Timeout, ErrorKind::NotFound})
    if (kind_name(k) == kind) return {k, message};
  return Error::db(kDbFailed);
}

std::string failure_text(const Error& e) { return kFailed + e.to_json().dump(); }

// Reads until end of input in 64 KiB pieces. A read interrupted by a signal is retried; any other
// read error throws.
std::string read_stdin() {
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, std::size_t(n));
    } else if (n == 0) {
      return text;
    } else if (errno != EINTR) {
      throw Error::from_errno(errno);
    }
  }
}

// Runs inside the reader. Every exception becomes an 'E' reply, and an Interrupted becomes a
// Timeout, so the parent always gets a prefixed reply unless the process dies.
std::string serve(const json& request) {
  try {
    Read read = read_from_json(request.at("read"));
    std::string path = request.at("path").get<std::string>();
    connections::check_c_string(path);
    // The reader's deadline is counted on its own clock from the milliseconds the parent measured
    // just before starting it.
    auto deadline = Clock::now() + std::chrono::milliseconds(request.at("ms").get<std::int64_t>());
    auto cancellation = std::make_shared<Cancellation>();
    Session session(connections::DbConnection(engines::sqlite::open(path, true, true)));
    json answer = perform(session, *cancellation, Bound{deadline, cancellation->token()}, read);
    return kAnswered + answer_text(answer);
  } catch (const Error& e) {
    return failure_text(e);
  } catch (const Interrupted&) {
    return failure_text(Error::timeout(std::string(engines::kQueryTimedOut)));
  } catch (...) {
    return failure_text(Error::db(kDbFailed));
  }
}

std::mutex reader_mutex;
std::filesystem::path reader_for_tests;

// The test override wins when it is set. Otherwise the reader is looked up in the directory of the
// running executable, found through /proc/self/exe.
std::filesystem::path reader() {
  {
    std::lock_guard lock(reader_mutex);
    if (!reader_for_tests.empty()) return reader_for_tests;
  }
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw Error::io("Cannot start the SQLite reader: " + ec.message());
  return exe.parent_path() / kSqliteReader;
}

}  // namespace

void set_sqlite_reader_for_tests(std::filesystem::path path) {
  std::lock_guard lock(reader_mutex);
  reader_for_tests = std::move(path);
}

json run_apart(const std::string& path, const Read& read, Clock::time_point deadline,
               Cancellation& cancellation) {
  detail::check_wakeup(cancellation);
  platform::process::Options options;
  options.program = reader().string();
  options.err = platform::process::Stream::Null;
  platform::process::RunOptions limits;
  // The milliseconds left can be zero or negative when the deadline has already passed. The
  // timeout is floored at 1 ms. For example, 250 ms left gives a 250 ms timeout, while -5 ms gives
  // a 1 ms timeout.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  limits.timeout = std::max(left, std::chrono::milliseconds(1));
  limits.input =
      json{{"parent", ::getpid()}, {"path", path}, {"read", read_to_json(read)}, {"ms", left.count()}}.dump();
  limits.stop = cancellation.token();
  limits.max_output = kMaxAnswer;
  platform::process::Output out;
  try {
    out = platform::process::run(std::move(options), limits);
  } catch (const std::system_error& e) {
    throw Error::io("Cannot start the SQLite reader: " + e.code().message());
  }
  // The wakeup is taken in every case. A cancellation is reported only when the deadline has not
  // been reached, so a run that both timed out and was cancelled reports Timeout.
  bool woken = cancellation.take_wakeup();
  if (!out.timed_out && Clock::now() < deadline && (woken || out.stopped)) throw Error::db("Query cancelled");
  if (out.timed_out || Clock::now() >= deadline) {
    cancellation.raise_quietly();
    throw Error::timeout(std::string(engines::kQueryTimedOut));
  }
  const std::string& text = out.out;
  // A failed exit status, an empty reply or a reply that reaches the cap all become the generic Db
  // failure.
  if (!out.status.success() || text.empty() || text.size() >= kMaxAnswer) throw Error::db(kDbFailed);
  if (text.front() == kAnswered) return raw_json(text.substr(1));
  Error failure = Error::db(kDbFailed);
  try {
    // An unknown first byte or unparsable JSON leaves the generic failure in place.
    if (text.front() == kFailed) failure = error_from_json(json::parse(text.substr(1)));
  } catch (const std::exception&) {
  }
  // A Timeout reported by the reader is treated like a local timeout, raising the cancellation
  // quietly before the error is thrown.
  if (failure.kind() == ErrorKind::Timeout) cancellation.raise_quietly();
  throw failure;
}

// Returns 1 for a request that cannot be parsed or comes from another parent, and returns 0 only
// when the whole reply was written. Because getppid is compared after PR_SET_PDEATHSIG is set, a
// parent that died before that call shows up as a different pid, and the reader exits instead of
// running unwatched.
int serve_sqlite_reader() {
  json request;
  try {
    request = json::parse(read_stdin());
    // Ends with the process that started it, even one killed outright.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != request.at("parent").get<pid_t>()) return 1;
  } catch (const std::exception&) {
    return 1;
  }
  return posix::write_all(STDOUT_FILENO, serve(request)) ? 0 : 1;
}

}  // namespace quarvel::query
