// The boundary guard: the one place where an exception that escapes a body is
// caught. Command bodies, setup steps, start-up, hook procedures, thread and
// task bodies all run inside one of these forms, so an exception never ends
// the process and never crosses into the caller.
//
// - guarded(name, fn): fn's value as a Result; an escaped exception becomes
//   fail(what) and the line "[crash] {name} failed: {what}" in the diagnostic
//   log. For a failure that ends at this boundary.
// - guarded_quietly(fn): the same without the line, for a caller that hands
//   the failure on and reports it in its own words.
// - guarded_noexcept(name, fn[, fallback]): never throws; logs the crash line
//   and returns the fallback. Every thread and task body runs in this form.
// - guarded_noexcept_quietly(fn[, fallback]): never throws and logs nothing,
//   for paths that must not wait for the log's lock (hook procedures) and for
//   best-effort calls whose failure is ignored.
//
// {what} is what() of a std::exception, "unknown exception" for a throw of
// any other type. A ClockShutdown (simulated time ended, tests only) is no
// crash: the Result forms let it pass so that it ends the thread, the
// noexcept forms end the body quietly.
//
// The Result forms wrap fn's return type as it is: a body returning Status
// gives Result<Status>, whose outer error is always an escaped exception
// (flatten() merges the two when the caller does not tell them apart).
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/result.h"
#include "platform/clock.h"

namespace twk::platform {

inline constexpr std::string_view kUnknownException = "unknown exception";

// "[crash] {name} failed: {what}", the line of a body that threw.
std::string crash_failed_line(std::string_view name, std::string_view what);

namespace detail {

// The text of the exception being handled; call only inside a catch block.
std::string escaped_what();
// Write the crash line to the diagnostic sink; a failure to build or write
// it is ignored. log_escaped describes the exception being handled.
void log_crash(std::string_view name, std::string_view what) noexcept;
void log_escaped(std::string_view name) noexcept;

template <class R>
struct GuardedOf {
  using type = Result<R>;
};
template <>
struct GuardedOf<void> {
  using type = Status;
};

}  // namespace detail

// Result<R> of a body returning R; Status for a void body.
template <class F>
using GuardedResult = typename detail::GuardedOf<std::invoke_result_t<F&>>::type;

template <class F>
GuardedResult<F> guarded_quietly(F&& fn) {
  using R = std::invoke_result_t<F&>;
  try {
    if constexpr (std::is_void_v<R>) {
      fn();
      return {};
    } else {
      return GuardedResult<F>(fn());
    }
  } catch (const ClockShutdown&) {
    throw;
  } catch (...) {
    return fail(detail::escaped_what());
  }
}

template <class F>
GuardedResult<F> guarded(std::string_view name, F&& fn) {
  GuardedResult<F> r = guarded_quietly(fn);
  if (!r) detail::log_crash(name, r.error());
  return r;
}

// The fallback is handed back by move, which must not throw.
template <class F, class T>
T guarded_noexcept(std::string_view name, F&& fn, T fallback) noexcept {
  static_assert(std::is_nothrow_move_constructible_v<T>, "the fallback must move without throwing");
  try {
    return fn();
  } catch (const ClockShutdown&) {
  } catch (...) {
    detail::log_escaped(name);
  }
  return fallback;
}

template <class F>
void guarded_noexcept(std::string_view name, F&& fn) noexcept {
  try {
    fn();
  } catch (const ClockShutdown&) {
  } catch (...) {
    detail::log_escaped(name);
  }
}

template <class F, class T>
T guarded_noexcept_quietly(F&& fn, T fallback) noexcept {
  static_assert(std::is_nothrow_move_constructible_v<T>, "the fallback must move without throwing");
  try {
    return fn();
  } catch (...) {
  }
  return fallback;
}

template <class F>
void guarded_noexcept_quietly(F&& fn) noexcept {
  try {
    fn();
  } catch (...) {
  }
}

// Merges a guarded body's own failure with the escaped exception.
template <class T>
Result<T> flatten(Result<Result<T>> r) {
  if (!r) return fail(r.error());
  return std::move(*r);
}

}  // namespace twk::platform
