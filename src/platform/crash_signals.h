// Fatal signals, reported the way the crash filter expects: one exception
// code and the faulting instruction's address. The map from signal to code:
//   SIGSEGV, SIGBUS -> 0xC0000005 (access violation)
//   SIGILL          -> 0xC000001D (illegal instruction)
//   SIGTRAP         -> 0x80000003 (breakpoint)
//   SIGABRT         -> 0xC0000409 (abort / failed stack check)
//   SIGFPE          -> 0xC0000094 (integer divide by zero)
// After the callback the signal's default action ends the process.
#pragma once

#include <cstdint>

namespace twk::platform {

// Runs inside a signal handler: it must be async-signal-safe.
using CrashCallback = void (*)(std::uint32_t code, std::uintptr_t address) noexcept;

void install_crash_signals(CrashCallback callback);
std::uint32_t exception_code_for_signal(int signal_number);

}  // namespace twk::platform
