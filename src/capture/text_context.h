// What a capture found around the keyboard focus of another application.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"

namespace twk::capture {

struct TextContext {
  // The numbers are stored; keep them.
  enum class Kind : std::uint8_t {
    kSelection = 0,      // the selected text
    kCursorContext = 1,  // no selection: the paragraph around the caret
    kFullField = 2,      // neither: the whole text or value of the field
    kNoField = 3,        // nothing readable, or no answer in time
  };

  Kind kind = Kind::kNoField;
  std::string text;  // never blank for the three data kinds; kept untrimmed

  static TextContext selection(std::string t) { return {Kind::kSelection, std::move(t)}; }
  static TextContext cursor_context(std::string t) { return {Kind::kCursorContext, std::move(t)}; }
  static TextContext full_field(std::string t) { return {Kind::kFullField, std::move(t)}; }
  static TextContext no_field() { return {}; }

  bool found() const { return kind != Kind::kNoField; }
  bool operator==(const TextContext&) const = default;
};

// "Selection", "CursorContext", "FullField", "NoField".
std::string_view text_context_name(TextContext::Kind kind);

// {"type": name, "data": text}; NoField has no "data".
OrderedJson text_context_json(const TextContext& context);

}  // namespace twk::capture
