#include "platform/sim/fake_clock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace twk::platform {
namespace {
// A settle that waits longer than this in real time means a counted thread is
// blocked outside the clock: fail loudly instead of hanging the suite.
constexpr auto kSettleRealLimit = std::chrono::seconds(20);
}  // namespace

FakeClock::FakeClock(std::int64_t wall_start_ms)
    : start_(Instant() + std::chrono::hours(1000)), now_(start_), wall_start_ms_(wall_start_ms) {}

FakeClock::~FakeClock() { shutdown(); }

Instant FakeClock::now() const {
  std::lock_guard g(m_);
  return now_;
}

std::int64_t FakeClock::wall_ms() const {
  std::lock_guard g(m_);
  return wall_start_ms_ + std::chrono::duration_cast<Millis>(now_ - start_).count();
}

void FakeClock::set_wall_ms(std::int64_t wall_ms) {
  std::lock_guard g(m_);
  wall_start_ms_ = wall_ms - std::chrono::duration_cast<Millis>(now_ - start_).count();
}

Nanos FakeClock::elapsed() const {
  std::lock_guard g(m_);
  return now_ - start_;
}

std::int64_t FakeClock::elapsed_ms() const { return std::chrono::duration_cast<Millis>(elapsed()).count(); }

void FakeClock::set_sleep_observer(std::function<void(Nanos)> observer) {
  std::lock_guard g(m_);
  sleep_observer_ = std::move(observer);
}

bool FakeClock::is_worker_locked() const { return workers_.count(std::this_thread::get_id()) != 0; }

bool FakeClock::is_counted_locked() const {
  const auto id = std::this_thread::get_id();
  return workers_.count(id) != 0 || attached_.count(id) != 0;
}

void FakeClock::wake_locked(Waiter& w) {
  if (w.woken) return;
  w.woken = true;
  ++running_;  // the woken thread counts as running until it resumes (and on, if counted)
  w.cv.notify_one();
}

void FakeClock::maybe_advance_locked() {
  if (running_ > 0) return;
  quiet_cv_.notify_all();
  if (holds_ > 0 || shutdown_) return;
  bool driving = blocked_drivers_ > 0;
  std::optional<Instant> next;
  for (Waiter* w : waiters_) {
    if (w->woken) continue;
    driving = driving || w->driver;
    if (w->deadline && (!next || *w->deadline < *next)) next = w->deadline;
  }
  if (!driving || !next) return;  // nobody drives time, or everyone waits without a deadline
  if (*next > now_) now_ = *next;
  for (Waiter* w : waiters_) {
    if (!w->woken && w->deadline && *w->deadline <= now_) wake_locked(*w);
  }
}

void FakeClock::wait_locked(std::unique_lock<std::mutex>& g, Waiter& w) {
  // A shut-down that came while the caller did not hold the lock (between a
  // sleep's first look and this wait) woke nobody: never wait after it.
  if (shutdown_) throw ClockShutdown();
  const bool counted = is_counted_locked();
  w.driver = !is_worker_locked();
  waiters_.push_back(&w);
  if (counted) --running_;
  maybe_advance_locked();
  while (!w.woken) w.cv.wait(g);
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &w));
  if (!counted) {
    // Counted only between its wake-up and now, so that time could not move
    // before it resumed.
    --running_;
    if (running_ == 0) quiet_cv_.notify_all();
  }
  if (shutdown_) throw ClockShutdown();
}

void FakeClock::sleep_for(Nanos d) {
  std::function<void(Nanos)> observer;
  {
    std::lock_guard g(m_);
    if (shutdown_) throw ClockShutdown();
    observer = sleep_observer_;
  }
  if (observer) observer(d);
  std::unique_lock g(m_);
  if (d <= Nanos::zero()) return;
  Waiter w;
  w.deadline = now_ + d;
  wait_locked(g, w);
}

void FakeClock::wait_once(ClockCondition& cond, std::unique_lock<std::mutex>& lk, std::optional<Instant> deadline) {
  std::unique_lock g(m_);
  if (shutdown_) throw ClockShutdown();
  if (deadline && *deadline <= now_) return;
  Waiter w;
  w.deadline = deadline;
  w.cond = &cond;
  // Registered while the caller still holds its lock: a notify that follows
  // a change made under that lock cannot be missed.
  lk.unlock();
  try {
    wait_locked(g, w);
  } catch (...) {
    g.unlock();
    lk.lock();
    throw;
  }
  g.unlock();
  lk.lock();
}

void FakeClock::notify(ClockCondition& cond, bool all) {
  std::lock_guard g(m_);
  for (Waiter* w : waiters_) {
    if (w->cond == &cond && !w->woken) {
      wake_locked(*w);
      if (!all) break;
    }
  }
}

void FakeClock::thread_starting() {
  std::lock_guard g(m_);
  ++running_;
}

void FakeClock::thread_abandoned() {
  std::lock_guard g(m_);
  --running_;
  maybe_advance_locked();
}

void FakeClock::thread_begin() {
  std::lock_guard g(m_);
  workers_.insert(std::this_thread::get_id());
}

void FakeClock::thread_end() {
  std::lock_guard g(m_);
  workers_.erase(std::this_thread::get_id());
  --running_;
  maybe_advance_locked();
}

void FakeClock::blocked_begin() {
  std::lock_guard g(m_);
  if (is_counted_locked()) --running_;
  if (!is_worker_locked()) ++blocked_drivers_;
  maybe_advance_locked();
}

void FakeClock::blocked_end() {
  std::lock_guard g(m_);
  if (is_counted_locked()) ++running_;
  if (!is_worker_locked()) --blocked_drivers_;
}

void FakeClock::attach() {
  std::lock_guard g(m_);
  if (attached_.insert(std::this_thread::get_id()).second) ++running_;
}

void FakeClock::detach() {
  std::lock_guard g(m_);
  if (attached_.erase(std::this_thread::get_id()) != 0) {
    --running_;
    maybe_advance_locked();
  }
}

void FakeClock::settle() {
  std::unique_lock g(m_);
  const bool counted = is_counted_locked();
  if (counted) --running_;
  ++holds_;
  const auto real_deadline = std::chrono::steady_clock::now() + kSettleRealLimit;
  while (running_ > 0 && !shutdown_) {
    if (quiet_cv_.wait_until(g, real_deadline) == std::cv_status::timeout && running_ > 0) {
      std::fprintf(stderr,
                   "FakeClock::settle: %d thread(s) still running after %llds; one is blocked outside the clock\n",
                   running_, static_cast<long long>(kSettleRealLimit.count()));
      std::abort();
    }
  }
  --holds_;
  if (counted) ++running_;
}

void FakeClock::advance(Nanos d) {
  bool was_counted;
  {
    std::lock_guard g(m_);
    was_counted = is_counted_locked();
  }
  if (!was_counted) attach();
  sleep_for(d);
  settle();
  if (!was_counted) {
    std::lock_guard g(m_);
    attached_.erase(std::this_thread::get_id());
    --running_;  // no advance here: time stays where advance() put it
    if (running_ == 0) quiet_cv_.notify_all();
  }
}

void FakeClock::shutdown() {
  std::lock_guard g(m_);
  shutdown_ = true;
  for (Waiter* w : waiters_) wake_locked(*w);
  quiet_cv_.notify_all();
}

}  // namespace twk::platform
