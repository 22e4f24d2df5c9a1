#include "platform/diag.h"

#include <atomic>
#include <cstdio>

namespace twk::platform {
namespace {

void stderr_sink(std::string_view line) { std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data()); }

std::atomic<DiagSink> g_sink{&stderr_sink};

}  // namespace

void set_diag_sink(DiagSink sink) { g_sink.store(sink != nullptr ? sink : &stderr_sink); }

void diag(std::string_view line) { g_sink.load()(line); }

}  // namespace twk::platform
