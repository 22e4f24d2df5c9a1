#include "core/state/app_state.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/state/process_values.h"
#include "platform/diag.h"
#include "platform/sim/fake_clock.h"
#include "platform/threads.h"

namespace twk::core {
namespace {

TEST(AppState, InitialValues) {
  const AppState s;
  EXPECT_EQ(s.default_language, "English");
  EXPECT_TRUE(s.triggers_enabled);
  EXPECT_TRUE(s.hide_on_blur);
  EXPECT_TRUE(s.require_double_space);
  EXPECT_TRUE(s.notifications_enabled);
  EXPECT_TRUE(s.sounds_enabled);
  EXPECT_TRUE(s.uia_detection_enabled);
  for (bool off : {s.byok_enabled, s.action_running, s.workflow_cancel_requested, s.clipboard_monitor_paused,
                   s.context_is_selection, s.palette_run_is_selection, s.context_from_uia, s.last_capture_flag,
                   s.actions_capture_in_progress, s.actions_capture_done, s.notify_on_tray, s.always_on_top,
                   s.review_before_insert, s.trigger_edit_line, s.sync_listener_started, s.start_event_sent,
                   s.custom_shortcuts_registered, s.summarize_page_pending}) {
    EXPECT_FALSE(off);
  }
  EXPECT_EQ(static_cast<int>(s.target_category), 7);
  EXPECT_EQ(s.credits_remaining, 0u);
  EXPECT_EQ(s.workflow_run_generation, 0u);
  EXPECT_EQ(s.main_window_focus_generation, 0u);
  for (WindowHandle w : {s.last_foreground_window, s.capture_window, s.voice_target_window, s.delivery_target_window}) {
    EXPECT_EQ(w, platform::kNoWindow);
  }
  // Every optional is absent.
  EXPECT_FALSE(s.last_action_input || s.pending_sign_in || s.pending_ai_result || s.ai_result_insert ||
               s.pending_paste || s.shortcuts_cache || s.modes_cache || s.app_context || s.focused_control ||
               s.pending_palette_voice_text || s.live_translate_language || s.double_space_mode || s.byok_base_url ||
               s.region_ocr_capture || s.workflows_fetched_at || s.main_window_hide_suppressed_until);
  // Every list and text is empty.
  EXPECT_TRUE(s.custom_shortcuts.empty() && s.workflows.empty() && s.undo_stack.empty() && s.byok_keys.empty());
  EXPECT_TRUE(s.auth_token.empty() && s.workflow_source_text.empty() && s.context_text.empty() &&
              s.context_label.empty() && s.palette_pasted_text.empty() && s.actions_text.empty() &&
              s.last_delivered_text.empty() && s.fallback_app_name.empty() && s.byok_api_key.empty() &&
              s.trigger_custom_prompt.empty());
  EXPECT_TRUE(s.clipboard_history.items.empty());
  EXPECT_EQ(s.clipboard_history.max_items, 50u);
  EXPECT_EQ(s.clipboard_history.last_text_hash, 0u);
  EXPECT_EQ(s.clipboard_history.last_image_hash, 0u);
  EXPECT_EQ(s.http, nullptr);
  // Own-key settings and built-in shortcuts as without their files.
  EXPECT_EQ(s.byok_settings(), ByokSettings{});
  EXPECT_EQ(s.byok_model, "gpt-5.4-mini");
  EXPECT_EQ(s.byok_provider, Provider::kOpenAi);
  const BuiltinShortcuts b = s.builtin_shortcuts;
  EXPECT_EQ(b.palette, "");
  EXPECT_EQ(b.actions, "Ctrl+Shift+A");
  EXPECT_EQ(b.clipboard, "Ctrl+Shift+V");
  EXPECT_EQ(b.voice, "Ctrl+Shift+M");
  EXPECT_EQ(b.ocr, "Ctrl+Shift+O");
  EXPECT_EQ(b.undo, "Ctrl+Shift+Z");
  EXPECT_EQ(b.summarize, "Ctrl+Shift+G");
  EXPECT_EQ(b.show_app, "Ctrl+Shift+Space");
}

TEST(AppState, CopyOutsTakeWhatSlowWorkNeeds) {
  SharedState shared;
  ByokSettings byok;
  byok.api_key = "sk-test-1";
  byok.base_url = "https://llm.test/v1";
  byok.enabled = true;
  byok.keys = {{"openai", "sk-test-1"}, {"anthropic", "sk-ant"}};
  byok.model = "m";
  byok.provider = Provider::kCustom;
  shared.with([&](AppState& s) {
    s.auth_token = "tok";
    s.set_byok_settings(byok);
  });
  const RequestContext r = shared.request_context();
  EXPECT_EQ(r.auth_token, "tok");
  EXPECT_EQ(r.byok, byok);
  EXPECT_EQ(r.http, nullptr);
  EXPECT_EQ(shared.auth_token(), "tok");
  // The copies stay as they were when the state changes afterwards.
  shared.lock()->auth_token.clear();
  EXPECT_EQ(r.auth_token, "tok");
  EXPECT_EQ(shared.auth_token(), "");
}

TEST(AppState, AThreadThatFailsWhileHoldingTheLockDoesNotStopTheOthers) {
  platform::FakeClock clock;
  platform::ThreadSpawner threads(clock);
  platform::set_diag_sink(nullptr);
  SharedState shared;
  threads.spawn("failing-worker", [&shared] {
    auto s = shared.lock();
    s->credits_remaining = 42;
    throw std::runtime_error("worker broke");
  });
  ASSERT_TRUE(threads.wait_all_ended());
  // The next locker proceeds with the fields as they were left.
  EXPECT_EQ(shared.with([](AppState& s) { return s.credits_remaining; }), 42u);
}

TEST(ProcessValues, StartClearedAndTheUpdateOfferIsReplacedNeverEmptied) {
  reset_process_values_for_tests();
  ProcessFlags& f = process_flags();
  EXPECT_FALSE(f.main_rendered || f.actions_center_next || f.actions_popup_opening || f.actions_capture_active ||
               f.typing_hint_active || f.typing_persona_active);
  EXPECT_EQ(f.typing_generation.load(), 0u);
  EXPECT_EQ(f.typing_outcome.load(), 0u);
  EXPECT_FALSE(pending_update().get());
  pending_update().set("1.0", "a");
  pending_update().set("2.0", "b");
  ASSERT_TRUE(pending_update().get());
  EXPECT_EQ(pending_update().get()->version, "2.0");
  EXPECT_EQ(pending_update().get()->notes, "b");
  reset_process_values_for_tests();
}

}  // namespace
}  // namespace twk::core

namespace twk::core {
namespace {

// Capture keeps the state locked through a detection that waits on the
// clock; another worker that wants the lock meanwhile must not stop
// simulated time, or the detection's time-out would never come.
TEST(SharedStateClock, AWaiterForTheLockDoesNotStopSimulatedTime) {
  platform::FakeClock clock;
  platform::ThreadSpawner threads(clock);
  SharedState state;
  state.set_clock(&clock);
  std::atomic<bool> holder_has_lock{false};
  std::atomic<std::int64_t> other_got_lock_at{-1};
  threads.spawn("holder", [&] {
    auto locked = state.lock();
    holder_has_lock = true;
    clock.sleep_for(std::chrono::milliseconds(800));
  });
  threads.spawn("other", [&] {
    while (!holder_has_lock) clock.sleep_for(std::chrono::milliseconds(1));
    state.with([&](AppState&) { other_got_lock_at = clock.elapsed_ms(); });
  });
  clock.advance(std::chrono::seconds(2));
  ASSERT_TRUE(threads.wait_all_ended());
  EXPECT_GE(other_got_lock_at.load(), 800);
}

}  // namespace
}  // namespace twk::core
