#include "capture/context_commands.h"

#include <utility>
#include <vector>

#include "base/strings.h"
#include "capture/input_focus.h"
#include "capture/quick_capture.h"
#include "capture/text_detection.h"
#include "core/commands/command_table.h"

namespace twk::capture {

namespace {

std::string quoted_label(std::string_view words, std::string_view preview) {
  std::string label(words);
  label += ": \"";
  label += preview;
  label += '"';
  return label;
}

OrderedJson page_action_json(const SuggestedAction& action) {
  // Keys in lexicographic order, like the reply around them.
  OrderedJson out = OrderedJson::object();
  out["category"] = "Suggested";
  out["description"] = action.description;
  out["icon"] = action.icon;
  out["id"] = action.id;
  out["label"] = action.name;
  out["shortcut"] = "";
  return out;
}

// Keys in this order: id, name, description, icon, mode.
OrderedJson suggested_action_json(const SuggestedAction& a) {
  OrderedJson o = OrderedJson::object();
  o["id"] = a.id;
  o["name"] = a.name;
  o["description"] = a.description;
  o["icon"] = a.icon;
  o["mode"] = a.mode;
  return o;
}

}  // namespace

OfferedText collect_offered_text(const CaptureServices& s) {
  TextContext probe;
  {
    // Held through the detection, as the capture flows do; the detection
    // thread never takes it.
    auto state = s.state.lock();
    if (state->uia_detection_enabled) probe = detect_text_with_timeout(s, UiaDetector{}, kDetectionLimit);
  }
  OfferedText out;
  if (probe.found()) {
    const std::string_view trimmed = trim(probe.text);
    if (!trimmed.empty()) {
      const bool selection = probe.kind == TextContext::Kind::kSelection;
      const std::string preview = truncate_detected_text(probe).value_or(truncate_for_context(trimmed));
      out.text = std::string(trimmed);
      out.label = quoted_label(selection ? "Selected" : "In field", preview);
      out.is_selection = selection;
      out.from_uia = true;
      return out;
    }
  }
  if (auto clip = s.desktop.clipboard.read_text(); clip.ok()) {
    const std::string_view trimmed = trim(clip.value());
    if (!trimmed.empty()) {
      out.text = std::string(trimmed);
      out.label = quoted_label("From clipboard", truncate_for_context(out.text));
    }
  }
  return out;
}

OrderedJson get_app_context(const CaptureServices& s) {
  core::AppContext context;
  OfferedText offered;
  s.state.with([&](core::AppState& st) {
    if (st.app_context) context = *st.app_context;
    offered.text = st.context_text;
    offered.is_selection = st.context_is_selection;
    offered.label = st.context_label;
  });
  if (trim(offered.text).empty()) {
    OfferedText collected = collect_offered_text(s);
    if (!collected.text.empty()) {
      capture_context_selection(s, collected.text, collected.is_selection, collected.label);
      offered = std::move(collected);
    }
  }
  OrderedJson actions = OrderedJson::array();
  for (const SuggestedAction& a : suggested_actions_for_app(context.category)) actions.push_back(page_action_json(a));
  OrderedJson out = OrderedJson::object();
  out["actions"] = std::move(actions);
  out["app_category"] = app_category_name(context.category);
  out["app_name"] = context.app;
  out["detected_text"] = offered.text;
  out["has_selection"] = offered.is_selection;
  out["text_preview"] = offered.label;
  return out;
}

OrderedJson get_context_actions(const CaptureServices& s) {
  const AppCategory category =
      s.state.with([](core::AppState& st) { return st.app_context ? st.app_context->category : AppCategory::kOther; });
  OrderedJson out = OrderedJson::array();
  for (const SuggestedAction& a : suggested_actions_for_app(category)) out.push_back(suggested_action_json(a));
  return out;
}

OrderedJson detect_code_context(std::string_view text) {
  const bool is_code = looks_like_code(text);
  OrderedJson out = OrderedJson::object();
  out["is_code"] = is_code;
  out["language"] = is_code ? detect_code_language(text) : std::string_view("Unknown");
  return out;
}

void register_context_commands(core::commands::CommandTable& table, const CaptureServices& services) {
  using core::commands::CommandKind;
  table.add("get_app_context", CommandKind::kBlocking, {}, [services] { return get_app_context(services); });
  table.add("get_context_actions", CommandKind::kSync, {}, [services] { return get_context_actions(services); });
  table.add("detect_code_context", CommandKind::kSync, {"text"},
            [](const std::string& text) { return detect_code_context(text); });
}

}  // namespace twk::capture
