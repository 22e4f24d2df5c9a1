// The keyboard and mouse hook feed of the simulated desktop. Records wait in
// a queue per installing thread and reach the procedures only inside that
// thread's message loop, never inside the call that caused them.
#include <algorithm>

#include "platform/sim/sim_model.h"

namespace twk::platform::sim {

void SimModel::feed_hooks_locked(const std::variant<KeyboardRecord, MouseRecord>& record) {
  const bool keyboard = std::holds_alternative<KeyboardRecord>(record);
  bool queued = false;
  for (HookThread& h : hook_threads) {
    if ((keyboard && h.keyboard) || (!keyboard && h.mouse)) {
      h.queue.push_back(record);
      queued = true;
    }
  }
  if (queued) cond.notify_all();
}

namespace {

class SimHooks final : public InputHooks {
 public:
  explicit SimHooks(SimModel& m) : m_(m) {}

  std::uint32_t install_keyboard(KeyboardProc proc) override {
    return install(SimOp::kHookKeyboard, "keyboard", [&](HookThread& h) { h.keyboard = std::move(proc); });
  }

  std::uint32_t install_mouse(MouseProc proc) override {
    return install(SimOp::kHookMouse, "mouse", [&](HookThread& h) { h.mouse = std::move(proc); });
  }

  void uninstall() override {
    auto lk = m_.lock();
    const auto id = std::this_thread::get_id();
    auto it = std::find_if(m_.hook_threads.begin(), m_.hook_threads.end(),
                           [&](const HookThread& h) { return h.thread == id; });
    if (it == m_.hook_threads.end()) return;
    m_.hook_threads.erase(it);
    m_.log_locked(JournalKind::kHook, "hook uninstalled");
  }

  void run_message_loop() override {
    auto lk = m_.lock();
    const auto id = std::this_thread::get_id();
    auto mine = [&]() -> HookThread* {
      for (HookThread& h : m_.hook_threads) {
        if (h.thread == id) return &h;
      }
      return nullptr;
    };
    while (true) {
      if (m_.quit_pending) {
        m_.quit_pending = false;
        return;
      }
      HookThread* h = mine();
      if (h && !h->queue.empty()) {
        auto record = h->queue.front();
        h->queue.pop_front();
        auto keyboard = h->keyboard;
        auto mouse = h->mouse;
        lk.unlock();
        if (const auto* k = std::get_if<KeyboardRecord>(&record)) {
          if (keyboard) keyboard(*k);
        } else if (mouse) {
          mouse(std::get<MouseRecord>(record));
        }
        lk.lock();
        ++m_.hook_pass_through;  // the record always goes on to the next hook
        m_.pump_locked();
        continue;
      }
      const std::uint64_t gen = m_.timer_generation;
      auto ready = [&] {
        HookThread* t = mine();
        return m_.quit_pending || m_.timer_generation != gen || (t && !t->queue.empty());
      };
      if (const auto due = m_.next_due_locked()) {
        m_.cond.wait_until(lk, *due, ready);
      } else {
        m_.cond.wait(lk, ready);
      }
      m_.pump_locked();
    }
  }

  void quit_message_loop() override {
    std::lock_guard g(m_.m);
    m_.quit_pending = true;
    m_.cond.notify_all();
  }

  std::optional<std::uint64_t> person_presses() override {
    std::lock_guard g(m_.m);
    return m_.user_presses;
  }

 private:
  template <class Set>
  std::uint32_t install(SimOp op, const char* what, Set set) {
    auto lk = m_.lock();
    const FaultHit hit = m_.take_fault_locked(op);
    if (!m_.endure_locked(lk, hit)) {
      const std::uint32_t code = hit.code != 0 ? hit.code : 1;
      m_.log_locked(JournalKind::kHook, std::string("hook ") + what + " failed " + std::to_string(code));
      return code;
    }
    const auto id = std::this_thread::get_id();
    auto it = std::find_if(m_.hook_threads.begin(), m_.hook_threads.end(),
                           [&](const HookThread& h) { return h.thread == id; });
    if (it == m_.hook_threads.end()) {
      m_.hook_threads.push_back(HookThread{id, {}, {}, {}});
      it = std::prev(m_.hook_threads.end());
    }
    set(*it);
    m_.log_locked(JournalKind::kHook, std::string("hook ") + what + " installed");
    return 0;
  }

  SimModel& m_;
};

}  // namespace

std::unique_ptr<InputHooks> make_sim_hooks(SimModel& model) { return std::make_unique<SimHooks>(model); }

}  // namespace twk::platform::sim
