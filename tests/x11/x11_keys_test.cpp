// The X11 keys against a real display: every key typed reaches the hook as
// the engine reads it, our own typing lands exactly, our keys carry our tag,
// and global shortcuts are grabbed, fire, and are refused when taken.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "base/utf8.h"
#include "platform/event_loop.h"
#include "platform/keys.h"
#include "platform/us_keyboard.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_input.h"
#include "platform/x11/x11_keys_xcb_xkb.h"
#include "x11/support/x11_session.h"

namespace twk::platform::x11 {
namespace {

using namespace std::chrono_literals;
using x11test::Child;
using x11test::read_file;
using x11test::run;
using x11test::wait_for;

constexpr std::uint64_t kTag = 0x54574B31;

// The keys a hold's end gives, once the desktop's thread has let the
// keyboard go.
std::optional<std::vector<HeldKey>> end_hold(X11Input& input) {
  auto told = std::make_shared<std::promise<std::optional<std::vector<HeldKey>>>>();
  auto answer = told->get_future();
  input.end_key_hold([told](std::optional<std::vector<HeldKey>> keys) { told->set_value(std::move(keys)); });
  if (answer.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "the hold's end was never answered";
    return std::nullopt;
  }
  return answer.get();
}

// The hook thread of the test: installs both hooks and runs their loop.
class HookRecorder {
 public:
  explicit HookRecorder(X11Input& input) : input_(input) {
    thread_ = std::thread([this] {
      const bool ok = input_.install_keyboard([this](const KeyboardRecord& r) {
        std::lock_guard lock(mutex_);
        keys_.push_back(r);
      }) == 0 && input_.install_mouse([this](const MouseRecord& r) {
        std::lock_guard lock(mutex_);
        mice_.push_back(r);
      }) == 0;
      ok_.store(ok ? 1 : 2);
      if (ok) input_.run_message_loop();
      input_.uninstall();
    });
    wait_for([&] { return ok_.load() != 0; });
  }
  ~HookRecorder() {
    input_.quit_message_loop();
    thread_.join();
  }
  bool ok() const { return ok_.load() == 1; }
  std::vector<KeyboardRecord> keys() {
    std::lock_guard lock(mutex_);
    return keys_;
  }
  std::vector<MouseRecord> mice() {
    std::lock_guard lock(mutex_);
    return mice_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    keys_.clear();
    mice_.clear();
  }

 private:
  X11Input& input_;
  std::mutex mutex_;
  std::vector<KeyboardRecord> keys_;
  std::vector<MouseRecord> mice_;
  std::atomic<int> ok_{0};
  std::thread thread_;
};

// What a US table makes of the records' virtual keys: the characters of
// key presses, with Shift followed from the records themselves.
std::string engine_text(const std::vector<KeyboardRecord>& records) {
  std::string out;
  bool left = false;
  bool right = false;
  for (const KeyboardRecord& r : records) {
    const bool down = r.message == hook_msg::kKeyDown || r.message == hook_msg::kSysKeyDown;
    if (r.vk == vk::kLShift) left = down;
    if (r.vk == vk::kRShift) right = down;
    if (!down) continue;
    if (const auto c = us_char_for(r.vk, left || right)) out += static_cast<char>(*c);
  }
  return out;
}

// What the key presses type as the hook read them in the keyboard's own
// layout and state, as UTF-8.
std::string typed_text(const std::vector<KeyboardRecord>& records) {
  std::string out;
  for (const KeyboardRecord& r : records) {
    const bool down = r.message == hook_msg::kKeyDown || r.message == hook_msg::kSysKeyDown;
    if (down && r.typed_known && r.typed != 0) utf8::append(out, r.typed);
  }
  return out;
}

// The GTK fixture window with its entry, active and focused.
class EntryWindow {
 public:
  explicit EntryWindow(const std::string& title)
      : path_(std::filesystem::temp_directory_path() / ("twk-keys-" + std::to_string(getpid()) + "-" + title)),
        child_({"/usr/bin/python3", x11test::apps_dir() + "/keys_entry.py", title, path_.string()}) {
    std::filesystem::remove(path_);
    ready_ =
        wait_for([&] { return std::filesystem::exists(path_); }) &&
        run({"xdotool", "search", "--sync", "--name", "^" + title + "$", "windowactivate", "--sync"}).exit_code == 0;
  }
  ~EntryWindow() {
    child_.stop();
    std::filesystem::remove(path_);
  }
  bool ready() const { return ready_; }
  std::string text() const { return read_file(path_.string()); }
  bool shows(const std::string& want) const {
    return wait_for([&] { return text() == want; });
  }

 private:
  std::filesystem::path path_;
  Child child_;
  bool ready_ = false;
};

// Another client pressing keys by keycode through XTEST.
class OtherClient {
 public:
  OtherClient() : conn_(std::move(Connection::open("")).value()) {}
  void tap(xcb_keycode_t kc) {
    xcb_test_fake_input(conn_->get(), XCB_KEY_PRESS, kc, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    xcb_test_fake_input(conn_->get(), XCB_KEY_RELEASE, kc, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    sync();
  }
  void lock_group(std::uint8_t group) {
    // XKB answers a client only after it said which version it speaks.
    std::free(xcb_xkb_use_extension_reply(conn_->get(), xcb_xkb_use_extension(conn_->get(), 1, 0), nullptr));
    xcb_xkb_latch_lock_state(conn_->get(), XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, group, 0, 0, 0);
    sync();
  }
  void sync() { std::free(xcb_get_input_focus_reply(conn_->get(), xcb_get_input_focus(conn_->get()), nullptr)); }
  Connection& conn() { return *conn_; }

 private:
  std::unique_ptr<Connection> conn_;
};

// A keyboard of its own, as a person's second keyboard is: keys sent through
// XTEST's device request on the display's physical keyboard slave ("Xvfb
// keyboard"), not through the XTEST keyboard our keys and xdotool's share.
class SecondKeyboard {
 public:
  SecondKeyboard() : conn_(std::move(Connection::open("")).value()) {
    xcb_connection_t* c = conn_->get();
    std::free(xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
    const auto* ext = xcb_get_extension_data(c, &xcb_input_id);
    if (ext != nullptr && ext->present != 0) first_event_ = ext->first_event;
    auto* reply = xcb_input_xi_query_device_reply(c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL), nullptr);
    if (reply == nullptr) return;
    for (auto it = xcb_input_xi_query_device_infos_iterator(reply); it.rem > 0; xcb_input_xi_device_info_next(&it)) {
      const std::string name(xcb_input_xi_device_info_name(it.data),
                             static_cast<std::size_t>(xcb_input_xi_device_info_name_length(it.data)));
      if (it.data->type == XCB_INPUT_DEVICE_TYPE_SLAVE_KEYBOARD && name.find("XTEST") == std::string::npos)
        device_ = static_cast<std::uint8_t>(it.data->deviceid);
    }
    std::free(reply);
  }
  bool ok() const { return device_ != 0 && first_event_ != 0; }
  // XInput 1's DeviceKeyPress and DeviceKeyRelease follow its first event.
  void key(xcb_keycode_t kc, bool down) {
    xcb_test_fake_input(conn_->get(), static_cast<std::uint8_t>(first_event_ + (down ? 1 : 2)), kc, XCB_CURRENT_TIME,
                        XCB_WINDOW_NONE, 0, 0, device_);
    std::free(xcb_get_input_focus_reply(conn_->get(), xcb_get_input_focus(conn_->get()), nullptr));
  }

 private:
  std::unique_ptr<Connection> conn_;
  std::uint8_t first_event_ = 0;
  std::uint8_t device_ = 0;
};

std::unique_ptr<X11Input> open_input(const X11InputOptions& options = {}) {
  auto input = X11Input::open("", options);
  EXPECT_TRUE(input.ok()) << (input.ok() ? "" : input.error());
  return input.ok() ? std::move(input).value() : nullptr;
}

bool clear_entry() { return run({"xdotool", "key", "--clearmodifiers", "ctrl+a", "BackSpace"}).exit_code == 0; }

// The layout is the session's: every case leaves it as it found it.
struct UsLayoutAfter {
  ~UsLayoutAfter() { run({"setxkbmap", "-layout", "us"}); }
};

TEST(X11Keys, AnotherClientsTypingReachesTheHookWithTheVirtualKeysOfUsGermanAndARussianGroup) {
  UsLayoutAfter restore;
  auto input = open_input();
  ASSERT_TRUE(input);
  HookRecorder hook(*input);
  ASSERT_TRUE(hook.ok());
  EntryWindow win("KeysForeign");
  ASSERT_TRUE(win.ready());

  // us: what the application got is what the engine reads.
  ASSERT_EQ(run({"xdotool", "type", "--delay", "15", "Hello, World 42;"}).exit_code, 0);
  ASSERT_TRUE(win.shows("Hello, World 42;")) << win.text();
  EXPECT_TRUE(wait_for([&] { return engine_text(hook.keys()) == "Hello, World 42;"; })) << engine_text(hook.keys());
  for (const KeyboardRecord& r : hook.keys()) {
    EXPECT_TRUE(r.injected);  // xdotool's keys come from an XTEST device
    EXPECT_EQ(r.extra_info, 0u);
  }

  // de: the German Z key (the US Y position) is the engine's "z".
  ASSERT_EQ(run({"setxkbmap", "-layout", "de"}).exit_code, 0);
  ASSERT_TRUE(clear_entry());
  ASSERT_TRUE(win.shows(""));
  hook.clear();
  ASSERT_EQ(run({"xdotool", "type", "--delay", "15", "Zeppelin 42 yz"}).exit_code, 0);
  ASSERT_TRUE(win.shows("Zeppelin 42 yz")) << win.text();
  EXPECT_TRUE(wait_for([&] { return engine_text(hook.keys()) == "Zeppelin 42 yz"; })) << engine_text(hook.keys());
  const auto keys = hook.keys();
  const bool z_at_us_y = std::any_of(keys.begin(), keys.end(), [](const KeyboardRecord& r) {
    return r.vk == vk::kA + ('z' - 'a') && r.scan == 0x15;  // set-1 scan code of the US Y
  });
  EXPECT_TRUE(z_at_us_y);

  // us,ru with the Russian group locked by another client (no key says so):
  // the keys at A, B, C type фис and report the virtual keys A, B, C.
  ASSERT_EQ(run({"setxkbmap", "-layout", "us,ru"}).exit_code, 0);
  ASSERT_TRUE(clear_entry());
  ASSERT_TRUE(win.shows(""));
  OtherClient other;
  other.lock_group(1);
  hook.clear();
  for (xcb_keycode_t kc : {38, 56, 54}) other.tap(kc);
  ASSERT_TRUE(win.shows("фис")) << win.text();
  EXPECT_TRUE(wait_for([&] { return engine_text(hook.keys()) == "abc"; })) << engine_text(hook.keys());
  other.lock_group(0);

  // A click is a press of the mouse hook; the wheel is not.
  hook.clear();
  ASSERT_EQ(run({"xdotool", "click", "1", "click", "4"}).exit_code, 0);
  EXPECT_TRUE(wait_for([&] { return !hook.mice().empty(); }));
  const auto mice = hook.mice();
  ASSERT_EQ(mice.size(), 1u);
  EXPECT_EQ(mice[0].message, hook_msg::kLeftDown);
  EXPECT_TRUE(mice[0].injected);
}

// What the hook reads a key as typing is what the application got, in the
// US, German and French layouts, with AltGr, dead keys, and a group locked
// by no key.
TEST(X11Keys, KeysReachTheHookWithWhatTheyTypeInTheLayoutOfTheMoment) {
  UsLayoutAfter restore;
  auto input = open_input();
  ASSERT_TRUE(input);
  HookRecorder hook(*input);
  ASSERT_TRUE(hook.ok());
  EntryWindow win("KeysTyped");
  ASSERT_TRUE(win.ready());

  struct Case {
    const char* layout;
    std::string text;
  };
  const Case cases[] = {
      {"us", "so /fx 6*7= Hi!"},
      // "/" "=" "*" are shifted keys here, "@{" need AltGr, y and z swap.
      {"de", "so /fx 6*7= @{Grüße} yz<>"},
      {"fr", "so /fx 6*7= aqwz!&"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    ASSERT_EQ(run({"setxkbmap", "-layout", c.layout}).exit_code, 0);
    ASSERT_TRUE(clear_entry());
    ASSERT_TRUE(win.shows(""));
    hook.clear();
    ASSERT_EQ(run({"xdotool", "type", "--delay", "20", c.text}).exit_code, 0);
    ASSERT_TRUE(win.shows(c.text)) << win.text();
    EXPECT_TRUE(wait_for([&] { return typed_text(hook.keys()) == c.text; })) << typed_text(hook.keys());
  }

  // A German dead key types nothing itself; the letter it makes does.
  ASSERT_EQ(run({"setxkbmap", "-layout", "de"}).exit_code, 0);
  ASSERT_TRUE(clear_entry());
  ASSERT_TRUE(win.shows(""));
  hook.clear();
  ASSERT_EQ(run({"xdotool", "key", "--delay", "20", "dead_circumflex", "e", "dead_acute", "a"}).exit_code, 0);
  ASSERT_TRUE(win.shows("êá")) << win.text();
  EXPECT_TRUE(wait_for([&] { return typed_text(hook.keys()) == "êá"; })) << typed_text(hook.keys());

  // us,ru with the Russian group locked by another client.
  ASSERT_EQ(run({"setxkbmap", "-layout", "us,ru"}).exit_code, 0);
  ASSERT_TRUE(clear_entry());
  ASSERT_TRUE(win.shows(""));
  OtherClient other;
  other.lock_group(1);
  hook.clear();
  for (xcb_keycode_t kc : {38, 56, 54}) other.tap(kc);
  ASSERT_TRUE(win.shows("фис")) << win.text();
  EXPECT_TRUE(wait_for([&] { return typed_text(hook.keys()) == "фис"; })) << typed_text(hook.keys());
  other.lock_group(0);
}

// A key held past the repeat delay reaches the hook once for every press
// the server makes of it, as the application gets them: a held Backspace
// deletes as many characters for the typed triggers as in the field, and a
// held letter types as many. Held on xdotool's keyboard and on a second one.
TEST(X11Keys, AHeldKeyReachesTheHookOnceForEveryRepeatTheApplicationGets) {
  auto input = open_input();
  ASSERT_TRUE(input);
  HookRecorder hook(*input);
  ASSERT_TRUE(hook.ok());
  EntryWindow win("KeysRepeat");
  ASSERT_TRUE(win.ready());
  SecondKeyboard second;
  ASSERT_TRUE(second.ok());
  const std::string start = "so /calc 6*7999999999999999999999999999999999999999";
  const auto presses = [&](std::uint32_t v) {
    const auto keys = hook.keys();
    return std::count_if(keys.begin(), keys.end(),
                         [&](const KeyboardRecord& r) { return r.vk == v && r.message == hook_msg::kKeyDown; });
  };
  struct Case {
    const char* name;
    xcb_keycode_t key;
    std::uint32_t vk;
    bool second_keyboard;
  };
  const Case cases[] = {
      {"backspace", 22, vk::kBack, false},
      {"letter", 26, vk::kA + ('e' - 'a'), false},
      {"backspace on a second keyboard", 22, vk::kBack, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(clear_entry());
    ASSERT_TRUE(win.shows(""));
    ASSERT_EQ(run({"xdotool", "type", "--delay", "5", start}).exit_code, 0);
    ASSERT_TRUE(win.shows(start)) << win.text();
    hook.clear();
    const auto hold = [&](bool down) {
      if (c.second_keyboard) {
        second.key(c.key, down);
      } else {
        run({"xdotool", down ? "keydown" : "keyup", c.vk == vk::kBack ? "BackSpace" : "e"});
      }
    };
    hold(true);
    // Held until the server repeated it a few times (the field says so).
    const bool repeated =
        wait_for([&] { return win.text().size() + 6 <= start.size() || win.text().size() >= start.size() + 6; });
    hold(false);
    ASSERT_TRUE(repeated) << win.text();
    std::string settled;
    ASSERT_TRUE(wait_for([&] {
      const std::string now = win.text();
      const auto moved = static_cast<long>(now.size()) - static_cast<long>(start.size());
      settled = now;
      return presses(c.vk) == (c.vk == vk::kBack ? -moved : moved);
    })) << presses(c.vk)
        << " presses, the field: " << settled;
  }
}

// Sends text as the typing code does: one UTF-16 unit a call, down and up,
// and the typing code's 5 ms pause between characters.
void type_like_the_typing_code(X11Input& input, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t cp = utf8::decode(text, i);
    std::string one;
    utf8::append(one, cp);
    for (char16_t unit : utf8::to_utf16(one)) {
      KeyInput down;
      down.scan = unit;
      down.flags = key_flag::kUnicode;
      down.extra_info = kTag;
      KeyInput up = down;
      up.flags |= key_flag::kKeyUp;
      const KeyInput batch[] = {down, up};
      ASSERT_EQ(input.send_input(batch), 2u);
    }
    std::this_thread::sleep_for(5ms);
  }
}

// Whether any keycode of the user's keymap holds `keysym`.
bool keymap_holds(Connection& c, xcb_keysym_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(c.get());
  auto* reply = xcb_get_keyboard_mapping_reply(
      c.get(),
      xcb_get_keyboard_mapping(c.get(), setup->min_keycode,
                               static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1)),
      nullptr);
  if (reply == nullptr) return false;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
  const int n = xcb_get_keyboard_mapping_keysyms_length(reply);
  const bool found = std::find(syms, syms + n, keysym) != syms + n;
  std::free(reply);
  return found;
}

TEST(X11Keys, OurTypingLandsExactlyCarriesOurTagAndIgnoresTheUsersHeldShift) {
  auto input = open_input();
  ASSERT_TRUE(input);
  HookRecorder hook(*input);
  ASSERT_TRUE(hook.ok());
  EntryWindow win("KeysOwn");
  ASSERT_TRUE(win.ready());

  const std::string text = "Grüße, 日本 ✓";
  type_like_the_typing_code(*input, text);
  ASSERT_TRUE(win.shows(text)) << win.text();
  // Each unit is one press and one release for the hook, with our tag, as a
  // Windows hook shows Unicode input.
  EXPECT_TRUE(wait_for([&] { return hook.keys().size() >= 2 * utf8::to_utf16(text).size(); }));
  std::u16string units;
  for (const KeyboardRecord& r : hook.keys()) {
    EXPECT_TRUE(r.injected);
    EXPECT_EQ(r.extra_info, kTag);
    EXPECT_EQ(r.vk, vk::kPacket);
    if (r.message == hook_msg::kKeyDown) units += static_cast<char16_t>(r.scan);
  }
  EXPECT_EQ(units, utf8::to_utf16(text));
  // The spare keycodes are given back once typing stops (one keycode after
  // the other: the wait is for the last of them).
  OtherClient other;
  EXPECT_TRUE(wait_for([&] {
    return !keymap_holds(other.conn(), 0x1000000 + 0x65E5) && !keymap_holds(other.conn(), 0x1000000 + 0x2713);
  }));

  // The user still holds Shift (after a shortcut): our keys have their own.
  ASSERT_TRUE(clear_entry());
  ASSERT_TRUE(win.shows(""));
  hook.clear();
  ASSERT_EQ(run({"xdotool", "keydown", "shift"}).exit_code, 0);
  type_like_the_typing_code(*input, "ab");
  ASSERT_EQ(run({"xdotool", "keyup", "shift"}).exit_code, 0);
  EXPECT_TRUE(win.shows("ab")) << win.text();
  // Others' keys carry no tag; ours do.
  const auto keys = hook.keys();
  const auto tagged =
      std::count_if(keys.begin(), keys.end(), [](const KeyboardRecord& r) { return r.extra_info == kTag; });
  EXPECT_EQ(tagged, 4);
  const bool shift_untagged = std::any_of(keys.begin(), keys.end(), [](const KeyboardRecord& r) {
    return r.vk == vk::kLShift && r.extra_info == 0 && r.injected;
  });
  EXPECT_TRUE(shift_untagged);
}

// What we type is the text whatever the person's keyboard holds: Caps Lock
// and NumLock on, a Shift held on another keyboard (before the typing, or
// pressed again between two characters), on the keyboard the product types
// on (the person's own, no private master); the locks stay as they were.
TEST(X11Keys, OurTypingIsTheTextWhateverTheLocksAndAShiftHeldOnAnotherKeyboard) {
  auto input = open_input();
  ASSERT_TRUE(input);
  EntryWindow win("KeysLocks");
  ASSERT_TRUE(win.ready());
  SecondKeyboard second;
  ASSERT_TRUE(second.ok());
  OtherClient other;
  const auto locked = [&] {
    auto* reply = xcb_xkb_get_state_reply(other.conn().get(),
                                          xcb_xkb_get_state(other.conn().get(), XCB_XKB_ID_USE_CORE_KBD), nullptr);
    const std::uint8_t mods = reply != nullptr ? reply->lockedMods : 0;
    std::free(reply);
    return mods;
  };
  std::free(xcb_xkb_use_extension_reply(other.conn().get(), xcb_xkb_use_extension(other.conn().get(), 1, 0), nullptr));
  constexpr xcb_keycode_t kCapsLock = 66;
  constexpr xcb_keycode_t kNumLock = 77;
  constexpr xcb_keycode_t kShift = 50;
  const std::string text = "abc Hi, é!";
  struct Case {
    const char* name;
    std::vector<xcb_keycode_t> taps;  // on the second keyboard, before and again after
    bool hold_shift = false;
  };
  const Case cases[] = {
      {"caps lock", {kCapsLock}},
      {"num lock", {kNumLock}},
      {"shift held", {}, true},
      {"caps lock and shift held", {kCapsLock}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(clear_entry());
    ASSERT_TRUE(win.shows(""));
    const std::uint8_t locks_before = locked();
    for (const xcb_keycode_t kc : c.taps) {
      second.key(kc, true);
      second.key(kc, false);
    }
    const std::uint8_t locks_on = locked();
    ASSERT_NE(locks_on == locks_before, !c.taps.empty());
    if (c.hold_shift) second.key(kShift, true);
    type_like_the_typing_code(*input, "abc ");
    // Shift again between two characters, as a person's hand may, once the
    // first are there (see the release below).
    EXPECT_TRUE(win.shows("abc ")) << win.text();
    if (c.hold_shift) second.key(kShift, true);
    type_like_the_typing_code(*input, "Hi, é!");
    // The person lets Shift go once the text is there: a release on the
    // other keyboard while our last keys are still on their way to the
    // server would let go of the Shift we hold for them as well (one
    // modifier state for every keyboard).
    EXPECT_TRUE(win.shows(text)) << win.text();
    if (c.hold_shift) second.key(kShift, false);
    EXPECT_EQ(locked(), locks_on);
    for (const xcb_keycode_t kc : c.taps) {
      second.key(kc, true);
      second.key(kc, false);
    }
    EXPECT_EQ(locked(), locks_before);
  }
}

// An event loop on a thread of its own for the case's life: shortcut
// handlers run there, as on the program's loop.
struct RunningLoop {
  EventLoop loop{real_clock()};
  std::thread thread{[this] { loop.run(); }};
  RunningLoop() = default;
  RunningLoop(const RunningLoop&) = delete;
  RunningLoop& operator=(const RunningLoop&) = delete;
  ~RunningLoop() {
    loop.quit(0);
    thread.join();
  }
};

TEST(X11Keys, AGrabbedShortcutFiresWithoutReachingTheApplication) {
  auto input = open_input();
  ASSERT_TRUE(input);
  HookRecorder hook(*input);
  RunningLoop running;
  input->set_handler_loop(running.loop);
  EntryWindow win("KeysHotkey");
  ASSERT_TRUE(win.ready());

  std::atomic<int> presses{0};
  std::atomic<int> releases{0};
  const Hotkey shift_k{hotkey_mod::kShift, vk::kA + ('k' - 'a')};
  ASSERT_TRUE(input->register_hotkey(shift_k, [&](HotkeyState s) {
    EXPECT_TRUE(running.loop.on_loop_thread());
    (s == HotkeyState::kPressed ? presses : releases)++;
  }));
  EXPECT_TRUE(input->is_registered(shift_k));
  const auto again = input->register_hotkey(shift_k, [](HotkeyState) {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Hotkey Shift+K is already in use by this application.");

  // With CapsLock on as well: the lock variants are grabbed too.
  for (const char* keys : {"shift+k", "Caps_Lock shift+k Caps_Lock"}) {
    SCOPED_TRACE(keys);
    const int before = presses.load();
    std::vector<std::string> argv = {"xdotool", "key"};
    std::istringstream split(keys);
    for (std::string k; split >> k;) argv.push_back(k);
    ASSERT_EQ(run(argv).exit_code, 0);
    EXPECT_TRUE(wait_for([&] { return presses.load() == before + 1 && releases.load() == before + 1; }));
  }
  // The application saw no K; the hook saw it, as a Windows hook does.
  ASSERT_EQ(run({"xdotool", "type", "x"}).exit_code, 0);
  EXPECT_TRUE(win.shows("x")) << win.text();
  const auto keys = hook.keys();
  EXPECT_TRUE(std::any_of(keys.begin(), keys.end(), [](const KeyboardRecord& r) { return r.vk == 'K'; }));

  input->unregister_hotkey(shift_k);
  EXPECT_FALSE(input->is_registered(shift_k));
  ASSERT_EQ(run({"xdotool", "key", "shift+k"}).exit_code, 0);
  EXPECT_TRUE(win.shows("xK")) << win.text();
}

TEST(X11Keys, AShortcutAnotherClientHoldsIsRefusedAndLeavesNoVariantGrabbed) {
  auto input = open_input();
  ASSERT_TRUE(input);
  OtherClient holder;
  Connection& h = holder.conn();
  constexpr xcb_keycode_t kJ = 44;
  const std::uint16_t ctrl_alt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
  // The other client holds only the last variant we try (CapsLock+NumLock).
  ASSERT_EQ(h.check(xcb_grab_key_checked(h.get(), 1, h.root(), ctrl_alt | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2, kJ,
                                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
            0);
  const Hotkey ctrl_alt_j{hotkey_mod::kControl | hotkey_mod::kAlt, vk::kA + ('j' - 'a')};
  const auto refused = input->register_hotkey(ctrl_alt_j, [](HotkeyState) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Could not register hotkey Ctrl+Alt+J: it is already in use by another application.");
  EXPECT_FALSE(input->is_registered(ctrl_alt_j));
  // The variants grabbed before the refusal were let go: a third client can
  // take the plain one.
  OtherClient third;
  Connection& t = third.conn();
  EXPECT_EQ(t.check(xcb_grab_key_checked(t.get(), 1, t.root(), ctrl_alt, kJ, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
            0);
  xcb_ungrab_key(t.get(), kJ, t.root(), ctrl_alt);
  xcb_ungrab_key(h.get(), kJ, h.root(), XCB_MOD_MASK_ANY);
  holder.sync();
  third.sync();
  // Once free, it is ours.
  EXPECT_TRUE(input->register_hotkey(ctrl_alt_j, [](HotkeyState) {}));
}

TEST(X11Keys, GrabsFollowTheKeyboardWhenItsLayoutChanges) {
  UsLayoutAfter restore;
  auto input = open_input();
  ASSERT_TRUE(input);
  RunningLoop running;
  input->set_handler_loop(running.loop);
  EntryWindow win("KeysRegrab");
  ASSERT_TRUE(win.ready());
  std::atomic<int> presses{0};
  ASSERT_TRUE(input->register_hotkey({hotkey_mod::kShift, vk::kA + ('z' - 'a')}, [&](HotkeyState s) {
    if (s == HotkeyState::kPressed) ++presses;
  }));
  // On the German layout Z is where the US Y is: the grab moves there.
  ASSERT_EQ(run({"setxkbmap", "-layout", "de"}).exit_code, 0);
  EXPECT_TRUE(wait_for([&] {
    run({"xdotool", "key", "shift+z"});
    return presses.load() > 0;
  }));
  ASSERT_EQ(run({"xdotool", "type", "y"}).exit_code, 0);
  EXPECT_TRUE(win.shows("y")) << win.text();  // no Z reached the application
}

// Two Latin layouts whose letters sit on other keys (us and fr: A and Q
// swap), the first group locked by another client, and the program's
// Shift+A (its presses counted) over an entry in front: the ground of the
// layout-group cases. The first group and the us layout come back after.
class UsFrShiftA {
 public:
  static constexpr xcb_keycode_t kUsA = 38;  // the French Q
  static constexpr xcb_keycode_t kUsQ = 24;  // the French A

  explicit UsFrShiftA(const char* entry) : entry_name_(entry) {}
  ~UsFrShiftA() {
    if (other_) other_->lock_group(0);
  }
  bool start() {
    if (run({"setxkbmap", "-layout", "us,fr"}).exit_code != 0) return false;
    other_.emplace();
    other_->lock_group(0);
    input = open_input();
    if (!input) return false;
    input->set_handler_loop(running_.loop);
    win_.emplace(entry_name_);
    return win_->ready() && input->register_hotkey({hotkey_mod::kShift, vk::kA}, [this](HotkeyState s) {
      if (s == HotkeyState::kPressed) ++presses;
    });
  }
  OtherClient& other() { return *other_; }
  EntryWindow& win() { return *win_; }
  // Shift and the key, typed by the other client.
  void shifted(xcb_keycode_t kc) {
    Connection& c = other_->conn();
    xcb_test_fake_input(c.get(), XCB_KEY_PRESS, 50, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    other_->tap(kc);
    xcb_test_fake_input(c.get(), XCB_KEY_RELEASE, 50, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    other_->sync();
  }
  // The other client takes Shift+key at the root; false where another
  // client (the program) has it.
  bool grab(xcb_keycode_t kc) {
    Connection& c = other_->conn();
    return c.check(xcb_grab_key_checked(c.get(), 1, c.root(), XCB_MOD_MASK_SHIFT, kc, XCB_GRAB_MODE_ASYNC,
                                        XCB_GRAB_MODE_ASYNC)) == 0;
  }
  void ungrab(xcb_keycode_t kc) {
    Connection& c = other_->conn();
    xcb_ungrab_key(c.get(), kc, c.root(), XCB_MOD_MASK_SHIFT);
    other_->sync();
  }
  // Waits until the program has Shift+key (the other client's grab of it
  // fails).
  bool program_takes(xcb_keycode_t kc) {
    return wait_for([&] {
      if (!grab(kc)) return true;
      ungrab(kc);
      return false;
    });
  }

  std::unique_ptr<X11Input> input;
  std::atomic<int> presses{0};

 private:
  const char* entry_name_;
  UsLayoutAfter restore_;
  std::optional<OtherClient> other_;
  RunningLoop running_;
  std::optional<EntryWindow> win_;
};

// A letter shortcut follows the group in effect, switched by another
// program (no key says so), and the key it leaves types again.
TEST(X11Keys, ALetterShortcutFollowsTheLayoutGroupInEffect) {
  UsFrShiftA k("KeysGroup");
  ASSERT_TRUE(k.start());
  struct Step {
    std::uint8_t group;
    xcb_keycode_t shortcut;
    xcb_keycode_t other_key;
    std::string typed;  // what the entry holds after the other key
  };
  const Step steps[] = {{1, UsFrShiftA::kUsQ, UsFrShiftA::kUsA, "Q"}, {0, UsFrShiftA::kUsA, UsFrShiftA::kUsQ, "QQ"}};
  for (const Step& step : steps) {
    SCOPED_TRACE(static_cast<int>(step.group));
    k.other().lock_group(step.group);
    // The grab moves once the program heard of the switch.
    ASSERT_TRUE(k.program_takes(step.shortcut));
    const int before = k.presses.load();
    k.shifted(step.shortcut);
    EXPECT_TRUE(wait_for([&] { return k.presses.load() == before + 1; }));
    k.shifted(step.other_key);
    EXPECT_TRUE(k.win().shows(step.typed)) << k.win().text();  // no A reached the application
  }
}

// A shortcut whose key another client holds when a layout switch moves it
// there is taken once that client lets go: the shortcut is never lost for
// the rest of the run.
TEST(X11Keys, AShortcutMovedOntoAKeyAnotherClientHoldsIsTakenOnceItLetsGo) {
  UsFrShiftA k("KeysRefused");
  ASSERT_TRUE(k.start());
  // The French A is the other client's when the switch moves the shortcut
  // there; the program lets go of the US A.
  ASSERT_TRUE(k.grab(UsFrShiftA::kUsQ));
  k.other().lock_group(1);
  ASSERT_TRUE(wait_for([&] {
    if (!k.grab(UsFrShiftA::kUsA)) return false;
    k.ungrab(UsFrShiftA::kUsA);
    return true;
  }));
  k.ungrab(UsFrShiftA::kUsQ);
  // Taken by the program now that the key is free.
  ASSERT_TRUE(k.program_takes(UsFrShiftA::kUsQ));
  k.shifted(UsFrShiftA::kUsQ);
  EXPECT_TRUE(wait_for([&] { return k.presses.load() == 1; }));
}

// A shortcut that opens a pop-up taking the keys: keys typed 0 to 200 ms
// after its press (by xdotool, and by a second keyboard) never reach the
// application in front (its selected text stays) nor the typed triggers;
// they are held, in order, for the pop-up, and once it took them the
// keyboard is the application's again. A hold nobody takes ends by itself.
TEST(X11Keys, KeysTypedRightAfterAHoldingShortcutAreHeldForThePopUp) {
  auto input = open_input();
  ASSERT_TRUE(input);
  HookRecorder hook(*input);
  ASSERT_TRUE(hook.ok());
  RunningLoop running;
  input->set_handler_loop(running.loop);
  EntryWindow win("KeysHold");
  ASSERT_TRUE(win.ready());
  SecondKeyboard second;
  ASSERT_TRUE(second.ok());
  std::atomic<int> presses{0};
  const Hotkey actions{hotkey_mod::kControl | hotkey_mod::kShift, vk::kA};
  ASSERT_TRUE(input->register_holding_hotkey(actions, [&](HotkeyState s) {
    if (s == HotkeyState::kPressed) ++presses;
  }));
  const std::string selected = "Please recieve teh parcel.";
  const auto held_text = [](const std::vector<HeldKey>& keys) {
    std::string out;
    for (const HeldKey& k : keys) utf8::append(out, k.text);
    return out;
  };
  for (const bool by_second : {false, true}) {
    for (const int delay : {0, 50, 100, 200}) {
      SCOPED_TRACE(std::string(by_second ? "second keyboard, " : "xdotool, ") + std::to_string(delay) + " ms");
      ASSERT_TRUE(clear_entry());
      ASSERT_TRUE(win.shows(""));
      ASSERT_EQ(run({"xdotool", "type", "--delay", "5", selected}).exit_code, 0);
      ASSERT_TRUE(win.shows(selected)) << win.text();
      ASSERT_EQ(run({"xdotool", "key", "ctrl+a"}).exit_code, 0);
      hook.clear();
      const int before = presses.load();
      if (by_second) {
        for (const xcb_keycode_t kc : {37, 50, 38}) second.key(kc, true);
        for (const xcb_keycode_t kc : {38, 50, 37}) second.key(kc, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        for (const xcb_keycode_t kc : {39, 43, 32, 27, 28}) {  // s h o r t
          second.key(kc, true);
          second.key(kc, false);
        }
      } else {
        ASSERT_EQ(
            run({"xdotool", "key", "ctrl+shift+a", "sleep", std::to_string(delay / 1000.0), "type", "short"}).exit_code,
            0);
      }
      EXPECT_TRUE(wait_for([&] { return presses.load() == before + 1; }));
      std::string got;
      EXPECT_TRUE(wait_for([&] {
        got = held_text(input->take_held_keys().value_or(std::vector<HeldKey>{}));
        return !got.empty();
      }));
      std::string all = got;
      // The rest (none, or what came after the first look), the hold ended.
      all += held_text(end_hold(*input).value_or(std::vector<HeldKey>{}));
      EXPECT_EQ(all, "short");
      EXPECT_EQ(win.text(), selected);
      // The typed triggers saw the chord, none of the held keys.
      EXPECT_EQ(typed_text(hook.keys()).find('s'), std::string::npos) << typed_text(hook.keys());
      // The keyboard is the application's again.
      ASSERT_EQ(run({"xdotool", "type", "x"}).exit_code, 0);
      EXPECT_TRUE(win.shows("x")) << win.text();
    }
  }
  // A hold nobody takes: after its limit the keys typed go on.
  ASSERT_TRUE(clear_entry());
  ASSERT_TRUE(win.shows(""));
  ASSERT_EQ(run({"xdotool", "key", "ctrl+shift+a", "type", "ab"}).exit_code, 0);
  EXPECT_TRUE(wait_for([&] {
    run({"xdotool", "type", "c"});
    return win.text().find('c') != std::string::npos;
  }));
  EXPECT_EQ(win.text().find('a'), std::string::npos) << win.text();
  EXPECT_EQ(end_hold(*input), std::nullopt);
}

TEST(X11Keys, WithoutAPrivateMasterOurKeysAreToldByTheirRecordAndChordsWaitForTheUsersModifiers) {
  auto opened = X11Input::open("", X11InputOptions{false});
  ASSERT_TRUE(opened.ok()) << opened.error();
  auto input = std::move(opened).value();
  HookRecorder hook(*input);
  ASSERT_TRUE(hook.ok());
  EntryWindow win("KeysShared");
  ASSERT_TRUE(win.ready());
  auto tagged = [&] {
    const auto keys = hook.keys();
    return std::count_if(keys.begin(), keys.end(), [](const KeyboardRecord& r) { return r.extra_info == kTag; });
  };

  type_like_the_typing_code(*input, "hé");
  ASSERT_EQ(run({"xdotool", "type", "x"}).exit_code, 0);
  ASSERT_TRUE(win.shows("héx")) << win.text();
  EXPECT_TRUE(wait_for([&] { return tagged() == 4; })) << tagged();
  EXPECT_TRUE(wait_for([&] { return engine_text(hook.keys()) == "x"; })) << engine_text(hook.keys());

  // The user holds Shift: our Ctrl+A waits until it is released, else it
  // would be Ctrl+Shift+A.
  hook.clear();
  ASSERT_EQ(run({"xdotool", "keydown", "shift"}).exit_code, 0);
  std::thread chord([&] {
    std::vector<KeyInput> keys;
    for (const auto& [code, up] : {std::pair{vk::kControl, false}, {'A', false}, {'A', true}, {vk::kControl, true}}) {
      KeyInput e;
      e.vk = static_cast<std::uint16_t>(code);
      e.flags = up ? key_flag::kKeyUp : 0;
      e.extra_info = kTag;
      keys.push_back(e);
    }
    input->send_input(keys);
  });
  EXPECT_FALSE(wait_for([&] { return tagged() > 0; }, 150ms));
  ASSERT_EQ(run({"xdotool", "keyup", "shift"}).exit_code, 0);
  chord.join();
  EXPECT_TRUE(wait_for([&] { return tagged() == 4; }));
  const auto keys = hook.keys();
  const auto shift_up = std::find_if(keys.begin(), keys.end(), [](const KeyboardRecord& r) {
    return r.vk == vk::kLShift && r.message == hook_msg::kKeyUp;
  });
  const auto ctrl_down = std::find_if(
      keys.begin(), keys.end(), [](const KeyboardRecord& r) { return r.vk == vk::kLControl && r.extra_info == kTag; });
  ASSERT_NE(shift_up, keys.end());
  ASSERT_NE(ctrl_down, keys.end());
  EXPECT_LT(shift_up - keys.begin(), ctrl_down - keys.begin());
}

// How many master keyboards of this name the server has now.
std::size_t master_keyboards_named(Connection& c, const std::string& name) {
  auto* reply =
      xcb_input_xi_query_device_reply(c.get(), xcb_input_xi_query_device(c.get(), XCB_INPUT_DEVICE_ALL), nullptr);
  if (reply == nullptr) return 0;
  std::size_t n = 0;
  for (auto it = xcb_input_xi_query_device_infos_iterator(reply); it.rem > 0; xcb_input_xi_device_info_next(&it)) {
    const std::string got(xcb_input_xi_device_info_name(it.data),
                          static_cast<std::size_t>(xcb_input_xi_device_info_name_length(it.data)));
    if (got == name && it.data->type == XCB_INPUT_DEVICE_TYPE_MASTER_KEYBOARD) ++n;
  }
  std::free(reply);
  return n;
}

// What a crashed run leaves: a master pair with our fixed name.
void add_leftover_master(Connection& c, const std::string& name) {
  std::vector<std::uint8_t> buffer(sizeof(xcb_input_add_master_t) + (name.size() + 3) / 4 * 4, 0);
  xcb_input_add_master_t head{};
  head.type = XCB_INPUT_HIERARCHY_CHANGE_TYPE_ADD_MASTER;
  head.len = static_cast<std::uint16_t>(buffer.size() / 4);
  head.name_len = static_cast<std::uint16_t>(name.size());
  head.send_core = 1;
  head.enable = 1;
  std::memcpy(buffer.data(), &head, sizeof head);
  std::memcpy(buffer.data() + sizeof head, name.data(), name.size());
  ASSERT_EQ(c.check(xcb_input_xi_change_hierarchy_checked(
                c.get(), 1, reinterpret_cast<const xcb_input_hierarchy_change_t*>(buffer.data()))),
            0);
}

TEST(X11Keys, APrivateMasterLeftByACrashIsReplacedAndOursGoesAtExit) {
  OtherClient other;
  Connection& c = other.conn();
  std::free(xcb_input_xi_query_version_reply(c.get(), xcb_input_xi_query_version(c.get(), 2, 2), nullptr));
  const std::string ours = "Tarnwick synthetic keyboard";
  add_leftover_master(c, "Tarnwick synthetic");
  ASSERT_EQ(master_keyboards_named(c, ours), 1u);
  {
    auto input = open_input(X11InputOptions{true});
    ASSERT_TRUE(input);
    EXPECT_EQ(master_keyboards_named(c, ours), 1u);  // the old one removed, ours made
  }
  EXPECT_EQ(master_keyboards_named(c, ours), 0u);
  // Without a master of our own (the default), a leftover goes all the same:
  // it would keep the person's keys from every Chromium window.
  add_leftover_master(c, "Tarnwick synthetic");
  ASSERT_EQ(master_keyboards_named(c, ours), 1u);
  auto input = open_input();
  ASSERT_TRUE(input);
  EXPECT_EQ(master_keyboards_named(c, ours), 0u);
}

// The program's end gives back at once what the idle time would have given
// back later: our characters leave the spare keycodes and our master goes.
// Nothing is typed afterwards.
TEST(X11Keys, TheEndTakesOurCharactersOffTheSpareKeycodesAndRemovesOurMasterAtOnce) {
  OtherClient other;
  Connection& c = other.conn();
  std::free(xcb_input_xi_query_version_reply(c.get(), xcb_input_xi_query_version(c.get(), 2, 2), nullptr));
  const std::string ours = "Tarnwick synthetic keyboard";
  auto input = open_input(X11InputOptions{true});
  ASSERT_TRUE(input);
  ASSERT_EQ(master_keyboards_named(c, ours), 1u);
  // ✓ held down on our master: its mapping stays while the case looks.
  KeyInput down;
  down.scan = u'\u2713';
  down.flags = key_flag::kUnicode;
  const KeyInput press[] = {down};
  ASSERT_EQ(input->send_input(press), 1u);
  ASSERT_TRUE(keymap_holds(c, 0x1000000 + 0x2713));

  input->end(std::chrono::steady_clock::now() + 1s);
  other.sync();
  EXPECT_FALSE(keymap_holds(c, 0x1000000 + 0x2713));
  EXPECT_EQ(master_keyboards_named(c, ours), 0u);
  EXPECT_EQ(input->send_input(press), 0u);
  EXPECT_FALSE(keymap_holds(c, 0x1000000 + 0x2713));
}

// Chromium takes the last master keyboard for the core keyboard and drops
// the keys of every other: while the program runs (with the keys and the
// typing it needs), a person's keys still reach a Chromium window, and so do
// ours.
TEST(X11Keys, WhileOurInputRunsAPersonsKeysAndOursReachAChromiumWindow) {
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "no Chromium";
  auto input = open_input();
  ASSERT_TRUE(input);
  const std::string profile = ::testing::TempDir() + "twk-keys-chromium";
  std::filesystem::remove_all(profile);
  // The page shows its field in its title, which the window manager reads.
  const std::string page =
      "data:text/html,<title>TwkKeysChromium</title><textarea autofocus "
      "oninput=\"document.title='TwkKeysChromium:'%2Bthis.value\"></textarea>";
  Child chromium({"chromium", "--no-sandbox", "--no-first-run", "--disable-gpu", "--user-data-dir=" + profile,
                  "--proxy-server=127.0.0.1:9", "--window-size=500,300", "--app=" + page},
                 2);
  std::string id;
  ASSERT_TRUE(wait_for(
      [&] {
        id = run({"xdotool", "search", "--onlyvisible", "--name", "^TwkKeysChromium"}).out;
        return !id.empty();
      },
      60s));
  id = id.substr(0, id.find('\n'));
  const auto title = [&] {
    std::string t = run({"xdotool", "getwindowname", id}).out;
    if (!t.empty() && t.back() == '\n') t.pop_back();
    return t;
  };
  ASSERT_EQ(run({"xdotool", "windowactivate", "--sync", id}).exit_code, 0);
  // The page's field has the focus once the window is shown: a key typed
  // before then would be lost, so type until the first one lands.
  ASSERT_TRUE(wait_for(
      [&] {
        if (title() != "TwkKeysChromium") return true;
        run({"xdotool", "type", "a"});
        return false;
      },
      30s))
      << title();
  ASSERT_EQ(run({"xdotool", "key", "ctrl+a", "BackSpace"}).exit_code, 0);
  ASSERT_EQ(run({"xdotool", "type", "--delay", "20", "person"}).exit_code, 0);
  EXPECT_TRUE(wait_for([&] { return title() == "TwkKeysChromium:person"; })) << title();
  type_like_the_typing_code(*input, " ours");
  EXPECT_TRUE(wait_for([&] { return title() == "TwkKeysChromium:person ours"; })) << title();
  std::filesystem::remove_all(profile);
}

TEST(X11Keys, KeyStateIsTheUsersAndScanCodesAreUsPositions) {
  auto input = open_input(X11InputOptions{true});
  ASSERT_TRUE(input);
  EXPECT_EQ(input->map_vk_to_scan(vk::kControl), 0x1Du);
  EXPECT_EQ(input->map_vk_to_scan('V'), 0x2Fu);
  EXPECT_FALSE(input->is_key_down(vk::kControl));
  ASSERT_EQ(run({"xdotool", "keydown", "Control_L"}).exit_code, 0);
  EXPECT_TRUE(input->is_key_down(vk::kControl));
  EXPECT_TRUE(input->is_key_down(vk::kLControl));
  EXPECT_FALSE(input->is_key_down(vk::kRControl));
  // One reading for many keys: the held ones, in the order asked.
  ASSERT_EQ(run({"xdotool", "keydown", "f"}).exit_code, 0);
  const std::uint32_t asked[] = {'G', vk::kControl, vk::kShift, 'F', '7', vk::kRControl};
  EXPECT_EQ(input->keys_down(asked), (std::vector<std::uint32_t>{vk::kControl, 'F'}));
  ASSERT_EQ(run({"xdotool", "keyup", "f"}).exit_code, 0);
  ASSERT_EQ(run({"xdotool", "keyup", "Control_L"}).exit_code, 0);
  EXPECT_FALSE(input->is_key_down(vk::kControl));
  EXPECT_TRUE(input->keys_down(asked).empty());
  // Our own Shift, held on the private master, is not the user's.
  KeyInput shift;
  shift.vk = static_cast<std::uint16_t>(vk::kShift);
  const KeyInput press[] = {shift};
  ASSERT_EQ(input->send_input(press), 1u);
  EXPECT_FALSE(input->is_key_down(vk::kShift));
  shift.flags = key_flag::kKeyUp;
  const KeyInput release[] = {shift};
  ASSERT_EQ(input->send_input(release), 1u);
}

TEST(X11Keys, AKeymapChangeWhileCharactersAreMappedLeavesNoSpareKeycodeMapped) {
  UsLayoutAfter restore;
  auto input = open_input();
  ASSERT_TRUE(input);
  OtherClient other;
  // ✓ is on a spare keycode (held down: the mapping stays while we wait).
  KeyInput down;
  down.scan = u'\u2713';
  down.flags = key_flag::kUnicode;
  const KeyInput press[] = {down};
  ASSERT_EQ(input->send_input(press), 1u);
  ASSERT_TRUE(keymap_holds(other.conn(), 0x1000000 + 0x2713));
  ASSERT_EQ(run({"setxkbmap", "-layout", "de"}).exit_code, 0);
  KeyInput up = down;
  up.flags |= key_flag::kKeyUp;
  const KeyInput release[] = {up};
  input->send_input(release);
  EXPECT_TRUE(wait_for([&] { return !keymap_holds(other.conn(), 0x1000000 + 0x2713); }));
  // Characters go on the new keymap's spare keycodes afterwards, and off
  // them again.
  EntryWindow win("KeysKeymap");
  ASSERT_TRUE(win.ready());
  type_like_the_typing_code(*input, "✓@z");
  EXPECT_TRUE(win.shows("✓@z")) << win.text();
  EXPECT_TRUE(wait_for([&] { return !keymap_holds(other.conn(), 0x1000000 + 0x2713); }));
}

}  // namespace
}  // namespace twk::platform::x11
