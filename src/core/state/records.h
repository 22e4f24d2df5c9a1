// The plain records that AppState holds. Each belongs to the subsystem named
// beside it, which owns its behaviour and its JSON forms; they live here so
// that the shared state depends on no subsystem.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/args.h"
#include "platform/window_handle.h"

namespace twk::core {

using platform::WindowHandle;

// Result-window data (windows): the prompt, the answer and the action mode.
struct AiResultData {
  std::string prompt;
  std::string result;
  std::string mode;
  // The flow took the prompt out of the user's field (it removed the
  // selection, or erased what was typed): its old range holds other words
  // now, so Insert pastes at the caret and selects nothing.
  bool source_removed = false;
  // The back end's text of a stream that failed: a result window whose page
  // loads only after the failure shows it instead of waiting on its dots.
  std::string error{};
};

// The user's own-key provider (AI clients); the numbers are stable.
enum class Provider : std::uint8_t { kOpenAi = 0, kAnthropic = 1, kGemini = 2, kOpenRouter = 3, kCustom = 4 };

// The user's own-key settings as the own-key settings loader answers them
// (AI clients). The defaults are those of a missing byok.json, so a start
// without the loader wired in equals a start without the file.
struct ByokSettings {
  std::string api_key;
  std::optional<std::string> base_url;
  bool enabled = false;
  std::map<std::string, std::string> keys;  // provider id -> key
  std::string model = "gpt-5.4-mini";
  Provider provider = Provider::kOpenAi;
  bool operator==(const ByokSettings&) const = default;
};

// One user shortcut bound to an action mode (shortcuts).
struct ShortcutConfig {
  std::string id;
  std::string hotkey;
  std::string mode;
  std::optional<std::string> language;
};

// The built-in shortcut set (shortcuts); "" means unassigned.
struct BuiltinShortcuts {
  std::string palette;
  std::string actions = "Ctrl+Shift+A";
  std::string clipboard = "Ctrl+Shift+V";
  std::string voice = "Ctrl+Shift+M";
  std::string ocr = "Ctrl+Shift+O";
  std::string undo = "Ctrl+Shift+Z";
  std::string summarize = "Ctrl+Shift+G";
  std::string show_app = "Ctrl+Shift+Space";
  bool operator==(const BuiltinShortcuts&) const = default;
};

// Workflows (workflows).
enum class InputSource : std::uint8_t { kOriginalText = 0, kPreviousStep = 1, kCombined = 2 };

struct WorkflowStep {
  std::string mode;
  std::optional<std::string> custom_prompt;
  InputSource input_source = InputSource::kOriginalText;
  std::string output_label;
};

struct Workflow {
  std::string id;
  std::string name;
  std::string icon;
  std::string description;
  std::optional<std::string> hotkey;
  std::vector<WorkflowStep> steps;
};

struct WorkflowStepResult {
  std::string label;
  std::string text;
  std::uint64_t step_index = 0;
};

// Clipboard history (clipboard).
struct ClipboardItem {
  std::uint64_t id = 0;
  std::string text;
  std::uint64_t timestamp = 0;
  std::optional<std::string> source_app;
  bool pinned = false;
  std::string preview;
  std::string kind = "text";
  std::optional<std::string> image_path;
  std::optional<std::string> thumb;
  // The text and the preview lower-cased, made once with the entry so a
  // search does not lower-case every entry again; not part of the JSON form.
  std::string search_text;
  std::string search_preview;
};

struct ClipboardHistory {
  static constexpr std::size_t kMaxItems = 50;
  std::deque<ClipboardItem> items;
  std::uint64_t last_text_hash = 0;
  std::uint64_t last_image_hash = 0;
  std::size_t max_items = kMaxItems;
};

// A whole-screen capture for region text (clipboard/screen). The pixels are
// shared and never changed, so a reader can keep them past the state lock.
struct ScreenCapture {
  std::shared_ptr<const std::vector<std::uint8_t>> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// Capture and delivery (capture).
enum class AppCategory : std::uint8_t {
  kMessaging = 0,
  kEmail = 1,
  kIde = 2,
  kBrowser = 3,
  kSocial = 4,
  kDocument = 5,
  kTerminal = 6,
  kOther = 7,
};

struct AppContext {
  std::string app;
  std::string title;
  AppCategory category = AppCategory::kOther;
};

struct FocusedControl {
  std::string selected_text;
  std::u16string full_text;
  WindowHandle hwnd = platform::kNoWindow;
  std::uint32_t sel_start = 0;
  std::uint32_t sel_end = 0;
};

// Where an answer went in, for its undo: the window its paste key (or the
// in-place replace) reached, and what the desktop and the state counted just
// before, so that undo can tell whether the person did anything since.
struct PasteMark {
  WindowHandle window = platform::kNoWindow;  // none: the answer was never pasted
  // The person's key and button presses so far; none where the desktop
  // cannot count them.
  std::optional<std::uint64_t> presses;
  std::uint64_t foreground_switches = 0;  // AppState::foreground_switches then
};

struct UndoEntry {
  std::string replaced_text;
  std::string inserted_text;
  PasteMark pasted{};
};

struct PendingPaste {
  std::string text;
  std::string input_text;
  std::string mode;
  std::string source;  // "actions" or "palette"
};

}  // namespace twk::core

namespace twk::core::commands {

template <>
struct RecordTraits<core::ShortcutConfig> {
  static constexpr std::string_view name = "ShortcutConfig";
  // ["id", "hotkey", "mode"] without a language is read too.
  static constexpr std::size_t min_array_length = 3;
  static constexpr auto fields =
      std::make_tuple(field("id", &core::ShortcutConfig::id), field("hotkey", &core::ShortcutConfig::hotkey),
                      field("mode", &core::ShortcutConfig::mode), field("language", &core::ShortcutConfig::language));
};

template <>
struct RecordTraits<core::WorkflowStepResult> {
  static constexpr std::string_view name = "WorkflowStepResult";
  static constexpr auto fields =
      std::make_tuple(field("label", &core::WorkflowStepResult::label), field("text", &core::WorkflowStepResult::text),
                      field("step_index", &core::WorkflowStepResult::step_index));
};

template <>
struct RecordTraits<core::ClipboardItem> {
  static constexpr std::string_view name = "ClipboardItem";
  static constexpr auto fields = std::make_tuple(
      field("id", &core::ClipboardItem::id), field("text", &core::ClipboardItem::text),
      field("timestamp", &core::ClipboardItem::timestamp), field("source_app", &core::ClipboardItem::source_app),
      field("pinned", &core::ClipboardItem::pinned), field("preview", &core::ClipboardItem::preview),
      field("kind", &core::ClipboardItem::kind), field("image_path", &core::ClipboardItem::image_path),
      field("thumb", &core::ClipboardItem::thumb));
};

}  // namespace twk::core::commands
