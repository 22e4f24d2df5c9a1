#include "capture/text_detection.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "base/strings.h"
#include "base/utf8.h"
#include "capture/input_focus.h"
#include "capture/message_timeouts.h"
#include "core/commands/command_table.h"
#include "platform/channel.h"

namespace twk::capture {
namespace {

using platform::AutomationElement;
using platform::ElementPtr;
namespace uia = platform::uia;
using namespace std::chrono_literals;

constexpr const char* kTreeWalkerSwitch = "TARNWICK_UIA_TREE_WALKER";
// The web engine builds its accessibility tree only when asked; give it a
// moment after the request.
constexpr auto kAccessibilityWakeUpPause = 50ms;
constexpr std::size_t kWalkElementLimit = 50;
constexpr int kWalkDepthLimit = 5;

// Decoded with replacement; nullopt when blank after trimming.
std::optional<std::string> non_blank(const std::optional<std::u16string>& units) {
  if (!units) return std::nullopt;
  std::string text = utf8::from_utf16(*units);
  if (trim(text).empty()) return std::nullopt;
  return text;
}

// Selection, caret paragraph (text pattern 2 only) and document, in order.
std::optional<TextContext> read_text_pattern(AutomationElement& e, std::int32_t pattern) {
  if (!e.has_pattern(pattern)) return std::nullopt;
  if (TextContext sel = uia_selection_text(e, pattern); sel.found()) return sel;
  if (pattern == uia::kTextPattern2) {
    if (auto para = non_blank(e.caret_paragraph_text())) return TextContext::cursor_context(std::move(*para));
  }
  if (TextContext doc = uia_document_text(e, pattern); doc.found()) return doc;
  return std::nullopt;
}

std::optional<TextContext> read_value(AutomationElement& e) {
  if (!e.has_pattern(uia::kValuePattern)) return std::nullopt;
  if (auto value = non_blank(e.value())) return TextContext::full_field(std::move(*value));
  return std::nullopt;
}

bool is_container_type(std::optional<std::int32_t> type) {
  return type && (*type == uia::kCustom || *type == uia::kGroup || *type == uia::kWindow || *type == uia::kPane);
}

// Asks a web engine in front for its accessibility tree.
void wake_up_accessibility(const CaptureServices& s) {
  auto& windows = s.desktop.windows;
  const WindowHandle fg = windows.foreground_window();
  if (fg == platform::kNoWindow) return;
  const WindowHandle widget = windows.find_child_window(fg, platform::kNoWindow, kRenderWidgetClass, std::nullopt);
  if (widget == platform::kNoWindow) return;
  windows.send_message_timeout(widget, platform::WindowMessage{platform::wm::kGetObject, 0, platform::kObjIdClient},
                               kGetObjectTimeout);
  s.clock.sleep_for(kAccessibilityWakeUpPause);
}

// The body of the detection thread.
void uia_text_detect_thread(const CaptureServices& s, const std::shared_ptr<platform::Channel<TextContext>>& channel) {
  channel->send(detect_focused_text_uia(s));  // no receiver any more: dropped
}

}  // namespace

TextContext uia_document_text(AutomationElement& element, std::int32_t pattern) {
  if (auto text = non_blank(element.document_text(pattern))) return TextContext::full_field(std::move(*text));
  return TextContext::no_field();
}

TextContext uia_selection_text(AutomationElement& element, std::int32_t pattern) {
  if (auto text = non_blank(element.first_selection_text(pattern))) return TextContext::selection(std::move(*text));
  return TextContext::no_field();
}

std::optional<TextContext> uia_walk_focused(platform::AutomationClient& client, const ElementPtr& focused) {
  auto walker = client.create_tree_walker();
  if (!walker) return std::nullopt;
  ElementPtr first = walker->first_child(focused);
  if (!first) return std::nullopt;
  std::vector<std::pair<ElementPtr, int>> stack{{first, 1}};
  std::size_t examined = 0;
  while (!stack.empty()) {
    auto [element, depth] = std::move(stack.back());
    stack.pop_back();
    if (++examined > kWalkElementLimit) return std::nullopt;
    if (auto found = read_value(*element)) return found;
    if (auto found = read_text_pattern(*element, uia::kTextPattern2)) return found;
    if (auto found = read_text_pattern(*element, uia::kTextPattern)) return found;
    // The sibling goes on the stack last, so it is examined before the
    // children of this element.
    if (depth < kWalkDepthLimit) {
      if (ElementPtr child = walker->first_child(element)) stack.emplace_back(std::move(child), depth + 1);
    }
    if (ElementPtr sibling = walker->next_sibling(element)) stack.emplace_back(std::move(sibling), depth);
  }
  return std::nullopt;
}

bool uia_tree_walker_enabled() {
  const char* raw = std::getenv(kTreeWalkerSwitch);
  if (raw == nullptr || !utf8::valid(raw)) return false;
  const std::string value = ascii_lower(trim(raw));
  return value == "1" || value == "true" || value == "yes";
}

TextContext detect_focused_text_uia(const CaptureServices& s) {
  platform::Automation& automation = s.desktop.automation;
  const platform::AutomationApartment apartment(automation);
  if (!apartment.entered()) return TextContext::no_field();
  wake_up_accessibility(s);
  auto client = automation.create_client();
  if (!client) return TextContext::no_field();
  ElementPtr focused = client->focused_element();
  if (!focused) return TextContext::no_field();
  const auto type = focused->control_type();
  if (auto found = read_text_pattern(*focused, uia::kTextPattern2)) return *found;
  if (auto found = read_text_pattern(*focused, uia::kTextPattern)) return *found;
  if (auto found = read_value(*focused)) return *found;
  // Containers are not searched: their subtrees hold unrelated labels.
  if (uia_tree_walker_enabled() && !is_container_type(type)) {
    if (auto found = uia_walk_focused(*client, focused)) return *found;
  }
  return TextContext::no_field();
}

TextContext detect_text_with_timeout(const CaptureServices& s, const UiaDetector&, std::chrono::milliseconds limit) {
  auto channel = std::make_shared<platform::Channel<TextContext>>(s.clock);
  const bool started =
      s.threads.spawn("uia-text-detect", [services = s, channel] { uia_text_detect_thread(services, channel); });
  if (!started) return TextContext::no_field();
  std::optional<TextContext> answer = channel->recv_for(limit);
  channel->close();
  return answer.value_or(TextContext::no_field());
}

OrderedJson detect_text(const CaptureServices& s) {
  TextContext context;
  {
    // Held through the detection, as the capture flows do; the detection
    // thread never takes it.
    auto state = s.state.lock();
    if (state->uia_detection_enabled) context = detect_text_with_timeout(s, UiaDetector{}, kDetectionLimit);
  }
  return text_context_json(context);
}

void register_capture_commands(core::commands::CommandTable& table, const CaptureServices& services) {
  table.add("detect_text", core::commands::CommandKind::kBlocking, {}, [services] { return detect_text(services); });
}

}  // namespace twk::capture
