#include "workflows/run_state.h"

#include <limits>
#include <utility>

namespace twk::workflows {

std::uint64_t begin_workflow_run(core::SharedState& state) {
  return state.with([](core::AppState& s) {
    if (s.workflow_run_generation != std::numeric_limits<std::uint64_t>::max()) ++s.workflow_run_generation;
    s.workflow_cancel_requested = false;
    return s.workflow_run_generation;
  });
}

bool workflow_run_cancelled(core::SharedState& state, std::uint64_t run_id) {
  return state.with(
      [run_id](const core::AppState& s) { return s.workflow_cancel_requested && s.workflow_run_generation == run_id; });
}

void cancel_workflow(core::SharedState& state, core::EventSink& events) {
  state.with([](core::AppState& s) { s.workflow_cancel_requested = true; });
  events.emit("workflow-cancelled", OrderedJson::object());
}

void update_credits(core::SharedState& state, core::EventSink& events, std::int32_t credits) {
  state.with([credits](core::AppState& s) { s.credits_remaining = static_cast<std::uint32_t>(credits); });
  OrderedJson payload = OrderedJson::object();
  payload["credits"] = credits;
  events.emit("credits-update", payload);
}

void emit_workflow_step_complete(core::EventSink& events, std::uint64_t run_id,
                                 const core::WorkflowStepResult& result) {
  OrderedJson payload = OrderedJson::object();
  payload["run_id"] = run_id;
  payload["label"] = result.label;
  payload["text"] = result.text;
  payload["step_index"] = result.step_index;
  events.emit("workflow-step-complete", payload);
}

ResultsReadySlot::Receiver ResultsReadySlot::arm(platform::Clock& clock) {
  auto sender = std::make_unique<platform::Promise<bool>>(clock);
  Receiver receiver{sender->future(), 0};
  std::unique_ptr<platform::Promise<bool>> dropped;
  {
    std::lock_guard g(m_);
    receiver.token = ++token_;
    dropped = std::exchange(sender_, std::move(sender));
    run_events_ = OrderedJson::array();
  }
  // Dropped outside the lock: its waiter wakes to a closed channel.
  dropped.reset();
  return receiver;
}

void ResultsReadySlot::signal_ready() {
  std::unique_ptr<platform::Promise<bool>> sender;
  {
    std::lock_guard g(m_);
    sender = std::move(sender_);
  }
  if (sender) sender->set(true);
}

void ResultsReadySlot::clear(const Receiver& receiver) {
  std::unique_ptr<platform::Promise<bool>> dropped;
  {
    std::lock_guard g(m_);
    if (token_ == receiver.token) dropped = std::move(sender_);
  }
}

bool ResultsReadySlot::armed() const {
  std::lock_guard g(m_);
  return sender_ != nullptr;
}

void ResultsReadySlot::record(std::string_view event, const OrderedJson& payload) {
  if (!event.starts_with("workflow-")) return;
  if (event == "workflow-step-complete") {
    auto id = payload.find("run_id");
    if (id != payload.end() && id->is_number_integer() && id->get<std::int64_t>() == 0) return;
  }
  OrderedJson entry = OrderedJson::object();
  entry["event"] = std::string(event);
  entry["payload"] = payload;
  std::lock_guard g(m_);
  if (event == "workflow-started") run_events_ = OrderedJson::array();
  run_events_.push_back(std::move(entry));
}

OrderedJson ResultsReadySlot::run_so_far() const {
  std::lock_guard g(m_);
  return run_events_;
}

Readiness wait_for_results_page(ResultsReadySlot::Receiver& receiver, platform::Nanos limit) {
  if (!receiver.signal.valid()) return Readiness::kClosed;
  auto got = receiver.signal.get_for(limit);
  if (!got) return Readiness::kTimedOut;
  return got->ok() ? Readiness::kReady : Readiness::kClosed;
}

}  // namespace twk::workflows
