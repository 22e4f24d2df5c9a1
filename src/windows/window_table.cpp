#include "windows/window_table.h"

#include <vector>

namespace twk::windows {
namespace {

using H = PageLoadHookKind;
using B = Backdrop;
using P = PlainLook;
using S = InitScript;
using C = Corners;

const std::vector<WindowKind>& table() {
  static const auto* rows = new std::vector<WindowKind>{
      // The main window is declared by the build-time configuration; its
      // corners are asked for by the setup step.
      {"main", "index.html", "", H::kNone, B::kNone, P::kNothing, "", S::kNone, C::kAlways},
      {"palette", "launcher.html", "Failed to create launcher: ", H::kShowOnPageLoad, B::kAtBuild, P::kNothing,
       "[window] launcher accent acrylic applied=", S::kAcrylic, C::kAlways, false, false,
       kTranslucentOpaqueBackground},
      {"actions", "actions.html", "Failed to create actions window: ", H::kActions, B::kAtBuild, P::kNoShadow,
       "[window] actions accent acrylic applied=", S::kAcrylic, C::kAlways, false, true},
      {"clipboard", "clipboard.html", "Failed to create clipboard panel: ", H::kNone, B::kAfterFirstPaint, P::kNoShadow,
       "[window] clipboard acrylic in, accent=", S::kAcrylic, C::kWindows11},
      {"typing", "typing.html", "Failed to create typing popup: ", H::kTyping, B::kAtBuild, P::kNoShadow,
       "[window] typing accent acrylic applied=", S::kFlag, C::kAlways, true},
      {"notification", "notification.html", "Failed to create notification: ", H::kNone, B::kAtBuild, P::kNoShadow,
       "[window] notification accent acrylic applied=", S::kFlag, C::kAlways, true, true},
      {"ai-result", "ai-result.html", "Failed to create AI result window: ", H::kResult, B::kAtBuild, P::kNothing,
       "[window] ai-result accent acrylic applied=", S::kAcrylic, C::kAlways},
      {"voice", "voice.html", "Failed to create voice popup: ", H::kShowOnPageLoad, B::kAtBuild, P::kNoShadow,
       "[window] voice accent acrylic applied=", S::kAcrylic, C::kAlways},
      {"ocr-overlay", "ocr-overlay.html", "", H::kNone, B::kNone, P::kNothing, "", S::kNone, C::kNone},
      {"update", "update.html", "Failed to create update window: ", H::kUpdate, B::kAtBuild, P::kNoShadow,
       "[window] update accent acrylic applied=", S::kFlag, C::kAlways},
      {"onboarding", "onboarding.html", "Failed to create onboarding: ", H::kShowDialog},
      {"workflows-manager", "workflows.html", "Failed to create workflows window: ", H::kShowDialog, B::kAtBuild,
       P::kNothing, "[window] workflows-manager accent acrylic applied=", S::kAcrylic, C::kAlways},
      {"ai-provider", "ai.html", "Failed to create AI window: ", H::kShowDialog},
      {"nps", "nps.html", "Failed to create NPS window: ", H::kShowDialog},
      {"feedback", "feedback.html", "Failed to create feedback window: ", H::kShowDialog},
      {"action-editor", "action-editor.html", "Failed to create action editor: ", H::kShowDialog, B::kNone, P::kNothing,
       "", S::kNone, C::kAlways, false, true},
      {"prompt-context", "prompt-context.html", "Failed to create prompt context window: ", H::kShowDialog},
      {"workflow-results", "workflow-results.html", "Failed to create workflow results window: ", H::kShowOnPageLoad,
       B::kAtBuild, P::kNoShadow, "[window] workflow-results accent acrylic applied=", S::kAcrylic, C::kAlways},
      // No code builds these two: the paste-prompt commands act on a window
      // only when one exists, and `preview` names a page permission only.
      {"paste-prompt", "paste-prompt.html", ""},
      {"preview", "", ""},
  };
  return *rows;
}

}  // namespace

const WindowKind* find_window_kind(std::string_view label) {
  for (const WindowKind& k : table()) {
    if (k.label == label) return &k;
  }
  return nullptr;
}

}  // namespace twk::windows
