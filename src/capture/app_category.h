// The kind of application in front (chat, mail, editor, terminal, browser,
// social site, document), the actions suggested for each kind, and whether a
// text is program code and in which language.
//
// Everything here is pure: no state, no desktop, no lock. `app_category` and
// `looks_like_code` run on every pop-up opening, so both are linear in their
// input and the category test allocates nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/state/records.h"

namespace twk::capture {

using core::AppCategory;

// "Messaging", "Email", "IDE", "Browser", "Social", "Document", "Terminal",
// "Other": the names replies carry.
std::string_view app_category_name(AppCategory category);

// The category of an executable's file name and its window title. Both are compared lower-cased (full Unicode
// lower-casing) by plain substring tests, the executable name first; the title only decides between the kinds of a
// browser. An empty executable name is Other.
AppCategory app_category(std::string_view exe_name, std::string_view title);

struct SuggestedAction {
  std::string id;
  std::string name;
  std::string description;
  std::string icon;  // one emoji
  std::string mode;  // the action mode run; equal to id but for improve_post

  bool operator==(const SuggestedAction&) const = default;
};

// The suggestions for Browser, Other and unknown applications.
std::vector<SuggestedAction> default_actions();
// The suggestions for one kind of application, in the order shown.
std::vector<SuggestedAction> suggested_actions_for_app(AppCategory category);

// Program code: at least three distinct code markers ("function ", "=>",
// "#include", ...), or more than 8 % of the bytes being one of {}()[];:=<>.
// Case-sensitive.
bool looks_like_code(std::string_view text);

// The language a code text is most likely written in ("Rust", "Python",
// "Go", ..., "SQL"), "Unknown" when no rule holds. Case-sensitive.
std::string_view detect_code_language(std::string_view text);

}  // namespace twk::capture
