// Collects the platform layer's diagnostic lines (crash lines, failed thread
// starts, notifier fall-backs) for one scope, from any thread; the sink goes
// back to standard error afterwards. One capture at a time.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/diag.h"

namespace twk::testing {

class DiagCapture {
 public:
  DiagCapture() {
    std::lock_guard g(mutex());
    current() = this;
    platform::set_diag_sink(&capture);
  }
  ~DiagCapture() {
    platform::set_diag_sink(nullptr);
    std::lock_guard g(mutex());
    current() = nullptr;
  }
  DiagCapture(const DiagCapture&) = delete;
  DiagCapture& operator=(const DiagCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard g(mutex());
    return lines_;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static DiagCapture*& current() {
    static DiagCapture* c = nullptr;
    return c;
  }
  static void capture(std::string_view line) {
    std::lock_guard g(mutex());
    if (current() != nullptr) current()->lines_.emplace_back(line);
  }

  std::vector<std::string> lines_;
};

}  // namespace twk::testing
