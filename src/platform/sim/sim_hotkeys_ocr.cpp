// Global hotkeys and text recognition of the simulated desktop.
#include <algorithm>
#include <cstdio>

#include "platform/sim/sim_model.h"

namespace twk::platform::sim {
namespace {

class SimHotkeys final : public GlobalHotkeys {
 public:
  explicit SimHotkeys(SimModel& m) : m_(m) {}

  Status register_hotkey(const Hotkey& hotkey, Handler handler) override {
    auto lk = m_.lock();
    const std::string name = hotkey_text(hotkey);
    const FaultHit hit = m_.take_fault_locked(SimOp::kHotkeyRegister);
    const bool allowed = m_.endure_locked(lk, hit);
    // Checked after the delay: a slow registration races with others.
    const bool mine =
        std::any_of(m_.hotkeys.begin(), m_.hotkeys.end(), [&](const auto& e) { return e.first == hotkey; });
    const bool foreign =
        std::find(m_.foreign_hotkeys.begin(), m_.foreign_hotkeys.end(), hotkey) != m_.foreign_hotkeys.end();
    if (mine) {
      m_.log_locked(JournalKind::kHotkey, "hotkey register " + name + " refused");
      return fail("Hotkey " + name + " is already in use by this application.");
    }
    if (!allowed || foreign) {
      m_.log_locked(JournalKind::kHotkey, "hotkey register " + name + " refused");
      return fail("Could not register hotkey " + name + ": it is already in use by another application.");
    }
    m_.hotkeys.emplace_back(hotkey, std::move(handler));
    m_.log_locked(JournalKind::kHotkey, "hotkey register " + name);
    return {};
  }

  Status register_holding_hotkey(const Hotkey& hotkey, Handler handler) override {
    auto done = register_hotkey(hotkey, std::move(handler));
    if (done) {
      auto lk = m_.lock();
      m_.holding_hotkeys.push_back(hotkey);
    }
    return done;
  }

  std::optional<std::vector<HeldKey>> take_held_keys() override { return take(false); }

  void end_key_hold(HeldKeysThen then) override { then(take(true)); }

  void unregister_hotkey(const Hotkey& hotkey) override {
    auto lk = m_.lock();
    std::erase(m_.holding_hotkeys, hotkey);
    auto& list = m_.hotkeys;
    const auto before = list.size();
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& e) { return e.first == hotkey; }), list.end());
    if (list.size() != before) m_.log_locked(JournalKind::kHotkey, "hotkey unregister " + hotkey_text(hotkey));
  }

  void unregister_all() override {
    auto lk = m_.lock();
    m_.hotkeys.clear();
    m_.holding_hotkeys.clear();
    m_.log_locked(JournalKind::kHotkey, "hotkey unregister all");
  }

  bool is_registered(const Hotkey& hotkey) override {
    auto lk = m_.lock();
    return std::any_of(m_.hotkeys.begin(), m_.hotkeys.end(), [&](const auto& e) { return e.first == hotkey; });
  }

 private:
  // The keys held so far; with `end` the hold ends.
  std::optional<std::vector<HeldKey>> take(bool end) {
    auto lk = m_.lock();
    m_.expire_key_hold_locked();
    auto keys = m_.key_hold.take(m_.clock.now(), end);
    if (keys) {
      m_.log_locked(JournalKind::kHotkey,
                    "held keys taken: " + std::to_string(keys->size()) + (end ? ", hold ended" : ""));
    }
    return keys;
  }

  SimModel& m_;
};

class SimOcr final : public TextRecognition {
 public:
  explicit SimOcr(SimModel& m) : m_(m) {}

  OcrOutcome recognize_bgra(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height) override {
    auto lk = m_.lock();
    m_.ocr_inputs.push_back({std::vector<std::uint8_t>(bgra.begin(), bgra.end()), width, height});
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::pair<SimOp, OcrStep> steps[] = {{SimOp::kOcrBuffer, OcrStep::kBuffer},
                                               {SimOp::kOcrBitmap, OcrStep::kBitmap},
                                               {SimOp::kOcrEngine, OcrStep::kEngine},
                                               {SimOp::kOcrRecognize, OcrStep::kRecognize},
                                               {SimOp::kOcrResultText, OcrStep::kResultText}};
    OcrOutcome out;
    for (const auto& [op, step] : steps) {
      const FaultHit hit = m_.take_fault_locked(op);
      if (!m_.endure_locked(lk, hit)) {
        char msg[32];
        std::snprintf(msg, sizeof msg, "error 0x%08X", hit.code);
        out.failed_at = step;
        out.error = msg;
        m_.log_locked(JournalKind::kScreen, "ocr recognize " + size + " failed: " + msg);
        return out;
      }
    }
    out.text = m_.ocr_text;
    m_.log_locked(JournalKind::kScreen, "ocr recognize " + size + " -> " + quoted(out.text));
    return out;
  }

 private:
  SimModel& m_;
};

}  // namespace

std::unique_ptr<GlobalHotkeys> make_sim_hotkeys(SimModel& model) { return std::make_unique<SimHotkeys>(model); }
std::unique_ptr<TextRecognition> make_sim_ocr(SimModel& model) { return std::make_unique<SimOcr>(model); }

}  // namespace twk::platform::sim
