// A recording ActionUi for tests: a typing pop-up that is open or closed, and
// a journal of every request in order. Can be told to throw from each
// operation, as a failing window layer would.
#pragma once

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "actions/report.h"

namespace twk::testing {

class RecordingActionUi final : public actions::ActionUi {
 public:
  struct Notification {
    std::string title;
    std::string message;
    bool operator==(const Notification&) const = default;
  };

  explicit RecordingActionUi(bool typing_open = false) : typing_open_(typing_open) {}

  void clear_typing_outcome() override {
    std::lock_guard g(m_);
    journal_.push_back("clear_typing_outcome");
    typing_outcome_cleared_ = true;
    maybe_throw();
  }
  bool typing_popup_exists() override {
    std::lock_guard g(m_);
    maybe_throw();
    return typing_open_;
  }
  void close_typing_popup() override {
    std::lock_guard g(m_);
    journal_.push_back("close_typing_popup");
    typing_open_ = false;
    maybe_throw();
  }
  void show_error_notification(std::string title, std::string message) override {
    std::lock_guard g(m_);
    journal_.push_back("show_error_notification");
    notifications_.push_back({std::move(title), std::move(message)});
    maybe_throw();
  }

  // The typing pop-up shows (or its action closed it).
  void set_typing_open(bool open) {
    std::lock_guard g(m_);
    typing_open_ = open;
  }
  void set_throw(bool fail) {
    std::lock_guard g(m_);
    throw_ = fail;
  }

  bool typing_open() const {
    std::lock_guard g(m_);
    return typing_open_;
  }
  bool typing_outcome_cleared() const {
    std::lock_guard g(m_);
    return typing_outcome_cleared_;
  }
  std::vector<std::string> journal() const {
    std::lock_guard g(m_);
    return journal_;
  }
  std::vector<Notification> notifications() const {
    std::lock_guard g(m_);
    return notifications_;
  }

 private:
  void maybe_throw() const {
    if (throw_) throw std::runtime_error("window layer failed");
  }

  mutable std::mutex m_;
  bool typing_open_;
  bool typing_outcome_cleared_ = false;
  bool throw_ = false;
  std::vector<std::string> journal_;
  std::vector<Notification> notifications_;
};

}  // namespace twk::testing
