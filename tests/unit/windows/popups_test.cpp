#include "windows/popups.h"

#include <algorithm>

#include "base/utf8.h"
#include "unit/windows/windows_fixture.h"
#include "windows/main_window.h"
#include "windows/system_look.h"
#include "windows/window_geometry.h"
#include "windows/window_style.h"

namespace twk::windows {
namespace {

using namespace std::chrono_literals;
using host::PageLoadEvent;
using platform::ex_style::kAppWindow;
using platform::ex_style::kNoActivate;
using platform::ex_style::kToolWindow;
namespace attr = platform::window_attribute;

const std::string kAcrylic =
    "(function(){var f=function(){document.documentElement.classList.add('acrylic');};if(document.documentElement){"
    "f();}else{document.addEventListener('DOMContentLoaded',f);}})();";
const std::string kFlagTail =
    ";(function(){if(window.__TWK_ACRYLIC){var f=function(){document.documentElement.classList.add('acrylic');};if("
    "document.documentElement){f();}else{document.addEventListener('DOMContentLoaded',f);}}})();";

class Popups : public testing::WindowsFixture {
 protected:
  Result<PopupOutcome> open(const std::string& label, bool focused = true, bool no_activate = false) {
    PopupRequest r;
    r.label = label;
    r.make_recipe = [this, label, focused] {
      host::WindowRecipe recipe;
      recipe.inner_size = {460, 535};
      recipe.position = centred_on_cursor(460, 535);
      recipe.focused = focused;
      recipe.decorations = true;  // the builder makes every pop-up frameless
      recipe.visible = true;      // and hidden until its page has loaded
      recipe.window_background = kDialogBackground;
      recipe.page_background = kDialogBackground;
      return recipe;
    };
    r.show_existing = [this](const WindowRef& w) {
      ++shown_again_;
      return w.show();
    };
    r.no_activate = no_activate;
    return create_popup(env_, std::move(r));
  }
  host::Position centred_on_cursor(double w, double h) { return host::LogicalPosition{(1920 - w) / 2, (1080 - h) / 2}; }
  std::vector<std::string> log_lines_with(const std::string& part) {
    std::vector<std::string> out;
    const std::string log = data_.log();
    std::size_t start = 0;
    while (start < log.size()) {
      const std::size_t nl = log.find('\n', start);
      const std::string line = log.substr(start, nl - start);
      if (line.find(part) != std::string::npos) out.push_back(line.substr(21));
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    return out;
  }
  int shown_again_ = 0;
};

TEST_F(Popups, MaterialBelowAndFromBuild22000) {
  struct Row {
    const char* label;
    bool backdrop;  // from 22000: acrylic accent, transitions off, transparent, log line
    bool no_shadow_below;
    const char* script;  // "acrylic", "flag" or ""
    bool corners;        // below 22000 too (the clipboard panel: from 22000 only)
    bool no_activate;
  } rows[] = {
      {"palette", true, false, "acrylic", true, false},
      {"actions", true, true, "acrylic", true, false},
      {"voice", true, true, "acrylic", true, false},
      {"ai-result", true, false, "acrylic", true, false},
      {"workflows-manager", true, false, "acrylic", true, false},
      {"workflow-results", true, true, "acrylic", true, false},
      {"typing", true, true, "flag", true, true},
      {"notification", true, true, "flag", true, true},
      {"update", true, true, "flag", true, false},
      {"clipboard", false, true, "acrylic", true, false},  // its backdrop comes after the first paint
      {"onboarding", false, false, "", true, false},
      {"ai-provider", false, false, "", true, false},
      {"nps", false, false, "", true, false},
      {"feedback", false, false, "", true, false},
      {"action-editor", false, false, "", true, false},
      {"prompt-context", false, false, "", true, false},
      {"ocr-overlay", false, false, "", false, false},
  };
  for (const char* build_number : {"19045", "22000"}) {
    set_build(utf8::to_utf16(build_number));
    const bool windows11 = std::string(build_number) == "22000";
    for (const Row& row : rows) {
      const std::string what = std::string(row.label) + " on " + build_number;
      auto opened = open(row.label);
      ASSERT_TRUE(opened) << what << ": " << opened.error();
      ASSERT_TRUE(opened->built) << what;
      const platform::WindowHandle h = opened->window.handle();
      const host::WindowState s = model_.state(row.label).value();
      EXPECT_FALSE(s.decorations) << what;
      EXPECT_FALSE(s.visible) << what;
      const bool backdrop = windows11 && row.backdrop;
      EXPECT_EQ(s.transparent, backdrop) << what;
      EXPECT_EQ(sim_.desk.accent_policy(h), backdrop ? std::optional(kAcrylicAccent) : std::nullopt) << what;
      EXPECT_EQ(sim_.desk.window_attribute(h, attr::kTransitionsForceDisabled),
                backdrop ? std::optional<std::uint32_t>(1) : std::nullopt)
          << what;
      EXPECT_EQ(s.shadow, !(row.no_shadow_below && !windows11)) << what;
      const bool corners = row.corners && (windows11 || std::string_view(row.label) != "clipboard");
      EXPECT_EQ(sim_.desk.window_attribute(h, attr::kCornerPreference),
                corners ? std::optional<std::uint32_t>(attr::kCornerRound) : std::nullopt)
          << what;
      EXPECT_EQ(ex_style(h) & (kNoActivate | kToolWindow), row.no_activate ? kNoActivate | kToolWindow : 0u) << what;
      std::vector<std::string> scripts;
      if (std::string(row.script) == "acrylic" && windows11) scripts = {kAcrylic};
      if (std::string(row.script) == "flag") {
        scripts = {std::string("window.__TWK_ACRYLIC=") + (windows11 ? "true" : "false") + kFlagTail};
      }
      EXPECT_EQ(s.init_scripts, scripts) << what;
      if (std::string(row.label) == "palette" && windows11) {
        EXPECT_EQ(s.window_background, (host::Rgba{26, 27, 31, 255}));
        EXPECT_EQ(s.page_background, (host::Rgba{26, 27, 31, 255}));
      } else {
        EXPECT_EQ(s.window_background, kDialogBackground) << what;
      }
      // Every own window is a window of this process on the desktop.
      EXPECT_EQ(sim_.desk.windows().window_thread_process_id(h).process_id, platform::sim::SimDesktop::kOwnPid);
      ASSERT_TRUE(model_.destroy(row.label));
    }
  }
  EXPECT_EQ(log_lines_with("acrylic applied="),
            (std::vector<std::string>{
                "[window] launcher accent acrylic applied=true", "[window] actions accent acrylic applied=true",
                "[window] voice accent acrylic applied=true", "[window] ai-result accent acrylic applied=true",
                "[window] workflows-manager accent acrylic applied=true",
                "[window] workflow-results accent acrylic applied=true", "[window] typing accent acrylic applied=true",
                "[window] notification accent acrylic applied=true", "[window] update accent acrylic applied=true"}));
}

TEST_F(Popups, ABackdropTheDesktopRefusesIsLoggedAsFalse) {
  set_build(u"22631");
  sim_.desk.set_accent_accepted(false);
  ASSERT_TRUE(open("voice"));
  sim_.desk.set_accent_accepted(true);
  sim_.desk.set_composition_entry(false);
  ASSERT_TRUE(open("update"));
  sim_.desk.set_composition_entry(true);
  model_.inject_fault("native_handle", {"no handle", 1, std::string("typing")});
  ASSERT_TRUE(open("typing"));
  EXPECT_EQ(log_lines_with("acrylic applied="),
            (std::vector<std::string>{"[window] voice accent acrylic applied=false",
                                      "[window] update accent acrylic applied=false",
                                      "[window] typing accent acrylic applied=false"}));
  const auto voice = WindowRef::find(env_, "voice").value();
  EXPECT_EQ(sim_.desk.accent_policy(voice.handle()), std::nullopt);
  EXPECT_TRUE(apply_window_backdrop(env_, voice, true));
  EXPECT_TRUE(apply_window_backdrop(env_, voice, false));
  EXPECT_EQ(sim_.desk.accent_policy(voice.handle()), platform::AccentPolicy{}) << "off: an all-zero accent";
}

TEST_F(Popups, AnExistingWindowIsShownAgainExceptTheThreeThatAreAlwaysRebuilt) {
  install_window_event_hook(env_);
  auto first = open("onboarding");
  ASSERT_TRUE(first);
  auto second = open("onboarding");
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->built);
  EXPECT_EQ(second->window.handle(), first->window.handle());
  EXPECT_EQ(shown_again_, 1);
  EXPECT_TRUE(model_.is_visible("onboarding").value());
  const auto journal = driver_.journal();
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "build onboarding"), 1);

  for (const char* label : {"notification", "actions", "action-editor"}) {
    auto a = open(label);
    ASSERT_TRUE(a) << label;
    ASSERT_TRUE(model_.set_size(label, host::PhysicalSize{500, 450}));
    auto b = open(label);
    ASSERT_TRUE(b) << label;
    EXPECT_TRUE(b->built) << label;
    EXPECT_NE(b->window.handle(), a->window.handle()) << label;
    EXPECT_FALSE(sim_.desk.windows().is_window(a->window.handle())) << label << ": the old one is gone";
    EXPECT_TRUE(sim_.desk.windows().is_window(b->window.handle())) << label;
    // The old window is closed, not just dropped: its close handlers ran.
    EXPECT_EQ(a->window.is_visible().error(), std::string("window not found: ") + label);
  }
  EXPECT_EQ(shown_again_, 1);
  EXPECT_EQ(load_actions_window_size(sim_.desk.registry()), (host::LogicalSize{500, 450}));
}

TEST_F(Popups, AFailedBuildAnswersTheWindowsPrefixAndShowsNothing) {
  model_.inject_fault("build", {"Creation failed", 1, std::string("nps")});
  auto failed = open("nps");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to create NPS window: Creation failed");
  EXPECT_FALSE(model_.exists("nps"));
  model_.inject_fault("build", {"no room", 1, std::string("palette")});
  EXPECT_EQ(open("palette").error(), "Failed to create launcher: no room");
  EXPECT_FALSE(open("preview"));  // no page, no builder
  EXPECT_TRUE(open("nps"));
}

TEST_F(Popups, CloseOtherPopupsClosesTheQuickPopupsButTheOneKept) {
  struct Case {
    const char* keep;
    std::vector<std::string> left;  // besides typing, which is never closed here
  } cases[] = {
      {"voice", {"voice"}}, {"actions", {"actions"}}, {"clipboard", {"clipboard"}}, {"palette", {"palette"}}, {"", {}},
      {"typing", {}},
  };
  for (const auto& c : cases) {
    for (const char* label : {"palette", "actions", "clipboard", "voice", "typing"}) {
      if (!model_.exists(label)) build(plain_recipe(label));
    }
    close_other_popups(env_, c.keep);
    std::vector<std::string> left = c.left;
    left.push_back("typing");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(model_.labels(), left) << c.keep;
  }
  for (const std::string& label : model_.labels()) ASSERT_TRUE(model_.destroy(label));
  driver_.clear_journal();
  close_other_popups(env_, "voice");
  EXPECT_TRUE(driver_.journal().empty()) << "with none open nothing happens";
}

TEST_F(Popups, ADialogRisesOnTopForAMomentUnlessWindowsStayOnTop) {
  for (bool keep_on_top : {false, true}) {
    state_.lock()->always_on_top = keep_on_top;
    ASSERT_TRUE(open("feedback"));
    model_.page_load("feedback", PageLoadEvent::kStarted);
    EXPECT_FALSE(model_.is_visible("feedback").value()) << "nothing on started";
    model_.page_load("feedback", PageLoadEvent::kFinished);
    EXPECT_TRUE(model_.is_visible("feedback").value());
    EXPECT_TRUE(model_.is_focused("feedback").value());
    EXPECT_FALSE(model_.state("feedback")->always_on_top);
    sim_.clock.advance(79ms);
    EXPECT_FALSE(model_.state("feedback")->always_on_top);
    sim_.clock.advance(1ms);
    EXPECT_TRUE(model_.state("feedback")->always_on_top) << "80 ms after the show";
    sim_.clock.advance(159ms);
    EXPECT_TRUE(model_.state("feedback")->always_on_top);
    sim_.clock.advance(1ms);
    EXPECT_EQ(model_.state("feedback")->always_on_top, keep_on_top) << "240 ms after the show";
    EXPECT_TRUE(model_.is_focused("feedback").value());
    ASSERT_TRUE(model_.destroy("feedback"));
  }
}

TEST_F(Popups, ADelayThreadNeverReachesAWindowRebuiltUnderTheSameLabel) {
  ASSERT_TRUE(open("nps"));
  model_.page_load("nps", PageLoadEvent::kFinished);
  ASSERT_TRUE(model_.destroy("nps"));
  ASSERT_TRUE(open("nps"));  // a new window under the old label, not on top
  sim_.clock.advance(300ms);
  EXPECT_FALSE(model_.state("nps")->always_on_top);
  EXPECT_FALSE(model_.is_visible("nps").value());
  const auto journal = driver_.journal();
  EXPECT_EQ(journal.back(), "build nps") << "nothing reached the new window";
}

TEST_F(Popups, PageLoadHooksShowTheirWindowOnceThePageHasLoaded) {
  ASSERT_TRUE(open("palette"));
  model_.page_load("palette", PageLoadEvent::kStarted);
  EXPECT_FALSE(model_.is_visible("palette").value());
  model_.page_load("palette", PageLoadEvent::kFinished);
  EXPECT_TRUE(model_.is_visible("palette").value());
  EXPECT_TRUE(model_.is_focused("palette").value());

  ASSERT_TRUE(open("update", /*focused=*/false));
  model_.page_load("update", PageLoadEvent::kFinished);
  EXPECT_TRUE(model_.is_visible("update").value());
  EXPECT_FALSE(model_.is_focused("update").value());

  ASSERT_TRUE(open("ai-result", false));
  model_.page_load("ai-result", PageLoadEvent::kFinished);
  EXPECT_TRUE(model_.is_visible("ai-result").value());
  EXPECT_EQ(log_lines_with("painted"), std::vector<std::string>{"[window] ai-result painted"});

  for (bool focus : {false, true}) {
    ASSERT_TRUE(open("actions", focus));
    model_.page_load("actions", PageLoadEvent::kFinished);
    EXPECT_TRUE(model_.is_visible("actions").value());
    EXPECT_EQ(model_.is_focused("actions").value(), focus);
    ASSERT_TRUE(model_.set_focus("palette"));
  }
  // A reload shows the window again.
  ASSERT_TRUE(model_.hide("palette"));
  model_.page_load("palette", PageLoadEvent::kFinished);
  EXPECT_TRUE(model_.is_visible("palette").value());
}

TEST_F(Popups, TheTypingPageGetsTheTypingStateOnEveryLoadEvent) {
  ASSERT_TRUE(open("typing", false));
  auto& flags = core::process_flags();
  model_.page_load("typing", PageLoadEvent::kStarted);
  flags.typing_hint_active = true;
  flags.typing_outcome = 2;
  flags.typing_persona_active = true;
  model_.page_load("typing", PageLoadEvent::kFinished);
  flags.typing_outcome = 7;  // unknown codes count as 0
  model_.page_load("typing", PageLoadEvent::kFinished);
  std::vector<std::string> seen;
  for (const auto& e : events_.emitted()) {
    EXPECT_FALSE(e.label.has_value());
    seen.push_back(e.event + " " + e.payload.dump());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"typing-hint false", "typing-outcome null", "typing-persona null",
                                            "typing-hint true", "typing-outcome \"Replaces your selection\"",
                                            "typing-persona \"Custom prompt on\"", "typing-hint true",
                                            "typing-outcome null", "typing-persona \"Custom prompt on\""}));
  EXPECT_EQ(typing_outcome_text(1), "Replaces the text above");
  EXPECT_EQ(typing_outcome_text(3), "Adds new text below");
  EXPECT_FALSE(model_.is_visible("typing").value()) << "the typing pop-up shows itself";
}

TEST_F(Popups, ShowAfterDelayAndGivingANoActivatePopupTheFocusBack) {
  auto typing = open("typing", false);
  ASSERT_TRUE(typing);
  show_window_after_delay(env_, typing->window, false, 150ms);
  sim_.clock.advance(149ms);
  EXPECT_FALSE(model_.is_visible("typing").value());
  sim_.clock.advance(1ms);
  EXPECT_TRUE(model_.is_visible("typing").value());
  EXPECT_FALSE(model_.is_focused("typing").value());

  auto actions = open("actions", false, /*no_activate=*/true);
  ASSERT_TRUE(actions);
  const platform::WindowHandle h = actions->window.handle();
  EXPECT_EQ(ex_style(h) & (kNoActivate | kToolWindow | kAppWindow), kNoActivate | kToolWindow);
  show_window_after_delay(env_, actions->window, true, 60ms);
  sim_.clock.advance(60ms);
  EXPECT_TRUE(model_.is_focused("actions").value());
  ASSERT_TRUE(model_.set_focus("typing"));
  set_popup_window_style(env_, actions->window);
  EXPECT_EQ(ex_style(h) & (kNoActivate | kToolWindow), kToolWindow) << "the tool-window bit stays";
  EXPECT_TRUE(model_.is_focused("actions").value());
  EXPECT_EQ(sim_.desk.windows().foreground_window(), h) << "focus brings our window to the front";
}

}  // namespace
}  // namespace twk::windows
