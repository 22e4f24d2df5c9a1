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
#include <mutex>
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
using x11test::wait_until;

constexpr std::uint64_t kTag = 0x54574B31;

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
    wait_until([&] { return ok_.load() != 0; });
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
        wait_until([&] { return std::filesystem::exists(path_); }) &&
        run({"xdotool", "search", "--sync", "--name", "^" + title + "$", "windowactivate", "--sync"}).exit_code == 0;
  }
  ~EntryWindow() {
    child_.stop();
    std::filesystem::remove(path_);
  }
  bool ready() const { return ready_; }
  std::string text() const { return read_file(path_.string()); }
  bool shows(const std::string& want) const {
    return wait_until([&] { return text() == want; }, 10s);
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
  TWK_NEED_X11_SESSION();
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
  EXPECT_TRUE(wait_until([&] { return engine_text(hook.keys()) == "Hello, World 42;"; }, 5s))
      << engine_text(hook.keys());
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
  EXPECT_TRUE(wait_until([&] { return engine_text(hook.keys()) == "Zeppelin 42 yz"; }, 5s)) << engine_text(hook.keys());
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
  EXPECT_TRUE(wait_until([&] { return engine_text(hook.keys()) == "abc"; }, 5s)) << engine_text(hook.keys());
  other.lock_group(0);

  // A click is a press of the mouse hook; the wheel is not.
  hook.clear();
  ASSERT_EQ(run({"xdotool", "click", "1", "click", "4"}).exit_code, 0);
  EXPECT_TRUE(wait_until([&] { return !hook.mice().empty(); }, 5s));
  const auto mice = hook.mice();
  ASSERT_EQ(mice.size(), 1u);
  EXPECT_EQ(mice[0].message, hook_msg::kLeftDown);
  EXPECT_TRUE(mice[0].injected);
}

// What the hook reads a key as typing is what the application got, in the
// US, German and French layouts, with AltGr, dead keys, and a group locked
// by no key.
TEST(X11Keys, KeysReachTheHookWithWhatTheyTypeInTheLayoutOfTheMoment) {
  TWK_NEED_X11_SESSION();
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
    EXPECT_TRUE(wait_until([&] { return typed_text(hook.keys()) == c.text; }, 5s)) << typed_text(hook.keys());
  }

  // A German dead key types nothing itself; the letter it makes does.
  ASSERT_EQ(run({"setxkbmap", "-layout", "de"}).exit_code, 0);
  ASSERT_TRUE(clear_entry());
  ASSERT_TRUE(win.shows(""));
  hook.clear();
  ASSERT_EQ(run({"xdotool", "key", "--delay", "20", "dead_circumflex", "e", "dead_acute", "a"}).exit_code, 0);
  ASSERT_TRUE(win.shows("êá")) << win.text();
  EXPECT_TRUE(wait_until([&] { return typed_text(hook.keys()) == "êá"; }, 5s)) << typed_text(hook.keys());

  // us,ru with the Russian group locked by another client.
  ASSERT_EQ(run({"setxkbmap", "-layout", "us,ru"}).exit_code, 0);
  ASSERT_TRUE(clear_entry());
  ASSERT_TRUE(win.shows(""));
  OtherClient other;
  other.lock_group(1);
  hook.clear();
  for (xcb_keycode_t kc : {38, 56, 54}) other.tap(kc);
  ASSERT_TRUE(win.shows("фис")) << win.text();
  EXPECT_TRUE(wait_until([&] { return typed_text(hook.keys()) == "фис"; }, 5s)) << typed_text(hook.keys());
  other.lock_group(0);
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
  TWK_NEED_X11_SESSION();
  auto input = open_input(X11InputOptions{true});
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
  EXPECT_TRUE(wait_until([&] { return hook.keys().size() >= 2 * utf8::to_utf16(text).size(); }, 5s));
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
  EXPECT_TRUE(wait_until(
      [&] {
        return !keymap_holds(other.conn(), 0x1000000 + 0x65E5) && !keymap_holds(other.conn(), 0x1000000 + 0x2713);
      },
      2s));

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
  TWK_NEED_X11_SESSION();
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
    EXPECT_TRUE(wait_until([&] { return presses.load() == before + 1 && releases.load() == before + 1; }, 5s));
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
  TWK_NEED_X11_SESSION();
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
  TWK_NEED_X11_SESSION();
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
  EXPECT_TRUE(wait_until(
      [&] {
        run({"xdotool", "key", "shift+z"});
        return presses.load() > 0;
      },
      5s));
  ASSERT_EQ(run({"xdotool", "type", "y"}).exit_code, 0);
  EXPECT_TRUE(win.shows("y")) << win.text();  // no Z reached the application
}

TEST(X11Keys, WithoutAPrivateMasterOurKeysAreToldByTheirRecordAndChordsWaitForTheUsersModifiers) {
  TWK_NEED_X11_SESSION();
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
  EXPECT_TRUE(wait_until([&] { return tagged() == 4; }, 5s)) << tagged();
  EXPECT_TRUE(wait_until([&] { return engine_text(hook.keys()) == "x"; }, 5s)) << engine_text(hook.keys());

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
  EXPECT_FALSE(wait_until([&] { return tagged() > 0; }, 150ms));
  ASSERT_EQ(run({"xdotool", "keyup", "shift"}).exit_code, 0);
  chord.join();
  EXPECT_TRUE(wait_until([&] { return tagged() == 4; }, 5s));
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
  TWK_NEED_X11_SESSION();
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
  TWK_NEED_X11_SESSION();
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
  TWK_NEED_X11_SESSION();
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
  ASSERT_TRUE(wait_until(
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
  ASSERT_TRUE(wait_until(
      [&] {
        if (title() != "TwkKeysChromium") return true;
        run({"xdotool", "type", "a"});
        return false;
      },
      30s))
      << title();
  ASSERT_EQ(run({"xdotool", "key", "ctrl+a", "BackSpace"}).exit_code, 0);
  ASSERT_EQ(run({"xdotool", "type", "--delay", "20", "person"}).exit_code, 0);
  EXPECT_TRUE(wait_until([&] { return title() == "TwkKeysChromium:person"; }, 10s)) << title();
  type_like_the_typing_code(*input, " ours");
  EXPECT_TRUE(wait_until([&] { return title() == "TwkKeysChromium:person ours"; }, 10s)) << title();
  std::filesystem::remove_all(profile);
}

TEST(X11Keys, KeyStateIsTheUsersAndScanCodesAreUsPositions) {
  TWK_NEED_X11_SESSION();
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
  TWK_NEED_X11_SESSION();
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
  EXPECT_TRUE(wait_until([&] { return !keymap_holds(other.conn(), 0x1000000 + 0x2713); }, 2s));
  // Characters go on the new keymap's spare keycodes afterwards, and off
  // them again.
  EntryWindow win("KeysKeymap");
  ASSERT_TRUE(win.ready());
  type_like_the_typing_code(*input, "✓@z");
  EXPECT_TRUE(win.shows("✓@z")) << win.text();
  EXPECT_TRUE(wait_until([&] { return !keymap_holds(other.conn(), 0x1000000 + 0x2713); }, 2s));
}

}  // namespace
}  // namespace twk::platform::x11
