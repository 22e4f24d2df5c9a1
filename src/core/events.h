// Events from the back end to the pages. The host implements the sink; an
// emit never calls a handler synchronously, so it is safe under any lock but
// the policy is still: read under the AppState lock, unlock, then emit.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace twk::core {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // To every window.
  virtual void emit(std::string_view event, const OrderedJson& payload) = 0;
  // To the page of the one window with this label (nothing when it has none).
  virtual void emit_to(std::string_view label, std::string_view event, const OrderedJson& payload) = 0;
};

// Records every emit in order (tests).
class RecordingEventSink final : public EventSink {
 public:
  struct Emitted {
    std::optional<std::string> label;  // nullopt: to every window
    std::string event;
    OrderedJson payload;
  };

  void emit(std::string_view event, const OrderedJson& payload) override {
    std::lock_guard g(m_);
    emitted_.push_back({std::nullopt, std::string(event), payload});
  }
  void emit_to(std::string_view label, std::string_view event, const OrderedJson& payload) override {
    std::lock_guard g(m_);
    emitted_.push_back({std::string(label), std::string(event), payload});
  }
  std::vector<Emitted> emitted() const {
    std::lock_guard g(m_);
    return emitted_;
  }
  std::vector<Emitted> named(std::string_view event) const {
    std::lock_guard g(m_);
    std::vector<Emitted> out;
    for (const auto& e : emitted_) {
      if (e.event == event) out.push_back(e);
    }
    return out;
  }
  void clear() {
    std::lock_guard g(m_);
    emitted_.clear();
  }

 private:
  mutable std::mutex m_;
  std::vector<Emitted> emitted_;
};

}  // namespace twk::core
