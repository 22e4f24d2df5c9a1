#include "capture/input_focus.h"

#include <vector>

#include "base/strings.h"
#include "platform/keys.h"

namespace twk::capture {
namespace {

namespace vk = platform::vk;
using namespace std::chrono_literals;

constexpr auto kModifierPoll = 15ms;
constexpr auto kModifierWaitLimit = 2s;
constexpr auto kAfterModifiersReleased = 50ms;
constexpr auto kAfterVoiceTargetRestored = 200ms;
constexpr std::size_t kLabelLimitBytes = 80;
constexpr std::size_t kContextCutBytes = 78;
constexpr std::size_t kDetectedCutBytes = 77;

bool any_modifier_or_letter_down(const CaptureServices& s) {
  std::vector<std::uint32_t> asked{vk::kControl, vk::kShift, vk::kMenu, vk::kLWin, vk::kRWin};
  asked.insert(asked.end(), vk::kLetterKeys.begin(), vk::kLetterKeys.end());
  return !s.desktop.keyboard.keys_down(asked).empty();
}

// The trimmed text, or its characters that begin before `cut` bytes plus
// "..." when it is longer than the label limit. A character that starts
// before the cut stays whole.
std::string shorten(std::string_view text, std::size_t cut) {
  const std::string_view trimmed = trim(text);
  if (trimmed.size() <= kLabelLimitBytes) return std::string(trimmed);
  std::size_t end = 0;
  while (end < trimmed.size() && end < cut) {
    ++end;
    while (end < trimmed.size() && (static_cast<unsigned char>(trimmed[end]) & 0xC0) == 0x80) ++end;
  }
  return std::string(trimmed.substr(0, end)) + "...";
}

}  // namespace

bool window_exists(const CaptureServices& s, WindowHandle w) {
  return w != platform::kNoWindow && s.desktop.windows.is_window(w);
}

platform::KeyInput key_event(const CaptureServices& s, std::uint32_t vk, bool key_up) {
  platform::KeyInput e;
  e.vk = static_cast<std::uint16_t>(vk);
  e.scan = static_cast<std::uint16_t>(s.desktop.keyboard.map_vk_to_scan(vk));
  e.flags = key_up ? platform::key_flag::kKeyUp : 0;
  return e;
}

std::uint32_t send_keys(const CaptureServices& s, const std::vector<platform::KeyInput>& events) {
  if (events.empty()) return 0;
  return s.desktop.keyboard.send_input(events);
}

void send_key_press(const CaptureServices& s, std::uint32_t vk) {
  send_keys(s, {key_event(s, vk, false), key_event(s, vk, true)});
}

void release_held_modifiers(const CaptureServices& s) {
  std::vector<platform::KeyInput> releases;
  for (const std::uint32_t key : s.desktop.keyboard.keys_down(vk::kHeldModifierKeys))
    releases.push_back(key_event(s, key, true));
  send_keys(s, releases);
}

void send_ctrl_chord(const CaptureServices& s, std::uint16_t vk) {
  send_keys(s, {key_event(s, vk::kControl, false), key_event(s, vk, false), key_event(s, vk, true),
                key_event(s, vk::kControl, true)});
}

void wait_modifiers_released(const CaptureServices& s) {
  const platform::Instant start = s.clock.now();
  while (any_modifier_or_letter_down(s) && s.clock.now() - start <= kModifierWaitLimit) {
    s.clock.sleep_for(kModifierPoll);
  }
  s.clock.sleep_for(kAfterModifiersReleased);
}

void focus_window(const CaptureServices& s, WindowHandle window) {
  if (window_exists(s, window)) s.desktop.windows.set_foreground_window(window);
}

void refocus_source_window(const CaptureServices& s) {
  if (!is_own_process_window(s, s.desktop.windows.foreground_window())) return;
  const WindowHandle last = s.state.with([](core::AppState& st) { return st.last_foreground_window; });
  if (window_exists(s, last)) s.desktop.windows.set_foreground_window(last);
}

void restore_focus_to_source(const CaptureServices& s) { refocus_source_window(s); }

void restore_source_window(const CaptureServices& s) {
  const WindowHandle target = s.state.with([](core::AppState& st) { return st.voice_target_window; });
  if (target == platform::kNoWindow) return;
  if (s.desktop.windows.is_window(target)) s.desktop.windows.set_foreground_window(target);
  s.clock.sleep_for(kAfterVoiceTargetRestored);
}

bool is_own_process_window(const CaptureServices& s, WindowHandle window) {
  if (window == platform::kNoWindow) return false;
  if (s.window_by_label) {
    for (std::string_view label : kOwnWindowLabels) {
      if (s.window_by_label(label) == window) return true;
    }
  }
  return s.desktop.windows.window_thread_process_id(window).process_id == s.desktop.windows.current_process_id();
}

std::string truncate_for_context(std::string_view text) { return shorten(text, kContextCutBytes); }

std::optional<std::string> truncate_detected_text(const TextContext& context) {
  if (!context.found()) return std::nullopt;
  return shorten(context.text, kDetectedCutBytes);
}

ClipboardMonitorPause::ClipboardMonitorPause(core::SharedState& state) : state_(&state) {
  state.with([](core::AppState& st) { st.clipboard_monitor_paused = true; });
}

ClipboardMonitorPause::ClipboardMonitorPause(ClipboardMonitorPause&& other) noexcept : state_(other.state_) {
  other.state_ = nullptr;
}

ClipboardMonitorPause::~ClipboardMonitorPause() { release(); }

void ClipboardMonitorPause::release() {
  if (state_ == nullptr) return;
  resume_clipboard_monitor(*state_);
  state_ = nullptr;
}

ClipboardMonitorPause pause_clipboard_monitor(const CaptureServices& s) { return ClipboardMonitorPause(s.state); }

void resume_clipboard_monitor(core::SharedState& state) {
  state.with([](core::AppState& st) { st.clipboard_monitor_paused = false; });
}

}  // namespace twk::capture
