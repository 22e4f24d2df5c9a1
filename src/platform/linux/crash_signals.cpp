#include "platform/crash_signals.h"

#include <signal.h>
#include <ucontext.h>

#include <atomic>

namespace twk::platform {
namespace {

std::atomic<CrashCallback> g_callback{nullptr};
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGTRAP, SIGABRT, SIGFPE};
alignas(16) char g_alt_stack[64 * 1024];

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  std::uintptr_t address = 0;
#if defined(__x86_64__)
  if (context != nullptr) {
    address = static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
  }
#elif defined(__aarch64__)
  if (context != nullptr) address = static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#endif
  if (address == 0 && info != nullptr) address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (CrashCallback cb = g_callback.load()) cb(exception_code_for_signal(sig), address);
  // SA_RESETHAND restored the default action: re-raise so the process ends
  // with this signal (a fault would also recur on return).
  raise(sig);
}

}  // namespace

std::uint32_t exception_code_for_signal(int signal_number) {
  switch (signal_number) {
    case SIGSEGV:
    case SIGBUS:
      return 0xC0000005u;
    case SIGILL:
      return 0xC000001Du;
    case SIGTRAP:
      return 0x80000003u;
    case SIGABRT:
      return 0xC0000409u;
    case SIGFPE:
      return 0xC0000094u;
    default:
      return 0;
  }
}

void install_crash_signals(CrashCallback callback) {
  g_callback.store(callback);
  stack_t ss{};
  ss.ss_sp = g_alt_stack;
  ss.ss_size = sizeof(g_alt_stack);
  sigaltstack(&ss, nullptr);  // the main thread can report a stack overflow
  for (int sig : kSignals) {
    struct sigaction sa {};
    sa.sa_sigaction = &on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
    sigaction(sig, &sa, nullptr);
  }
}

}  // namespace twk::platform
