#include "platform/window_messages.h"

#include <cstdio>

namespace twk::platform {

std::string message_name(std::uint32_t id) {
  switch (id) {
    case wm::kSetText:
      return "WM_SETTEXT";
    case wm::kGetText:
      return "WM_GETTEXT";
    case wm::kGetTextLength:
      return "WM_GETTEXTLENGTH";
    case wm::kGetObject:
      return "WM_GETOBJECT";
    case wm::kGetSel:
      return "EM_GETSEL";
    case wm::kSetSel:
      return "EM_SETSEL";
    case wm::kCut:
      return "WM_CUT";
    case wm::kCopy:
      return "WM_COPY";
    case wm::kPaste:
      return "WM_PASTE";
    case wm::kSciGetCharAt:
      return "SCI_GETCHARAT";
    default:
      break;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "WM_0x%04X", id);
  return buf;
}

}  // namespace twk::platform
