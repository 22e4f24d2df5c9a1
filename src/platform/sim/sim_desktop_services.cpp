// The simulated desktop's services as a test script reaches them: faults,
// the clipboard, keys and hooks, the screen, global hotkeys, text
// recognition, the registry and the journal of what the program did.
#include <algorithm>
#include <cstdio>

#include "base/utf8.h"
#include "platform/event_loop.h"
#include "platform/sim/fake_clock.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_model.h"

namespace twk::platform::sim {

// --- faults ---

void SimDesktop::inject(SimOp op, const Fault& fault) {
  auto lk = model_->lock();
  model_->faults[op] = fault;
  model_->call_counts[op] = 0;
}

void SimDesktop::clear_fault(SimOp op) {
  auto lk = model_->lock();
  model_->faults.erase(op);
}

std::size_t SimDesktop::calls(SimOp op) const {
  auto lk = model_->lock();
  auto it = model_->call_counts.find(op);
  return it == model_->call_counts.end() ? 0 : it->second;
}

void SimDesktop::release_hangs() {
  std::lock_guard g(model_->m);
  ++model_->hang_generation;
  model_->cond.notify_all();
}

// --- clipboard ---

std::optional<std::string> SimDesktop::clipboard_text() const {
  auto lk = model_->lock();
  if (!model_->clip_text) return std::nullopt;
  return utf8::from_utf16(*model_->clip_text);
}

std::optional<std::string> SimDesktop::clipboard_format(std::string_view name) const {
  auto lk = model_->lock();
  return model_->block_locked(name);
}

std::optional<ClipboardImage> SimDesktop::clipboard_image() const {
  auto lk = model_->lock();
  return model_->clip_image;
}

void SimDesktop::set_clipboard_text(std::string_view text) {
  auto lk = model_->lock();
  model_->clip_set_text_locked(utf8::to_utf16(text));
}

void SimDesktop::set_clipboard_takers_known(bool known) {
  auto lk = model_->lock();
  model_->clip_takers_known = known;
}

void SimDesktop::set_clipboard_html(std::string_view fragment, std::string_view alt_text) {
  auto lk = model_->lock();
  model_->clip_set_html_locked(fragment, utf8::to_utf16(alt_text));
}

void SimDesktop::set_clipboard_rtf(std::string_view rtf, std::string_view alt_text) {
  auto lk = model_->lock();
  model_->clip_set_text_locked(utf8::to_utf16(alt_text));
  model_->clip_blocks[model_->format_id_locked(kRtfFormatName)] = std::string(rtf);
}

void SimDesktop::set_clipboard_image(const ClipboardImage& image) {
  auto lk = model_->lock();
  model_->clip_clear_locked();
  model_->clip_image = image;
}

void SimDesktop::empty_clipboard() {
  auto lk = model_->lock();
  model_->clip_clear_locked();
}

void SimDesktop::set_block_slack(std::string_view format_name, std::size_t bytes) {
  auto lk = model_->lock();
  const std::uint32_t id = format_name.empty() ? clip_format::kUnicodeText : model_->format_id_locked(format_name);
  model_->clip_slack[id] = bytes;
  model_->announce_locked(SimModel::Watched::kClipboard);  // reads answer differently now
}

void SimDesktop::set_short_image_read(bool short_read) {
  auto lk = model_->lock();
  model_->clip_short_image = short_read;
  model_->announce_locked(SimModel::Watched::kClipboard);
}

ClipboardSnapshot SimDesktop::clipboard_snapshot() const {
  auto lk = model_->lock();
  return ClipboardSnapshot{model_->clip_text, model_->clip_image, [&] {
                             std::map<std::uint32_t, std::vector<std::uint8_t>> out;
                             for (const auto& [id, bytes] : model_->clip_blocks)
                               out[id].assign(bytes.begin(), bytes.end());
                             return out;
                           }()};
}

void SimDesktop::clipboard_restore(const ClipboardSnapshot& snapshot) {
  auto lk = model_->lock();
  model_->clip_text = snapshot.text;
  model_->clip_image = snapshot.image;
  model_->clip_blocks.clear();
  for (const auto& [id, bytes] : snapshot.blocks) model_->clip_blocks[id].assign(bytes.begin(), bytes.end());
  ++model_->clip_sequence;
  model_->announce_locked(SimModel::Watched::kClipboard);
}

std::uint32_t SimDesktop::clipboard_sequence() const {
  auto lk = model_->lock();
  return model_->clip_sequence;
}

std::size_t SimDesktop::clipboard_opens() const {
  auto lk = model_->lock();
  return model_->clip_opens;
}

std::size_t SimDesktop::clipboard_closes() const {
  auto lk = model_->lock();
  return model_->clip_closes;
}

// --- keys and hooks ---

bool SimDesktop::key_down(std::uint32_t vk) const {
  auto lk = model_->lock();
  return model_->key_down_locked(vk);
}

std::size_t SimDesktop::hook_pass_through_count() const {
  auto lk = model_->lock();
  return model_->hook_pass_through;
}

std::size_t SimDesktop::installed_keyboard_hooks() const {
  auto lk = model_->lock();
  std::size_t n = 0;
  for (const HookThread& h : model_->hook_threads) n += h.keyboard ? 1 : 0;
  return n;
}

// --- screen ---

void SimDesktop::set_monitors(std::vector<MonitorInfo> monitors) {
  auto lk = model_->lock();
  model_->monitors = std::move(monitors);
}

void SimDesktop::set_cursor(Point p) {
  auto lk = model_->lock();
  model_->cursor = p;
}

void SimDesktop::paint(const Rect& area, std::uint32_t bgra) {
  auto lk = model_->lock();
  model_->paints.push_back({area, bgra, nullptr});
}

void SimDesktop::paint_picture(const Rect& area, std::vector<std::uint32_t> bgra) {
  const auto count = static_cast<std::uint64_t>(area.width()) * static_cast<std::uint64_t>(area.height());
  if (area.empty() || bgra.size() != count) return;
  auto lk = model_->lock();
  model_->paints.push_back({area, 0, std::make_shared<const std::vector<std::uint32_t>>(std::move(bgra))});
}

std::uint32_t SimDesktop::pattern_pixel(std::int32_t x, std::int32_t y) {
  const auto ux = static_cast<std::uint32_t>(x);
  const auto uy = static_cast<std::uint32_t>(y);
  const std::uint32_t blue = ux & 0xFF;
  const std::uint32_t green = uy & 0xFF;
  const std::uint32_t red = ((ux >> 8) & 0x0F) | (((uy >> 8) & 0x0F) << 4);
  return blue | (green << 8) | (red << 16) | (0xFFu << 24);
}

// --- global hotkeys ---

void SimDesktop::hold_hotkey_elsewhere(const Hotkey& hotkey) {
  auto lk = model_->lock();
  model_->foreign_hotkeys.push_back(hotkey);
}

void SimDesktop::set_hotkey_loop(EventLoop& loop) {
  auto lk = model_->lock();
  model_->hotkey_loop = &loop;
}

bool SimDesktop::press_hotkey(const Hotkey& hotkey, HotkeyState state) {
  GlobalHotkeys::Handler handler;
  EventLoop* loop = nullptr;
  {
    auto lk = model_->lock();
    for (const auto& [h, fn] : model_->hotkeys) {
      if (h == hotkey) handler = fn;
    }
    const auto& holding = model_->holding_hotkeys;
    if (handler && state == HotkeyState::kPressed &&
        std::find(holding.begin(), holding.end(), hotkey) != holding.end()) {
      model_->key_hold.begin(model_->clock.now());
    }
    model_->log_locked(JournalKind::kUser, "user hotkey " + hotkey_text(hotkey) +
                                               (state == HotkeyState::kPressed ? " pressed" : " released") +
                                               (handler ? "" : " (not registered)"));
    loop = model_->hotkey_loop;
  }
  if (!handler) return false;
  if (!loop) throw std::logic_error("simulated desktop: set_hotkey_loop before pressing hotkeys");
  loop->post([handler, state] { handler(state); });
  return true;
}

std::vector<Hotkey> SimDesktop::registered_hotkeys() const {
  auto lk = model_->lock();
  std::vector<Hotkey> out;
  for (const auto& [h, fn] : model_->hotkeys) out.push_back(h);
  return out;
}

// --- text recognition ---

void SimDesktop::set_ocr_text(std::string text) {
  auto lk = model_->lock();
  model_->ocr_text = std::move(text);
}

std::vector<SimDesktop::OcrInput> SimDesktop::ocr_inputs() const {
  auto lk = model_->lock();
  return model_->ocr_inputs;
}

// --- registry ---

std::optional<RegValue> SimDesktop::registry_value(RegHive hive, std::u16string_view key,
                                                   std::u16string_view name) const {
  auto lk = model_->lock();
  auto it = model_->registry.find(RegKey{hive, ascii_lower16(key), ascii_lower16(name)});
  if (it == model_->registry.end()) return std::nullopt;
  return it->second;
}

void SimDesktop::deny_registry_key(RegHive hive, std::u16string_view key) {
  auto lk = model_->lock();
  model_->denied_keys.insert({hive, ascii_lower16(key)});
}

std::size_t SimDesktop::registry_writes() const {
  auto lk = model_->lock();
  return model_->registry_writes;
}

// --- journal ---

SimJournal& SimDesktop::journal() { return model_->journal; }

void SimDesktop::journal_sleeps(FakeClock& clock) {
  {
    auto lk = model_->lock();
    model_->sleep_clock = &clock;
  }
  clock.set_sleep_observer([m = model_.get()](Nanos d) {
    auto lk = m->lock();
    const auto ms = std::chrono::duration_cast<Millis>(d).count();
    m->log_locked(JournalKind::kSleep, "sleep " + std::to_string(ms) + "ms");
  });
}

void SimDesktop::note(const std::string& text) {
  auto lk = model_->lock();
  model_->log_locked(JournalKind::kNote, "note " + text);
}

Nanos SimDesktop::elapsed() const {
  auto lk = model_->lock();
  return model_->offset_locked();
}

}  // namespace twk::platform::sim
