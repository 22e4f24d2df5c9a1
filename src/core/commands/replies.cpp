#include "core/commands/replies.h"

namespace twk::core {

const char* text_context_type_name(TextContext::Kind kind) {
  switch (kind) {
    case TextContext::Kind::kSelection:
      return "Selection";
    case TextContext::Kind::kCursorContext:
      return "CursorContext";
    case TextContext::Kind::kFullField:
      return "FullField";
    case TextContext::Kind::kNoField:
      return "NoField";
  }
  return "NoField";
}

}  // namespace twk::core
