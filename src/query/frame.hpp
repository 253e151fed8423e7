#pragma once
// The frame every read of the data tab runs in: it registers the query id
// for cancellation, opens a read-only session within 20 seconds, bounds the
// work by a 10-second deadline, and then cancels what still runs on the
// server and closes the session.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/wait.hpp"
#include "connections/session.hpp"

namespace quarvel {
class App;
}

namespace quarvel::query {

using json = nlohmann::json;
using connections::Kind;

inline constexpr std::chrono::seconds kConnectLimit{20};   // profile, keychain, route and database
inline constexpr std::chrono::seconds kQueryDeadline{10};  // the work after connecting
inline constexpr std::chrono::seconds kCleanupLimit{5};    // each of the two clean-up steps
inline constexpr std::uint64_t kDefaultLimit = 1000;
inline constexpr std::uint64_t kDefaultPreviewLimit = 100;
inline constexpr std::uint64_t kDefaultSample = 10000;
// The frame's deadline: kQueryDeadline, unless a test harness shortened it to
// see it strike (the answer's text still names the 10 seconds).
Clock::duration query_deadline();
void set_query_deadline_for_tests(Clock::duration deadline);
// The SQLite interruption handler runs every this many virtual-machine steps.
inline constexpr int kProgressSteps = 1000;
// Largest text or blob a read-only SQLite session makes or reads. One step of
// the engine (randomblob of a gigabyte, say) reaches neither the progress
// handler nor an interrupt until it ends; the size of a value keeps most
// steps short, and the reader's own process bounds the rest.
inline constexpr int kSqliteValueLimit = 32 << 20;

// The cancellation token of one query. A wake-up given while nobody listens
// is kept (at most one) for the next listener, so a cancellation between two
// waits is not lost; the stop token ends every bounded wait of the query's
// work at once.
class Cancellation : public std::enable_shared_from_this<Cancellation> {
 public:
  // Sets the cancelled flag, ends the work's waits and wakes one listener.
  void raise();
  // The same without a wake-up: after a time-out, whose answer is decided.
  void raise_quietly();
  bool cancelled() const { return cancelled_.load(); }
  // Set by result fetching when it stops reading at the row limit.
  std::atomic<bool> early_stop{false};

  std::stop_token token() const { return stop_.get_token(); }
  // Consumes a pending wake-up.
  bool take_wakeup();
  // Waits until `ready()` (checked under the lock), a wake-up, or `until`.
  // True when woken by a wake-up (which is consumed).
  bool wait(Clock::time_point until, const std::function<bool()>& ready);
  // Lets a helper thread's end wake a waiter.
  void notify();

 private:
  std::atomic<bool> cancelled_{false};
  std::stop_source stop_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool wakeup_ = false;
};

// The guard of one running query: registers its id, and on drop raises the
// cancellation and removes the id.
class Registration {
 public:
  // Db "Query ID is already running" when the id is registered.
  explicit Registration(std::optional<std::string> id);
  ~Registration();
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  const std::shared_ptr<Cancellation>& cancellation() const { return cancellation_; }

 private:
  std::optional<std::string> id_;
  std::shared_ptr<Cancellation> cancellation_;
};

// Raises the cancellation of a running query; unknown ids are ignored.
void cancel(const std::string& id);

// ---- one query's session ----

// The open session of one query and the server's id for it. Dropping it
// closes the connection at once and drops its route.
class Session {
 public:
  explicit Session(connections::DbConnection db) : db_(std::move(db)) {}
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  connections::DbConnection& db() { return db_; }
  Kind kind() const { return db_.kind(); }

  std::optional<std::int64_t> backend;  // the server's connection id

 private:
  connections::DbConnection db_;
};

// ---- the frame ----

// Races `work` against the cancellation and the deadline. A wake-up answers
// Db "Query cancelled"; a deadline that has passed when the work ends or is
// stopped answers Timeout "Query timed out after 10 seconds"; otherwise the
// work's own answer. A time-out of either kind (including a work error of
// kind Timeout) raises the cancellation, so the clean-up cancels the
// statement on the server. The work gets a bound that ends with both.
json within_deadline(Clock::time_point deadline, Cancellation& cancellation,
                     const std::function<json(const Bound&)>& work);

namespace detail {
// A wake-up already given: the work does not start.
void check_wakeup(Cancellation& cancellation);
// Decides the answer once the work has ended; returns when it is the work's
// own result, throws otherwise.
void settle(Clock::time_point deadline, Cancellation& cancellation, const std::exception_ptr& failure);
}  // namespace detail

template <class T, class Work>
T within_deadline_of(Clock::time_point deadline, Cancellation& cancellation, Work&& work) {
  detail::check_wakeup(cancellation);
  std::optional<T> result;
  std::exception_ptr failure;
  try {
    result.emplace(work(Bound{deadline, cancellation.token()}));
  } catch (...) {
    failure = std::current_exception();
  }
  detail::settle(deadline, cancellation, failure);
  return std::move(*result);
}

struct Read;

// Registration, connection, the read under the deadline, clean-up. A read of
// an SQLite file runs in a process of its own (sqlite_apart.hpp), which is
// gone by the time the answer comes.
json run(App& app, const std::string& profile_id, const std::optional<std::string>& query_id,
         const Read& read);

}  // namespace quarvel::query
