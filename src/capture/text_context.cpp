#include "capture/text_context.h"

namespace twk::capture {

std::string_view text_context_name(TextContext::Kind kind) {
  switch (kind) {
    case TextContext::Kind::kSelection:
      return "Selection";
    case TextContext::Kind::kCursorContext:
      return "CursorContext";
    case TextContext::Kind::kFullField:
      return "FullField";
    case TextContext::Kind::kNoField:
      break;
  }
  return "NoField";
}

OrderedJson text_context_json(const TextContext& context) {
  OrderedJson out = OrderedJson::object();
  out["type"] = std::string(text_context_name(context.kind));
  if (context.found()) out["data"] = context.text;
  return out;
}

}  // namespace twk::capture
