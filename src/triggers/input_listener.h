// The input listener: every key and mouse button of the desktop, seen through
// the low-level hooks on a thread of its own, fed to the trigger engine.
//
// The hook procedures run while the key or click waits to reach its
// application, so nothing here waits: the engine's mutex is only tried (a key
// is dropped for the engine rather than delayed), the channels are sent to
// without waiting for their lock (a hint that finds it busy is dropped, as a
// later one replaces it; a match is held back and sent later, see
// HeldMatches), the launcher is closed by a task posted to the event loop,
// and nothing is logged. The event always goes on to its
// application afterwards (the hook layer passes it on whatever happens here).
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/result.h"
#include "platform/channel.h"
#include "platform/clock.h"
#include "platform/hooks.h"
#include "triggers/input_keys.h"
#include "triggers/trigger_engine.h"

namespace twk::triggers {

// The engine's state behind its own mutex. The hook thread only tries the
// mutex; the time-out poller and the trigger commands wait for it. No code
// holds it together with the AppState lock.
struct SharedTriggerState {
  explicit SharedTriggerState(TriggerState s) : state(std::move(s)) {}
  std::mutex mutex;
  TriggerState state;
};
using TriggerStateHandle = std::shared_ptr<SharedTriggerState>;

using MatchChannel = platform::Channel<TriggerMatch>;
using HintChannel = platform::Channel<TriggerHint>;

// Matches the hook could not hand to the match channel at once because its
// lock was busy. A fired match is never dropped while the channel is open:
// it waits here, in order, and later matches queue up behind it, until a
// later hook call or deliver_held_matches passes it on. Adding never waits
// (a lock-free list); one caller at a time passes matches on, and a caller
// that finds another at it leaves the work to it.
class HeldMatches {
 public:
  HeldMatches() = default;
  HeldMatches(const HeldMatches&) = delete;
  HeldMatches& operator=(const HeldMatches&) = delete;
  ~HeldMatches();

  void push(TriggerMatch match);
  bool empty() const { return count_.load(std::memory_order_acquire) == 0; }
  std::size_t size() const { return count_.load(std::memory_order_acquire); }
  // Passes the held matches on, oldest first. Without `wait` it stops at a
  // busy lock (the hook); with it, it waits for the lock (any other thread).
  // A closed channel drops them: nobody reads them any more.
  void deliver(MatchChannel& channel, bool wait);

 private:
  struct Node {
    TriggerMatch match;
    Node* next = nullptr;
  };
  bool deliver_once(MatchChannel& channel, bool wait);

  std::atomic<Node*> incoming_{nullptr};  // newest first
  std::atomic<std::size_t> count_{0};
  std::atomic<bool> delivering_{false};
  std::deque<TriggerMatch> queue_;  // oldest first; touched only by the one delivering
};

// Modifier keys as the hooks last saw them; written only by on_input_event.
struct ModifierFlags {
  std::atomic<bool> shift{false};
  std::atomic<bool> ctrl{false};
  std::atomic<bool> meta{false};
};

// Escape closes a visible launcher window from the hook thread without
// waiting: the window layer keeps `launcher_visible` up to date, and the
// close runs as a task on the event loop ("log the line and close"). Several
// Escapes before the loop gets to it post one task.
class LauncherEscape {
 public:
  // Queues a task on the event loop without waiting for it; false when the
  // loop has ended.
  using Post = std::function<bool(std::function<void()>)>;

  // `close_launcher` runs on the event loop and closes the window labelled
  // `palette`, ignoring the host's errors. `launcher_visible` must outlive
  // this object.
  LauncherEscape(const std::atomic<bool>& launcher_visible, Post post, std::function<void()> close_launcher);

  // Hook thread.
  void on_escape();

 private:
  struct Shared {
    const std::atomic<bool>* visible;
    std::function<void()> close;
    std::atomic<bool> queued{false};
  };
  std::shared_ptr<Shared> shared_;
  Post post_;
};

inline constexpr std::string_view kLauncherClosedByEscapeLine = "[launcher] closed by global Escape";

// Lets the time-out poller rest while it has nothing to watch: every key
// press counts one more round, and the poller, finding no pending or held
// match, waits for the count to move. The lock is held only to read or
// bump the count, never across anything that waits, so a hook procedure
// taking it never stalls.
class PollerWake {
 public:
  explicit PollerWake(platform::Clock& clock) : moved_(clock) {}
  void key_pressed() {
    {
      std::lock_guard g(m_);
      ++count_;
    }
    moved_.notify_one();
  }
  std::uint64_t count() {
    std::lock_guard g(m_);
    return count_;
  }
  // Returns once the count is no longer `seen`.
  void wait_past(std::uint64_t seen) {
    std::unique_lock lk(m_);
    moved_.wait(lk, [&] { return count_ != seen; });
  }

 private:
  std::mutex m_;
  platform::ClockCondition moved_;
  std::uint64_t count_ = 0;
};

// What the hook procedures work with.
struct ListenerContext {
  std::shared_ptr<MatchChannel> matches;
  std::shared_ptr<HeldMatches> held = std::make_shared<HeldMatches>();
  std::shared_ptr<HintChannel> hints;
  // None without an application: Escape then only resets the engine.
  std::shared_ptr<LauncherEscape> launcher;
  std::shared_ptr<ModifierFlags> modifiers = std::make_shared<ModifierFlags>();
  // Whether typed triggers are on; written by the switch, read here.
  std::shared_ptr<std::atomic<bool>> enabled = std::make_shared<std::atomic<bool>>(true);
  TriggerStateHandle state;
  // Time of the typed keys (the pause before a pending match fires).
  platform::Clock* clock = nullptr;
  // Null: the poller never rests.
  std::shared_ptr<PollerWake> wake;
};

enum class MouseButton : std::uint8_t { kLeft, kRight, kMiddle };

struct InputEvent {
  enum class Kind : std::uint8_t { kKeyPress, kKeyRelease, kButtonPress };
  Kind kind = Kind::kKeyPress;
  Key key = Key::kUnlisted;
  MouseButton button = MouseButton::kLeft;
  // A press whose character the desktop read in the keyboard's own layout
  // and state (0: the key types none). Without it the character comes from
  // `key` on a US layout, with the Shift the hooks saw.
  bool typed_known = false;
  char32_t typed = 0;

  static InputEvent press(Key k) { return {Kind::kKeyPress, k, MouseButton::kLeft}; }
  static InputEvent press_typing(Key k, char32_t c) { return {Kind::kKeyPress, k, MouseButton::kLeft, true, c}; }
  static InputEvent release(Key k) { return {Kind::kKeyRelease, k, MouseButton::kLeft}; }
  static InputEvent click(MouseButton b) { return {Kind::kButtonPress, Key::kUnlisted, b}; }
};

// One event of the hooks: modifiers, Escape, clicks, paste, and the engine
// call under a lock that is only tried.
void on_input_event(const InputEvent& event, ListenerContext& ctx);

// Passes on the matches the hook had to hold back, waiting for the match
// channel's lock. For a thread that may wait (the time-out poller calls it
// on each round), never for a hook procedure.
void deliver_held_matches(ListenerContext& ctx);

// Up to four quick attempts to take the mutex, yielding after each failure;
// an empty lock when all fail.
std::unique_lock<std::mutex> try_lock_trigger_state(SharedTriggerState& shared);

// The hook procedures. Keys a program injected (this one's own Backspace and
// Ctrl+V included) count like keys from the keyboard. Never throw.
void keyboard_hook_proc(const platform::KeyboardRecord& record, ListenerContext& ctx) noexcept;
void mouse_hook_proc(const platform::MouseRecord& record, ListenerContext& ctx) noexcept;

// Where the listener's own failure lines go: the process's standard error,
// not the diagnostic log. Called on the listener thread, never from a hook
// procedure.
using StderrSink = std::function<void(std::string_view line)>;
void write_stderr_line(std::string_view line);

// Installs the hooks and runs their message loop until it is told to quit;
// "keyboard hook failed (error {})" when the keyboard hook cannot be
// installed. A missing mouse hook is reported on `err` and the listener goes
// on with the keyboard alone.
Status listen_input_hooks(platform::InputHooks& hooks, const std::shared_ptr<ListenerContext>& ctx,
                          const StderrSink& err);

inline constexpr int kListenerAttempts = 5;

// The body of the input-listener thread: listen_input_hooks, retried after
// 1, 2, 4 and 8 s when the keyboard hook cannot be installed. After the
// fifth failure it gives up and closes the hint channel, whose only sender
// it is, so that the trigger indicator ends.
void input_listener_thread(platform::InputHooks& hooks, std::shared_ptr<ListenerContext> ctx, platform::Clock& clock,
                           const StderrSink& err = write_stderr_line);

}  // namespace twk::triggers
