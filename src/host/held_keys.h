// The keys held for a pop-up, typed into its page as the browser's input
// (DevTools Input.dispatchKeyEvent): a character goes as a key that types
// it, so the page's field and its key handlers get it as from a keyboard;
// Enter, Escape, Backspace, Tab, Delete and the arrows as their keys; a
// chord such as Ctrl+A or Ctrl+V as its key with its modifiers, which the
// page's editing commands (select all, copy, paste) answer.
#pragma once

#include <vector>

#include "base/json.h"
#include "platform/key_hold.h"

namespace twk::host {

// The dispatchKeyEvent parameters of one held key, press then release.
std::vector<Json> held_key_events(const platform::HeldKey& key);

}  // namespace twk::host
