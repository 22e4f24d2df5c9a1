#include "platform/diag.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <string>

#include "platform/clock.h"

namespace twk::platform {
namespace {

void stderr_sink(std::string_view line) { std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data()); }

std::atomic<DiagSink> g_sink{&stderr_sink};

}  // namespace

void set_diag_sink(DiagSink sink) { g_sink.store(sink != nullptr ? sink : &stderr_sink); }

void diag(std::string_view line) { g_sink.load()(line); }

void run_guarded(std::string_view name, const std::function<void()>& body) {
  try {
    body();
  } catch (const ClockShutdown&) {
    // Simulated time ended (tests): the body stops here.
  } catch (const std::exception& e) {
    diag("[crash] " + std::string(name) + " failed: " + e.what());
  } catch (...) {
    diag("[crash] " + std::string(name) + " failed: unknown exception");
  }
}

}  // namespace twk::platform
