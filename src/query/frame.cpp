#include "query/frame.hpp"

#include <map>
#include <thread>

#include "engines/mysql/connection.hpp"
#include "engines/postgres/connection.hpp"
#include "engines/values.hpp"
#include "platform/keychain.hpp"
#include "query/execute.hpp"
#include "query/read.hpp"
#include "query/sqlite_apart.hpp"

namespace quarvel::query {

using engines::kQueryTimedOut;
using engines::parse_number;

namespace {

constexpr const char* kCancelled = "Query cancelled";
constexpr const char* kDbFailed = "Database operation failed";
constexpr const char* kConnectTimedOut =
    "Connecting to the database did not finish within 20 seconds. If macOS asked for Keychain access, allow "
    "it "
    "and try again.";

Error cancelled_error() { return Error::db(kCancelled); }
Error timed_out() { return Error::timeout(std::string(kQueryTimedOut)); }

struct Running {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Cancellation>> queries;
};

// RUNNING: the process-wide registry, created on first use.
Running& running() {
  static Running registry;
  return registry;
}

// Runs `work` on a thread of its own and waits at most `limit` for it; past
// that, its stop token is stopped and it finishes (and cleans up) alone.
void run_bounded(Clock::duration limit, std::function<void(std::stop_token)> work) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::stop_source stop;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, work = std::move(work)]() mutable {
    try {
      work(shared->stop.get_token());
    } catch (...) {
      // Clean-up failures change nothing about the answer.
    }
    work = nullptr;  // whatever it held is released before "done"
    std::lock_guard lock(shared->mutex);
    shared->done = true;
    shared->cv.notify_all();
  }).detach();
  std::unique_lock lock(shared->mutex);
  if (!shared->cv.wait_for(lock, limit, [&] { return shared->done; })) shared->stop.request_stop();
}

}  // namespace

std::atomic<Clock::rep> deadline_for_tests{0};

Clock::duration query_deadline() {
  Clock::rep shortened = deadline_for_tests.load();
  return shortened > 0 ? Clock::duration(shortened) : Clock::duration(kQueryDeadline);
}

void set_query_deadline_for_tests(Clock::duration deadline) { deadline_for_tests.store(deadline.count()); }

// ---- cancellation and registry ----

void Cancellation::raise() {
  cancelled_.store(true);
  stop_.request_stop();
  {
    std::lock_guard lock(mutex_);
    wakeup_ = true;
  }
  cv_.notify_all();
}

void Cancellation::raise_quietly() {
  cancelled_.store(true);
  stop_.request_stop();
}

bool Cancellation::take_wakeup() {
  std::lock_guard lock(mutex_);
  return std::exchange(wakeup_, false);
}

bool Cancellation::wait(Clock::time_point until, const std::function<bool()>& ready) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // The cancellation is examined first.
    if (wakeup_) {
      wakeup_ = false;
      return true;
    }
    if (ready()) return false;
    if (cv_.wait_until(lock, until) == std::cv_status::timeout) {
      if (std::exchange(wakeup_, false)) return true;
      return false;
    }
  }
}

void Cancellation::notify() {
  std::lock_guard lock(mutex_);
  cv_.notify_all();
}

Registration::Registration(std::optional<std::string> id)
    : id_(std::move(id)), cancellation_(std::make_shared<Cancellation>()) {
  if (!id_) return;
  auto& registry = running();
  std::lock_guard lock(registry.mutex);
  if (registry.queries.count(*id_) != 0) throw Error::db("Query ID is already running");
  registry.queries.emplace(*id_, cancellation_);
}

Registration::~Registration() {
  cancellation_->raise();
  if (!id_) return;
  auto& registry = running();
  std::lock_guard lock(registry.mutex);
  auto it = registry.queries.find(*id_);
  if (it != registry.queries.end() && it->second == cancellation_) registry.queries.erase(it);
}

void cancel(const std::string& id) {
  auto& registry = running();
  std::lock_guard lock(registry.mutex);
  auto it = registry.queries.find(id);
  if (it != registry.queries.end()) it->second->raise();
}

// ---- sessions ----

// A session ends with a goodbye on every path, done, failed, cancelled or
// timed out: the statement has been stopped on the server by then.
Session::~Session() { db_.close(Bound::within(kCleanupLimit)); }

// ---- the frame ----

namespace detail {

void check_wakeup(Cancellation& cancellation) {
  if (cancellation.take_wakeup()) throw cancelled_error();
}

void settle(Clock::time_point deadline, Cancellation& cancellation, const std::exception_ptr& failure) {
  if (cancellation.take_wakeup()) throw cancelled_error();
  bool deadline_hit = false;
  bool stopped = false;
  std::optional<Error> error;
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const Interrupted& e) {
      (e.reason() == Interrupted::Reason::Deadline ? deadline_hit : stopped) = true;
    } catch (const Error& e) {
      error = e;
    } catch (...) {
      error = Error::db(kDbFailed);
    }
  }
  if (deadline_hit || Clock::now() >= deadline) {
    cancellation.raise_quietly();
    throw timed_out();
  }
  if (stopped) throw cancelled_error();
  if (error) {
    if (error->kind() == ErrorKind::Timeout) cancellation.raise_quietly();
    throw *error;
  }
}

}  // namespace detail

json within_deadline(Clock::time_point deadline, Cancellation& cancellation,
                     const std::function<json(const Bound&)>& work) {
  return within_deadline_of<json>(deadline, cancellation, work);
}

namespace {

// The connect step: opening the session and reading its connection id run on
// a thread of their own, raced against the cancellation and 20 seconds.
// `meanwhile` runs on the calling thread while the session opens.
std::unique_ptr<Session> connect_step(App& app, const std::string& profile_id,
                                      const std::shared_ptr<Cancellation>& cancellation,
                                      const std::function<void()>& meanwhile) {
  const auto limit = Clock::now() + kConnectLimit;
  struct Pending {
    std::mutex mutex;
    std::atomic<bool> done{false};
    bool abandoned = false;
    std::unique_ptr<Session> session;
    std::optional<Error> error;
    std::stop_source stop;
  };
  auto pending = std::make_shared<Pending>();
  std::thread([&app, profile_id, pending, cancellation] {
    std::unique_ptr<Session> session;
    std::optional<Error> error;
    try {
      connections::SessionOptions options;
      options.stop = pending->stop.get_token();
      session = std::make_unique<Session>(connections::open_saved(app, profile_id, options));
      session->backend =
          connections::backend_id(session->db(), Bound{Clock::time_point::max(), pending->stop.get_token()});
    } catch (const Error& e) {
      error = e;
    } catch (const Interrupted&) {
      error = cancelled_error();
    } catch (const std::exception&) {
      error = Error::db(kDbFailed);
    }
    if (error) session.reset();  // a session whose id could not be read is dropped
    {
      std::lock_guard lock(pending->mutex);
      if (!pending->abandoned) {
        pending->session = std::move(session);
        pending->error = std::move(error);
      }
    }
    pending->done.store(true);
    cancellation->notify();
    // An abandoned session closes here, off the query's thread.
  }).detach();

  meanwhile();
  bool woken = cancellation->wait(limit, [&] { return pending->done.load(); });
  std::unique_ptr<Session> session;
  {
    std::lock_guard lock(pending->mutex);
    if (!woken && pending->done) {
      if (pending->error) throw *pending->error;
      return std::move(pending->session);
    }
    pending->abandoned = true;
    session = std::move(pending->session);
  }
  pending->stop.request_stop();
  session.reset();
  if (woken) throw cancelled_error();
  throw Error::timeout(kConnectTimedOut);
}

// The client library opens while the session's thread waits on the
// keychain, rather than after the password is in. A library that does not
// open is left for the connection to report, with its cause.
constexpr std::chrono::milliseconds kKeychainStart{25};

void load_client(Kind kind) {
  platform::await_keychain_threads(kKeychainStart);
  try {
    if (kind == Kind::Postgres) engines::postgres::load_client();
    if (kind == Kind::Mysql) engines::mysql::load_client();
  } catch (const Error&) {
    // The connection's own first call tries again.
  }
}

// A session without a route process or relay bounds its own close (the
// goodbye, after what the server still sends of a stopped statement, within
// the clean-up limit), so it needs no thread of its own to bound that: the
// answer goes out one thread start and one wake-up sooner.
bool closes_at_once(connections::DbConnection& db) {
  auto bare = [](const tunnel::Tunnel& t) { return !t.has_relay() && !t.process && t.relay_tasks.empty(); };
  if (auto* s = db.as_pg()) return bare(s->tunnel);
  if (auto* s = db.as_mysql()) return bare(s->tunnel);
  return false;
}

// Cancels the statement on the server through a second session.
void server_cancel(App& app, const std::string& profile_id, std::int64_t id) {
  run_bounded(kCleanupLimit, [&app, profile_id, id](const std::stop_token& stop) {
    connections::SessionOptions options;
    options.stop = stop;
    connections::DbConnection second = connections::open_saved(app, profile_id, options);
    try {
      connections::cancel_backend(second, id, Bound{Clock::time_point::max(), stop});
    } catch (...) {
      // Ignored: the statement ends with its session anyway.
    }
    second.close(Bound{Clock::time_point::max(), stop});
  });
}

}  // namespace

json run(App& app, const std::string& profile_id, const std::optional<std::string>& query_id,
         const Read& read) {
  Registration registration(query_id);
  const auto& cancellation = registration.cancellation();
  // An SQLite file is opened by the reader's process alone.
  connections::Profile profile = connections::saved_profile(app, profile_id);
  if (profile.kind == Kind::Sqlite) {
    connections::check_c_strings(profile);
    return run_apart(profile.path, read, Clock::now() + query_deadline(), *cancellation);
  }
  // A PostgreSQL query is validated while its session opens, which leaves
  // the thread waiting: libpg_query loads and parses off the read's path.
  std::optional<EarlyCheck> early;
  std::shared_ptr<Session> session = connect_step(app, profile_id, cancellation, [&] {
    if (read.kind == Read::Kind::Query && profile.kind == Kind::Postgres) early = check_early(read.text);
    load_client(profile.kind);
  });

  auto deadline = Clock::now() + query_deadline();
  std::optional<json> answer;
  std::optional<Error> failure;
  try {
    answer = within_deadline(deadline, *cancellation, [&](const Bound& bound) {
      return perform(*session, *cancellation, bound, read, early ? &*early : nullptr);
    });
  } catch (const Error& e) {
    failure = e;
  }

  if ((cancellation->cancelled() || cancellation->early_stop.load()) && session->backend)
    server_cancel(app, profile_id, *session->backend);
  cancellation->raise();
  if (closes_at_once(session->db())) {
    session.reset();
  } else {
    auto closing = std::make_shared<std::shared_ptr<Session>>(std::move(session));
    run_bounded(kCleanupLimit, [closing](const std::stop_token&) { closing->reset(); });
  }

  if (failure) throw *failure;
  return std::move(*answer);
}

}  // namespace quarvel::query
