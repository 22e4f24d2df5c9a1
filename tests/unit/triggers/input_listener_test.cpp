#include "triggers/input_listener.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "platform/event_loop.h"
#include "platform/keys.h"
#include "support/data_dir.h"
#include "support/sim_env.h"

namespace twk::triggers {

void PrintTo(const TriggerHint& h, std::ostream* os) {
  *os << (h.show ? "show(" + h.pattern + ", " + h.text + ")" : std::string("clear"));
}

namespace {

using namespace std::chrono_literals;
namespace vk = platform::vk;
namespace msg = platform::hook_msg;
using platform::sim::Fault;
using platform::sim::JournalKind;
using platform::sim::SimOp;

// The user's keys and clicks on the simulated desktop. Hook procedures run
// only on the listener thread's message loop; settle() returns once that
// thread has handed every record on and waits again.
class DesktopInput {
 public:
  explicit DesktopInput(testing::SimEnv& env) : env_(env) {}

  void key(std::uint32_t code, bool down) {
    if (down) {
      env_.desk.user_press(code);
    } else {
      env_.desk.user_release(code);
    }
    env_.clock.settle();
  }
  // A key synthesised by a program, with the tag it put on the event.
  void injected_key(std::uint32_t code, bool down, std::uint64_t tag) {
    platform::KeyInput e;
    e.vk = static_cast<std::uint16_t>(code);
    e.scan = static_cast<std::uint16_t>(platform::us_scan_code(code));
    e.flags = down ? 0 : platform::key_flag::kKeyUp;
    e.extra_info = tag;
    ASSERT_EQ(env_.desk.keyboard().send_input({&e, 1}), 1u);
    env_.clock.settle();
  }
  void mouse(std::uint32_t message) {
    env_.desk.user_mouse(message);
    env_.clock.settle();
  }
  // Records the hooks have handed on to the next hook.
  std::size_t passed_on() const { return env_.desk.hook_pass_through_count(); }

 private:
  testing::SimEnv& env_;
};

// The vk codes that type `c` on a US keyboard, with Shift when needed.
struct Stroke {
  std::uint32_t code;
  bool shift;
};
Stroke stroke_for(char c) {
  if (c >= 'a' && c <= 'z') return {static_cast<std::uint32_t>(vk::kA + (c - 'a')), false};
  if (c >= 'A' && c <= 'Z') return {static_cast<std::uint32_t>(vk::kA + (c - 'A')), true};
  if (c >= '0' && c <= '9') return {static_cast<std::uint32_t>(vk::k0 + (c - '0')), false};
  switch (c) {
    case ' ':
      return {vk::kSpace, false};
    case '/':
      return {vk::kOem2, false};
    case '?':
      return {vk::kOem2, true};
    case '=':
      return {vk::kOemPlus, false};
    case '+':
      return {vk::kOemPlus, true};
    case '.':
      return {vk::kOemPeriod, false};
    case ',':
      return {vk::kOemComma, false};
    case '!':
      return {vk::k0 + 1, true};
    case '\n':
      return {vk::kReturn, false};
    case '\b':
      return {vk::kBack, false};
    default:
      return {vk::kSpace, false};
  }
}

class Listener : public ::testing::Test {
 protected:
  Listener() {
    ctx_ = std::make_shared<ListenerContext>();
    ctx_->matches = std::make_shared<MatchChannel>(env_.clock);
    ctx_->hints = std::make_shared<HintChannel>(env_.clock);
    ctx_->state = std::make_shared<SharedTriggerState>(new_trigger_state(default_triggers(), env_.clock.now()));
    ctx_->clock = &env_.clock;
    ctx_->launcher = std::make_shared<LauncherEscape>(
        launcher_visible_, [this](std::function<void()> fn) { return loop_.post(std::move(fn)); },
        [this] {
          ++launcher_closes_;
          launcher_visible_ = false;
        });
    // The real listener thread: it installs both hooks and runs their loop.
    env_.threads.spawn("input-listener",
                       [this] { input_listener_thread(env_.desk.hooks(), ctx_, env_.clock, [](std::string_view) {}); });
    env_.clock.settle();
  }
  ~Listener() override {
    env_.desk.hooks().quit_message_loop();
    env_.threads.wait_all_ended();
  }

  void type(std::string_view text) {
    for (char c : text) {
      const Stroke s = stroke_for(c);
      if (s.shift) hooks_.key(vk::kLShift, true);
      hooks_.key(s.code, true);
      hooks_.key(s.code, false);
      if (s.shift) hooks_.key(vk::kLShift, false);
    }
  }
  void chord(std::uint32_t modifier, std::uint32_t code) {
    hooks_.key(modifier, true);
    hooks_.key(code, true);
    hooks_.key(code, false);
    hooks_.key(modifier, false);
  }
  std::string typed() {
    std::lock_guard g(ctx_->state->mutex);
    return std::string(ctx_->state->state.typed());
  }
  std::string pending_id() {
    std::lock_guard g(ctx_->state->mutex);
    const auto& p = ctx_->state->state.pending();
    return p ? p->trigger.id : "";
  }
  std::vector<TriggerHint> hints() {
    std::vector<TriggerHint> out;
    while (auto h = ctx_->hints->try_recv()) out.push_back(*h);
    return out;
  }
  std::vector<TriggerMatch> matches() {
    std::vector<TriggerMatch> out;
    while (auto m = ctx_->matches->try_recv()) out.push_back(*m);
    return out;
  }

  testing::DataDirScope scope_;
  testing::SimEnv env_;
  platform::EventLoop loop_{env_.clock};
  std::atomic<bool> launcher_visible_{false};
  int launcher_closes_ = 0;
  std::shared_ptr<ListenerContext> ctx_;
  DesktopInput hooks_{env_};
};

TEST_F(Listener, TypedKeysReachTheEngineAndMatchesTheChannel) {
  type("note /calc 2+3=");
  auto got = matches();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].trigger.id, "calc");
  EXPECT_EQ(got[0].text, "2+3");
  EXPECT_EQ(typed(), "");
  EXPECT_EQ(hooks_.passed_on(), 32);  // every press and release went on

  type("/search cats");
  // calc was pending from "2+" until it fired.
  EXPECT_EQ(hints(), (std::vector<TriggerHint>{TriggerHint::shown("/calc ", "Calculate a math expression"),
                                               TriggerHint::clear(), TriggerHint::shown("/search ", "Search Google")}));
  type("\n");
  got = matches();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "cats");
  EXPECT_EQ(hints(), (std::vector<TriggerHint>{TriggerHint::clear()}));
}

TEST_F(Listener, ShiftAndTheUsLayout) {
  struct Case {
    std::vector<std::pair<std::uint32_t, bool>> keys;  // (code, down)
    std::string typed;
  } cases[] = {
      {{{vk::kLShift, true}, {vk::k0 + 1, true}, {vk::kOem2, true}, {vk::kMultiply, true}, {vk::kLShift, false}},
       "!?*"},
      {{{vk::kRShift, true}, {vk::kA + 7, true}, {vk::kRShift, false}, {vk::kA + 8, true}}, "Hi"},
      {{{vk::kLShift, true},
        {vk::kNumpad0 + 9, true},
        {vk::kSubtract, true},
        {vk::kOem3, true},
        {vk::kOem7, true},
        {vk::kLShift, false}},
       "(_~\""},
      {{{vk::kCapital, true}, {vk::kCapital, false}, {vk::kA, true}}, "a"},  // Caps Lock is not tracked
      {{{vk::kLMenu, true}, {vk::kA + 1, true}}, "b"},                       // nor is Alt
      {{{vk::kShift, true}, {vk::kA + 2, true}}, "c"},                       // side-neutral Shift is no key
      {{{vk::kDecimal, true},
        {vk::kDivide, true},
        {vk::kAdd, true},
        {vk::kOemMinus, true},
        {vk::kOem4, true},
        {vk::kOem6, true},
        {vk::kOem5, true},
        {vk::kOem1, true},
        {vk::kOemComma, true}},
       "./+-[]\\;,"},
      {{{vk::kF1, true},
        {vk::kF1 + 11, true},
        {vk::kInsert, true},
        {vk::kSnapshot, true},
        {vk::kPause, true},
        {0x07, true},
        {0xE3, true},
        {0xFF, true},
        {vk::kNumLock, true},
        {vk::kOem102, true}},
       ""},
  };
  for (const auto& c : cases) {
    for (auto [code, down] : c.keys) hooks_.key(code, down);
    EXPECT_EQ(typed(), c.typed);
    // Start afresh: every key up, then a click.
    for (auto [code, down] : c.keys) {
      if (down) hooks_.key(code, false);
    }
    hooks_.mouse(msg::kLeftDown);
  }
  // With Alt held the desktop reports WM_SYSKEYDOWN: still a press.
  hooks_.key(vk::kLMenu, true);
  hooks_.key(vk::kA + 25, true);
  EXPECT_EQ(typed(), "z");
}

// A desktop that reads keys in the keyboard's own layout (a German one
// here) hands the character with the key: it wins over the US table, a key
// it says types nothing types nothing, and the key itself still counts for
// what is not a character.
TEST_F(Listener, TheDesktopsReadingOfAKeyWinsOverTheUsLayout) {
  struct Press {
    std::uint32_t code;
    char32_t typed;  // 0: the key types nothing in that layout
  };
  const auto press = [&](const std::vector<Press>& keys) {
    for (const Press& p : keys) {
      platform::KeyboardRecord down;
      down.vk = p.code;
      down.typed_known = true;
      down.typed = p.typed;
      keyboard_hook_proc(down, *ctx_);
      platform::KeyboardRecord up = down;
      up.message = msg::kKeyUp;
      up.typed_known = false;
      if (p.code != vk::kLShift) keyboard_hook_proc(up, *ctx_);
    }
  };
  struct Case {
    std::vector<Press> keys;
    std::string typed;
  } cases[] = {
      // Shift+7 and Shift+0 on a German keyboard: "/" and "=", not "&" and ")".
      {{{vk::kLShift, 0}, {vk::k0 + 7, U'/'}, {vk::kA + ('f' - 'a'), U'F'}}, "/F"},
      // AltGr's characters, the umlaut keys and the key left of Z, which the
      // US table has no character for.
      {{{vk::kRMenu, 0}, {vk::kA + ('q' - 'a'), U'@'}, {vk::kOem1, U'ö'}, {vk::kOem102, U'<'}}, "@ö<"},
      // A dead key types nothing of its own; the letter it composes comes
      // with the next key.
      {{{vk::kOem3, 0}, {vk::kA + ('e' - 'a'), U'ê'}}, "ê"},
      // Backspace erases by its key, whatever the desktop says it types.
      {{{vk::kA, U'a'}, {vk::kA + 1, U'b'}, {vk::kBack, 0}}, "a"},
  };
  for (const auto& c : cases) {
    press(c.keys);
    EXPECT_EQ(typed(), c.typed);
    platform::KeyboardRecord shift_up;
    shift_up.vk = vk::kLShift;
    shift_up.message = msg::kKeyUp;
    keyboard_hook_proc(shift_up, *ctx_);
    hooks_.mouse(msg::kLeftDown);
  }
  // A trigger typed on the German keyboard fires with what was typed.
  press({{vk::kSpace, U' '}, {vk::kLShift, 0}, {vk::k0 + 7, U'/'}});
  platform::KeyboardRecord shift_up;
  shift_up.vk = vk::kLShift;
  shift_up.message = msg::kKeyUp;
  keyboard_hook_proc(shift_up, *ctx_);
  press({{vk::kA + ('c' - 'a'), U'c'},
         {vk::kA, U'a'},
         {vk::kA + ('l' - 'a'), U'l'},
         {vk::kA + ('c' - 'a'), U'c'},
         {vk::kSpace, U' '},
         {vk::k0 + 6, U'6'},
         {vk::kOemPlus, U'+'},
         {vk::k0 + 7, U'7'},
         {vk::kLShift, 0},
         {vk::k0, U'='}});
  const auto got = matches();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].trigger.id, "calc");
  EXPECT_EQ(got[0].text, "6+7");
}

TEST_F(Listener, KeysWithoutACharacterKeepThePendingMatch) {
  type("/search cats");
  for (auto code : {vk::kF1, vk::kInsert, vk::kSnapshot, vk::kCapital, vk::kLMenu, vk::kScroll}) {
    hooks_.key(code, true);
    hooks_.key(code, false);
  }
  EXPECT_EQ(pending_id(), "search");
  EXPECT_EQ(typed(), "/search cats");
}

TEST_F(Listener, CaretKeysClicksAndPasteResetTheText) {
  const std::uint32_t resetting[] = {vk::kEscape, vk::kDelete, vk::kDown,  vk::kUp,   vk::kLeft, vk::kRight,
                                     vk::kHome,   vk::kEnd,    vk::kPrior, vk::kNext, vk::kTab};
  for (auto code : resetting) {
    type("/search cats");
    hints();
    hooks_.key(code, true);
    EXPECT_EQ(typed(), "") << code;
    EXPECT_EQ(pending_id(), "");
    EXPECT_EQ(hints(), (std::vector<TriggerHint>{TriggerHint::clear()}));
  }
  for (auto button : {msg::kLeftDown, msg::kRightDown, msg::kMiddleDown}) {
    type("abc");
    hooks_.mouse(button);
    EXPECT_EQ(typed(), "") << button;
  }
  type("abc");
  for (auto other : {msg::kLeftUp, msg::kMouseMove, msg::kWheel, msg::kMiddleUp}) hooks_.mouse(other);
  EXPECT_EQ(typed(), "abc");

  // Ctrl+V and Win+V paste text the engine did not see.
  for (auto mod : {vk::kLControl, vk::kRControl, vk::kLWin, vk::kRWin}) {
    type("/search cats");
    chord(mod, vk::kA + ('v' - 'a'));
    EXPECT_EQ(typed(), "") << mod;
    EXPECT_EQ(pending_id(), "");
  }
  // Other chords change nothing.
  type("/search cats");
  chord(vk::kLControl, vk::kA + ('c' - 'a'));
  chord(vk::kLControl, vk::kBack);
  chord(vk::kLControl, vk::kReturn);
  chord(vk::kLWin, vk::kLeft);
  EXPECT_EQ(typed(), "/search cats");
  EXPECT_EQ(pending_id(), "search");
  EXPECT_TRUE(matches().empty());
  // A release of Ctrl that the hook missed leaves the flag set until the next release.
  hooks_.key(vk::kLControl, true);
  type("x");
  EXPECT_EQ(typed(), "/search cats");
  hooks_.key(vk::kRControl, false);
  type("x");
  EXPECT_EQ(typed(), "/search catsx");
}

TEST_F(Listener, TriggersOffIgnoresTypingButNotClicksOrEscape) {
  type("abc");
  ctx_->enabled->store(false);
  type("def\b\n");
  hooks_.key(vk::kLeft, true);
  EXPECT_EQ(typed(), "abc");
  hooks_.mouse(msg::kLeftDown);
  EXPECT_EQ(typed(), "");

  launcher_visible_ = true;
  hooks_.key(vk::kEscape, true);
  EXPECT_EQ(launcher_closes_, 0);  // posted, not done on the hook thread
  loop_.run_pending();
  EXPECT_EQ(launcher_closes_, 1);
  EXPECT_NE(scope_.log().find("[launcher] closed by global Escape"), std::string::npos);
}

TEST_F(Listener, EscapeClosesAVisibleLauncherOnceAndResetsTheEngine) {
  type("abc");
  hooks_.key(vk::kEscape, true);  // launcher hidden: only the reset
  EXPECT_EQ(typed(), "");
  EXPECT_EQ(loop_.run_pending(), 0u);

  launcher_visible_ = true;
  type("abc");
  // The loop is busy: a burst of Escapes passes the hook at once and posts one close.
  for (int i = 0; i < 5; ++i) hooks_.key(vk::kEscape, true);
  EXPECT_EQ(typed(), "");
  EXPECT_EQ(hooks_.passed_on(), 6 + 1 + 6 + 5);
  loop_.run_pending();
  EXPECT_EQ(launcher_closes_, 1);
  const std::string log = scope_.log();
  EXPECT_EQ(log.find("[launcher] closed by global Escape"), log.rfind("[launcher] closed by global Escape"));

  // Hidden again before the loop runs the task: nothing is closed.
  launcher_visible_ = true;
  hooks_.key(vk::kEscape, true);
  launcher_visible_ = false;
  loop_.run_pending();
  EXPECT_EQ(launcher_closes_, 1);

  // Without an application only the reset happens.
  ctx_->launcher.reset();
  launcher_visible_ = true;
  type("abc");
  hooks_.key(vk::kEscape, true);
  EXPECT_EQ(typed(), "");
  EXPECT_EQ(loop_.run_pending(), 0u);
}

TEST_F(Listener, OurOwnInjectedKeysCountLikeTypedOnes) {
  constexpr std::uint64_t kOwnTag = 0x54574B;  // what our synthesiser puts on its keys
  type("hello world");
  for (int i = 0; i < 5; ++i) {
    hooks_.injected_key(vk::kBack, true, kOwnTag);
    hooks_.injected_key(vk::kBack, false, kOwnTag);
  }
  EXPECT_EQ(typed(), "hello ");
  hooks_.injected_key(vk::kLControl, true, kOwnTag);
  hooks_.injected_key(vk::kA + ('v' - 'a'), true, kOwnTag);
  hooks_.injected_key(vk::kA + ('v' - 'a'), false, kOwnTag);
  hooks_.injected_key(vk::kLControl, false, kOwnTag);
  EXPECT_EQ(typed(), "");
  hooks_.injected_key(vk::kA, true, 0);
  EXPECT_EQ(typed(), "a");
}

TEST_F(Listener, AHeldEngineLockDropsKeysWithoutWaiting) {
  type("abc");
  std::mutex m;
  std::condition_variable cv;
  bool held = false, release = false;
  std::thread holder([&] {
    std::lock_guard engine(ctx_->state->mutex);
    std::unique_lock g(m);
    held = true;
    cv.notify_all();
    cv.wait(g, [&] { return release; });
  });
  {
    std::unique_lock g(m);
    cv.wait(g, [&] { return held; });
  }
  const auto start = std::chrono::steady_clock::now();
  type("def\b\n");
  hooks_.key(vk::kLeft, true);
  hooks_.mouse(msg::kLeftDown);
  const auto spent = std::chrono::steady_clock::now() - start;
  // 12 events, each a few yields at most; a wait for the holder would last
  // until it is released below.
  EXPECT_LT(spent, 2s);
  EXPECT_EQ(hooks_.passed_on(), 6 + 12);
  {
    std::lock_guard g(m);
    release = true;
    cv.notify_all();
  }
  holder.join();
  EXPECT_EQ(typed(), "abc");  // every event was dropped for the engine
  type("d");
  EXPECT_EQ(typed(), "abcd");
}

// Holds a channel's lock on another thread until released, as a receiver
// taken off the CPU in the middle of a pop would.
class ChannelHolder {
 public:
  template <class Channel>
  explicit ChannelHolder(Channel& channel) {
    thread_ = std::thread([this, &channel] {
      auto lock = channel.hold_lock_for_tests();
      std::unique_lock g(m_);
      held_ = true;
      cv_.notify_all();
      cv_.wait(g, [&] { return release_; });
    });
    std::unique_lock g(m_);
    cv_.wait(g, [&] { return held_; });
  }
  ~ChannelHolder() { release(); }
  void release() {
    {
      std::lock_guard g(m_);
      release_ = true;
      cv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false, release_ = false;
  std::thread thread_;
};

TEST_F(Listener, AMatchFiredWhileTheChannelIsBusyIsHeldAndSentInOrder) {
  ChannelHolder holder(*ctx_->matches);
  const auto start = std::chrono::steady_clock::now();
  type("/calc 1+1=");
  type("/calc 2+2=");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "the hook never waits for the lock";
  EXPECT_EQ(ctx_->held->size(), 2u);
  holder.release();
  EXPECT_TRUE(matches().empty()) << "still held until the next event";

  // The next key passes them on first, oldest first; a match fired with
  // the channel free again goes behind them.
  type("/calc 3+3=");
  const auto got = matches();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].text, "1+1");
  EXPECT_EQ(got[1].text, "2+2");
  EXPECT_EQ(got[2].text, "3+3");
  EXPECT_TRUE(ctx_->held->empty());
}

TEST_F(Listener, HeldMatchesReachTheReaderWithoutAnotherKey) {
  {
    ChannelHolder holder(*ctx_->matches);
    type("/calc 1+1=");
    hooks_.mouse(msg::kLeftDown);  // a later event, still busy: stays held
    EXPECT_EQ(ctx_->held->size(), 1u);
  }
  // The poller's round, on a thread that may wait.
  deliver_held_matches(*ctx_);
  const auto got = matches();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].trigger.id, "calc");
  EXPECT_TRUE(ctx_->held->empty());

  // A waiting deliverer gets through a lock that comes free later.
  auto holder = std::make_unique<ChannelHolder>(*ctx_->matches);
  type("/calc 2+2=");
  std::thread poller([&] { deliver_held_matches(*ctx_); });
  holder.reset();
  poller.join();
  EXPECT_EQ(matches().size(), 1u);
  EXPECT_TRUE(ctx_->held->empty());
}

TEST_F(Listener, HeldMatchesAreDroppedOnceTheReaderIsGone) {
  {
    ChannelHolder holder(*ctx_->matches);
    type("/calc 1+1=");
  }
  ctx_->matches->close();
  type("a");
  EXPECT_TRUE(ctx_->held->empty()) << "nothing keeps piling up for a closed channel";
  type("/calc 2+2=");
  EXPECT_TRUE(ctx_->held->empty());
}

TEST_F(Listener, GoneReceiversDiscardMatchesAndHints) {
  ctx_->matches->close();
  ctx_->hints->close();
  type("/search cats\n/calc 1+1=");
  EXPECT_EQ(typed(), "");
  EXPECT_TRUE(matches().empty());
}

TEST(TryLock, SucceedsWhenFreeAndGivesUpWhenHeld) {
  SharedTriggerState shared(new_trigger_state({}, platform::Instant{}));
  {
    auto lock = try_lock_trigger_state(shared);
    EXPECT_TRUE(lock.owns_lock());
  }
  std::unique_lock<std::mutex> hold(shared.mutex);
  bool got = true;
  std::thread tryer([&] { got = try_lock_trigger_state(shared).owns_lock(); });
  tryer.join();
  EXPECT_FALSE(got);
}

class ListenerThread : public ::testing::Test {
 protected:
  ListenerThread() {
    ctx_ = std::make_shared<ListenerContext>();
    ctx_->matches = std::make_shared<MatchChannel>(env_.clock);
    ctx_->hints = std::make_shared<HintChannel>(env_.clock);
    ctx_->state = std::make_shared<SharedTriggerState>(new_trigger_state(default_triggers(), env_.clock.now()));
    ctx_->clock = &env_.clock;
  }
  ~ListenerThread() override {
    env_.desk.hooks().quit_message_loop();
    env_.threads.wait_all_ended();
  }
  void start() {
    env_.threads.spawn("input-listener", [this] {
      input_listener_thread(env_.desk.hooks(), ctx_, env_.clock, [this](std::string_view line) {
        std::lock_guard g(m_);
        lines_.emplace_back(line);
      });
    });
    env_.clock.settle();
  }
  std::vector<std::string> lines() {
    std::lock_guard g(m_);
    return lines_;
  }
  // The listener thread's own sleeps (the test's advances are journalled too).
  std::vector<std::string> listener_sleeps() {
    std::vector<std::string> out;
    for (const auto& e : env_.desk.journal().entries()) {
      if (e.kind == JournalKind::kSleep && e.thread == "input-listener") out.push_back(e.text);
    }
    return out;
  }

  testing::SimEnv env_;
  std::shared_ptr<ListenerContext> ctx_;
  std::mutex m_;
  std::vector<std::string> lines_;
};

TEST_F(ListenerThread, GivesUpAfterFiveFailedInstallations) {
  // Each attempt meets the error the desktop answers at its time.
  const std::uint32_t codes[] = {5, 5, 1400, 5, 8};
  env_.desk.inject(SimOp::kHookKeyboard, Fault::fail_always(codes[0]));
  start();
  for (int attempt = 1; attempt < 5; ++attempt) {
    env_.desk.inject(SimOp::kHookKeyboard, Fault::fail_always(codes[attempt]));
    env_.clock.advance(std::chrono::seconds(1LL << (attempt - 1)));
  }
  EXPECT_TRUE(env_.threads.wait_all_ended());
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "[AUTO-TRIGGER] Listener error (attempt 1/5): keyboard hook failed (error 5)",
                         "[AUTO-TRIGGER] Listener error (attempt 2/5): keyboard hook failed (error 5)",
                         "[AUTO-TRIGGER] Listener error (attempt 3/5): keyboard hook failed (error 1400)",
                         "[AUTO-TRIGGER] Listener error (attempt 4/5): keyboard hook failed (error 5)",
                         "[AUTO-TRIGGER] Listener error (attempt 5/5): keyboard hook failed (error 8)",
                         "[AUTO-TRIGGER] Giving up after 5 attempts - triggers will NOT work",
                     }));
  EXPECT_EQ(listener_sleeps(),
            (std::vector<std::string>{"sleep 1000ms", "sleep 2000ms", "sleep 4000ms", "sleep 8000ms"}));
  EXPECT_EQ(env_.clock.elapsed(), 15s);
  EXPECT_EQ(env_.desk.calls(SimOp::kHookMouse), 0u);  // never tried without a keyboard hook
  // The indicator's channel ends with the listener.
  EXPECT_EQ(ctx_->hints->recv(), std::nullopt);
}

TEST_F(ListenerThread, RetriesUntilTheHookIsInstalledThenRunsTheLoop) {
  env_.desk.inject(SimOp::kHookKeyboard, Fault::fail_times(2, 5));
  env_.desk.inject(SimOp::kHookMouse, Fault::fail_always(6));
  start();
  env_.clock.advance(3s);  // the retries after 1 and 2 s
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "[AUTO-TRIGGER] Listener error (attempt 1/5): keyboard hook failed (error 5)",
                         "[AUTO-TRIGGER] Listener error (attempt 2/5): keyboard hook failed (error 5)",
                         "[AUTO-TRIGGER] mouse hook failed, continuing keyboard-only",
                     }));
  EXPECT_EQ(listener_sleeps(), (std::vector<std::string>{"sleep 1000ms", "sleep 2000ms"}));
  EXPECT_EQ(env_.desk.installed_keyboard_hooks(), 1u);
  // Keyboard only: keys arrive, clicks do nothing.
  env_.desk.user_press(vk::kA);
  env_.desk.user_mouse(msg::kLeftDown);
  env_.clock.settle();
  {
    std::lock_guard g(ctx_->state->mutex);
    EXPECT_EQ(ctx_->state->state.typed(), "a");
  }
  env_.desk.hooks().quit_message_loop();
  EXPECT_TRUE(env_.threads.wait_all_ended());
  EXPECT_EQ(env_.desk.installed_keyboard_hooks(), 0u);  // uninstalled when the loop ended
  EXPECT_EQ(env_.desk.journal().count("hook uninstalled"), 1u);
  EXPECT_EQ(env_.desk.calls(SimOp::kHookKeyboard), 3u);
  EXPECT_EQ(lines().size(), 3u);  // no retry after the loop ended
}

}  // namespace
}  // namespace twk::triggers
