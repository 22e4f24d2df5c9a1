#include "triggers/input_listener.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "base/strings.h"
#include "core/log.h"
#include "platform/guard.h"

namespace twk::triggers {
namespace {

using platform::hook_msg::kKeyDown;
using platform::hook_msg::kKeyUp;
using platform::hook_msg::kLeftDown;
using platform::hook_msg::kMiddleDown;
using platform::hook_msg::kRightDown;
using platform::hook_msg::kSysKeyDown;
using platform::hook_msg::kSysKeyUp;

constexpr int kSendAttempts = 4;

// Hints: a channel's lock is only ever held for a push or a pop, so a few
// tries with a yield between them practically always get through; when they
// do not, the hint is dropped (the next one replaces it anyway). A closed
// channel (no receiver) drops the value, as it should.
template <class T>
void send_without_waiting(platform::Channel<T>* channel, T value) {
  if (channel == nullptr) return;
  for (int i = 1; i < kSendAttempts; ++i) {
    if (channel->try_send(value)) return;  // a copy: a failed try consumes its argument
    std::this_thread::yield();
  }
  (void)channel->try_send(std::move(value));
}

// Sends the hint when the pending match changed. The caller holds the lock,
// so hints and matches leave in the order the engine made them.
void send_hint(TriggerState& state, ListenerContext& ctx) {
  if (auto hint = take_trigger_hint(state)) send_without_waiting(ctx.hints.get(), std::move(*hint));
}

// A match goes straight to the channel when nothing is held back and its
// lock is free within a few tries; otherwise it is held, behind the older
// ones, and the hook tries to pass them on at once and on each later call.
void send_match(std::optional<TriggerMatch> match, ListenerContext& ctx) {
  if (!match || !ctx.matches) return;
  if (!ctx.held || ctx.held->empty()) {
    for (int i = 0; i < kSendAttempts; ++i) {
      if (ctx.matches->try_push(*match) != MatchChannel::TryPush::kBusy) return;  // sent, or nobody reads
      std::this_thread::yield();
    }
    if (!ctx.held) return;
  }
  ctx.held->push(std::move(*match));
  ctx.held->deliver(*ctx.matches, false);
}

void deliver_held_without_waiting(ListenerContext& ctx) {
  if (ctx.held && ctx.matches && !ctx.held->empty()) ctx.held->deliver(*ctx.matches, false);
}

platform::Instant now_of(const ListenerContext& ctx) {
  return ctx.clock != nullptr ? ctx.clock->now() : platform::real_clock().now();
}

void reset_engine(ListenerContext& ctx) {
  auto lock = try_lock_trigger_state(*ctx.state);
  if (!lock.owns_lock()) return;  // dropped for the engine
  reset_trigger_buffer(ctx.state->state);
  send_hint(ctx.state->state, ctx);
}

bool moves_caret(Key key) {
  switch (key) {
    case Key::kEscape:
    case Key::kDelete:
    case Key::kDown:
    case Key::kUp:
    case Key::kLeft:
    case Key::kRight:
    case Key::kHome:
    case Key::kEnd:
    case Key::kPageUp:
    case Key::kPageDown:
    case Key::kTab:
      return true;
    default:
      return false;
  }
}

// The character a press types: the desktop's reading where it gave one,
// else the key's on a US layout; nullopt for none.
std::optional<char32_t> typed_char(const InputEvent& event, const ModifierFlags& mods) {
  if (event.typed_known) {
    if (event.typed == 0) return std::nullopt;
    return event.typed;
  }
  auto ch = key_to_char(event.key);
  if (!ch) return std::nullopt;
  if (mods.shift.load(std::memory_order_relaxed)) ch = shift_char(*ch);
  return static_cast<char32_t>(static_cast<unsigned char>(*ch));
}

void on_key_press(const InputEvent& event, ListenerContext& ctx) {
  const Key key = event.key;
  ModifierFlags& mods = *ctx.modifiers;
  switch (key) {
    case Key::kShift:
      mods.shift.store(true, std::memory_order_relaxed);
      return;
    case Key::kCtrl:
      mods.ctrl.store(true, std::memory_order_relaxed);
      return;
    case Key::kWin:
      mods.meta.store(true, std::memory_order_relaxed);
      return;
    default:
      break;
  }
  // Escape closes a visible launcher whether typed triggers are on or not.
  if (key == Key::kEscape && ctx.launcher) ctx.launcher->on_escape();
  if (!ctx.enabled->load(std::memory_order_relaxed)) return;

  // With Ctrl or Win held only a paste matters: it puts text the engine did
  // not see before the caret.
  if (mods.ctrl.load(std::memory_order_relaxed) || mods.meta.load(std::memory_order_relaxed)) {
    if (key == letter_key('v')) reset_engine(ctx);
    return;
  }

  if (key == Key::kAlt) return;
  if (moves_caret(key)) {
    reset_engine(ctx);
    return;
  }
  if (key == Key::kBackspace) {
    const auto now = now_of(ctx);
    auto lock = try_lock_trigger_state(*ctx.state);
    if (!lock.owns_lock()) return;
    trigger_on_backspace(ctx.state->state, now);
    send_hint(ctx.state->state, ctx);
    return;
  }
  if (key == Key::kEnter) {
    auto lock = try_lock_trigger_state(*ctx.state);
    if (!lock.owns_lock()) return;
    // Whether Enter became a line break is known only once the field took
    // it: the run looks (the match says Enter fired it).
    send_match(trigger_on_enter(ctx.state->state), ctx);
    send_hint(ctx.state->state, ctx);
    return;
  }
  const auto ch = typed_char(event, mods);
  if (!ch) return;
  const auto now = now_of(ctx);
  auto lock = try_lock_trigger_state(*ctx.state);
  if (!lock.owns_lock()) return;
  send_match(trigger_push_char(ctx.state->state, *ch, now), ctx);
  send_hint(ctx.state->state, ctx);
}

}  // namespace

LauncherEscape::LauncherEscape(const std::atomic<bool>& launcher_visible, Post post,
                               std::function<void()> close_launcher)
    : shared_(std::make_shared<Shared>()), post_(std::move(post)) {
  shared_->visible = &launcher_visible;
  shared_->close = std::move(close_launcher);
}

void LauncherEscape::on_escape() {
  if (!shared_->visible->load()) return;
  if (shared_->queued.exchange(true)) return;  // a close is on its way
  auto shared = shared_;
  const bool posted = post_([shared] {
    shared->queued.store(false);
    // The window may have gone while the task waited.
    if (!shared->visible->load()) return;
    core::write_log_line(kLauncherClosedByEscapeLine);
    if (shared->close) shared->close();
  });
  if (!posted) shared_->queued.store(false);
}

HeldMatches::~HeldMatches() {
  Node* n = incoming_.exchange(nullptr);
  while (n != nullptr) {
    Node* next = n->next;
    delete n;
    n = next;
  }
}

void HeldMatches::push(TriggerMatch match) {
  Node* node = new Node{std::move(match), incoming_.load(std::memory_order_relaxed)};
  count_.fetch_add(1, std::memory_order_acq_rel);
  while (!incoming_.compare_exchange_weak(node->next, node, std::memory_order_release, std::memory_order_relaxed)) {
  }
}

bool HeldMatches::deliver_once(MatchChannel& channel, bool wait) {
  // The newest-first list, turned round behind the older held matches.
  Node* n = incoming_.exchange(nullptr, std::memory_order_acquire);
  Node* oldest_first = nullptr;
  while (n != nullptr) {
    Node* next = n->next;
    n->next = oldest_first;
    oldest_first = n;
    n = next;
  }
  while (oldest_first != nullptr) {
    Node* next = oldest_first->next;
    queue_.push_back(std::move(oldest_first->match));
    delete oldest_first;
    oldest_first = next;
  }
  while (!queue_.empty()) {
    if (wait) {
      (void)channel.send(std::move(queue_.front()));  // false: closed, dropped
    } else if (channel.try_push(queue_.front()) == MatchChannel::TryPush::kBusy) {
      return false;
    }
    queue_.pop_front();
    count_.fetch_sub(1, std::memory_order_acq_rel);
  }
  return true;
}

void HeldMatches::deliver(MatchChannel& channel, bool wait) {
  for (;;) {
    if (delivering_.exchange(true, std::memory_order_acquire)) return;  // another caller is at it
    const bool done = deliver_once(channel, wait);
    delivering_.store(false, std::memory_order_release);
    // A match pushed while the flag was up, whose pusher found it taken,
    // must not wait for the next call.
    if (!done || incoming_.load(std::memory_order_acquire) == nullptr) return;
  }
}

void deliver_held_matches(ListenerContext& ctx) {
  if (ctx.held && ctx.matches) ctx.held->deliver(*ctx.matches, true);
}

void on_input_event(const InputEvent& event, ListenerContext& ctx) {
  // Matches held back by a busy channel go before anything new.
  deliver_held_without_waiting(ctx);
  switch (event.kind) {
    case InputEvent::Kind::kKeyRelease: {
      ModifierFlags& mods = *ctx.modifiers;
      if (event.key == Key::kShift) mods.shift.store(false, std::memory_order_relaxed);
      if (event.key == Key::kCtrl) mods.ctrl.store(false, std::memory_order_relaxed);
      if (event.key == Key::kWin) mods.meta.store(false, std::memory_order_relaxed);
      return;
    }
    case InputEvent::Kind::kButtonPress:
      // A click moves the caret, whether typed triggers are on or not.
      reset_engine(ctx);
      return;
    case InputEvent::Kind::kKeyPress:
      on_key_press(event, ctx);
      // Only a key press can leave a match pending or held: the poller
      // looks again.
      if (ctx.wake) ctx.wake->key_pressed();
      return;
  }
}

std::unique_lock<std::mutex> try_lock_trigger_state(SharedTriggerState& shared) {
  for (int attempt = 1; attempt <= 4; ++attempt) {
    if (shared.mutex.try_lock()) return std::unique_lock<std::mutex>(shared.mutex, std::adopt_lock);
    std::this_thread::yield();
  }
  return {};
}

// Out of memory while copying a match: the key still reaches its
// application; the engine misses it. The quiet form: a crash line would wait
// for the log's lock on the hook thread.
void keyboard_hook_proc(const platform::KeyboardRecord& record, ListenerContext& ctx) noexcept {
  platform::guarded_noexcept_quietly([&] {
    const Key key = key_from_vk(record.vk);
    if (record.message == kKeyDown || record.message == kSysKeyDown) {
      on_input_event(record.typed_known ? InputEvent::press_typing(key, record.typed) : InputEvent::press(key), ctx);
    } else if (record.message == kKeyUp || record.message == kSysKeyUp) {
      on_input_event(InputEvent::release(key), ctx);
    }
  });
}

void mouse_hook_proc(const platform::MouseRecord& record, ListenerContext& ctx) noexcept {
  platform::guarded_noexcept_quietly([&] {
    switch (record.message) {
      case kLeftDown:
        on_input_event(InputEvent::click(MouseButton::kLeft), ctx);
        break;
      case kRightDown:
        on_input_event(InputEvent::click(MouseButton::kRight), ctx);
        break;
      case kMiddleDown:
        on_input_event(InputEvent::click(MouseButton::kMiddle), ctx);
        break;
      default:
        break;  // releases, moves and the wheel make no event
    }
  });
}

void write_stderr_line(std::string_view line) {
  std::string out(line);
  out.push_back('\n');
  const char* p = out.data();
  std::size_t left = out.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

Status listen_input_hooks(platform::InputHooks& hooks, const std::shared_ptr<ListenerContext>& ctx,
                          const StderrSink& err) {
  const std::uint32_t code =
      hooks.install_keyboard([ctx](const platform::KeyboardRecord& record) { keyboard_hook_proc(record, *ctx); });
  if (code != 0) return fail(format_braces("keyboard hook failed (error {})", {std::to_string(code)}));
  if (hooks.install_mouse([ctx](const platform::MouseRecord& record) { mouse_hook_proc(record, *ctx); }) != 0) {
    // Written before the message loop runs, so no key waits for it.
    err("[AUTO-TRIGGER] mouse hook failed, continuing keyboard-only");
  }
  hooks.run_message_loop();
  hooks.uninstall();
  return {};
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the thread holds its own share of the context
void input_listener_thread(platform::InputHooks& hooks, std::shared_ptr<ListenerContext> ctx, platform::Clock& clock,
                           const StderrSink& err) {
  for (int attempt = 0;;) {
    const Status st = listen_input_hooks(hooks, ctx, err);
    if (st) return;  // the message loop ended
    ++attempt;
    err(format_braces("[AUTO-TRIGGER] Listener error (attempt {}/{}): {}",
                      {std::to_string(attempt), std::to_string(kListenerAttempts), st.error()}));
    if (attempt < kListenerAttempts) {
      clock.sleep_for(std::chrono::seconds(1LL << (attempt - 1)));  // 1, 2, 4, 8 s
      continue;
    }
    err(format_braces("[AUTO-TRIGGER] Giving up after {} attempts - triggers will NOT work",
                      {std::to_string(attempt)}));
    if (ctx->hints) ctx->hints->close();
    return;
  }
}

}  // namespace twk::triggers
