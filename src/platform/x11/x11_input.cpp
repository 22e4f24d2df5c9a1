#include "platform/x11/x11_input.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/diag.h"
#include "platform/event_loop.h"
#include "platform/key_hold.h"
#include "platform/keys.h"
#include "platform/us_keyboard.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_keys_layout.h"
#include "platform/x11/x11_keys_repeat.h"
#include "platform/x11/x11_keys_spare.h"
#include "platform/x11/x11_keys_xcb_xkb.h"
#include "platform/x11/x11_keys_xkb.h"

namespace twk::platform::x11 {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The private input master's fixed name: a master left by a crash is found
// by it and removed at the next start.
constexpr char kMasterName[] = "Tarnwick synthetic";
// Without the private master, a chord waits this long at most for the
// user's own modifiers to be released (they would join our Ctrl+C).
constexpr auto kChordModifierWait = std::chrono::milliseconds(500);
constexpr auto kChordModifierPoll = std::chrono::milliseconds(5);
// Every spare keycode busy with a character pressed within the reuse time:
// wait at most that long for one.
constexpr auto kSpareWaitLimit = kSpareReuseAfter;
// Keys we sent wait this long for the hook thread to see them; older ones
// (no hook running) are dropped, as is anything past the count.
constexpr auto kSentKeyLifetime = std::chrono::seconds(2);
constexpr std::size_t kSentKeyLimit = 4096;
// How long the restore of spare keycodes waits at most for the focused
// application to answer its ping (a hung one does not hold them).
constexpr auto kTargetCatchUpLimit = std::chrono::milliseconds(250);
// A key held this long (server milliseconds) may have been repeated: the
// repeats are read up to a key event's time before that event (the shortest
// repeat delay a person sets is longer). The recording is behind the raw
// events by a flush of the server's, never this much.
constexpr std::uint32_t kRepeatPossibleAfter = 100;
constexpr auto kRepeatCatchUpLimit = std::chrono::milliseconds(50);
// The hook stops keeping keys from the triggers this long (server
// milliseconds) after a hold began, whatever it heard of its end.
constexpr std::uint32_t kHookHoldLimit = 2500;
// A shortcut whose key another client held at its move is tried again
// after the first wait, each wait twice the last up to the longest: soon
// after a client's short grab, and rarely for a key another program keeps.
constexpr auto kRefusedGrabFirstRetry = std::chrono::milliseconds(250);
constexpr auto kRefusedGrabLongestRetry = std::chrono::milliseconds(8000);

// An eventfd that wakes a thread's poll().
class Wakeup {
 public:
  Wakeup() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~Wakeup() {
    if (fd_ >= 0) close(fd_);
  }
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;
  int fd() const { return fd_; }
  void signal() const {
    const std::uint64_t one = 1;
    (void)!write(fd_, &one, sizeof one);
  }
  void drain() const {
    std::uint64_t v = 0;
    (void)!read(fd_, &v, sizeof v);
  }

 private:
  int fd_;
};

// One key event we put on the wire, waiting for the hook thread: the
// records a Windows hook would have shown for it (none for the Shift we add
// around a character; the high surrogate's records ride on the low one's
// key).
struct SentKey {
  xcb_keycode_t keycode = 0;
  bool down = false;
  std::vector<KeyboardRecord> records;
  SteadyClock::time_point at;
};

// Handed from the sending threads to the hook thread. The hook thread takes
// the lock only between records, never inside a procedure, and a sender
// holds it for one push.
class SentKeys {
 public:
  void push(SentKey key) {
    std::lock_guard lock(mutex_);
    while (!keys_.empty() && (keys_.size() >= kSentKeyLimit || key.at - keys_.front().at > kSentKeyLifetime))
      keys_.pop_front();
    keys_.push_back(std::move(key));
  }
  // The first waiting key with this code and direction; older keys before
  // it are dropped (their events were lost or went unseen).
  std::optional<SentKey> take(xcb_keycode_t keycode, bool down) {
    std::lock_guard lock(mutex_);
    for (auto it = keys_.begin(); it != keys_.end(); ++it) {
      if (it->keycode != keycode || it->down != down) continue;
      SentKey key = std::move(*it);
      keys_.erase(keys_.begin(), it + 1);
      return key;
    }
    return std::nullopt;
  }

 private:
  std::mutex mutex_;
  std::deque<SentKey> keys_;
};

struct DeviceIds {
  xcb_input_device_id_t core_keyboard = 3;
  xcb_input_device_id_t core_xtest_keyboard = 0;
  std::set<xcb_input_device_id_t> xtest;  // every XTEST slave, keyboards and pointers
};

std::string device_name(const xcb_input_xi_device_info_t* info) {
  return std::string(xcb_input_xi_device_info_name(info),
                     static_cast<std::size_t>(xcb_input_xi_device_info_name_length(info)));
}

bool ends_with(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

DeviceIds query_devices(xcb_connection_t* c) {
  DeviceIds ids;
  auto reply = owned(xcb_input_xi_query_device_reply(c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL), nullptr));
  if (!reply) return ids;
  for (auto it = xcb_input_xi_query_device_infos_iterator(reply.get()); it.rem > 0;
       xcb_input_xi_device_info_next(&it)) {
    const std::string name = device_name(it.data);
    if (name == "Virtual core keyboard") ids.core_keyboard = it.data->deviceid;
    if (name == "Virtual core XTEST keyboard") ids.core_xtest_keyboard = it.data->deviceid;
    if (ends_with(name, " XTEST keyboard") || ends_with(name, " XTEST pointer")) ids.xtest.insert(it.data->deviceid);
  }
  return ids;
}

// The ids of the private master's devices, by their fixed names.
struct MasterIds {
  xcb_input_device_id_t pointer = 0;
  xcb_input_device_id_t keyboard = 0;
  xcb_input_device_id_t xtest_keyboard = 0;
};

MasterIds find_master(xcb_connection_t* c) {
  MasterIds ids;
  const std::string base = kMasterName;
  auto reply = owned(xcb_input_xi_query_device_reply(c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL), nullptr));
  if (!reply) return ids;
  for (auto it = xcb_input_xi_query_device_infos_iterator(reply.get()); it.rem > 0;
       xcb_input_xi_device_info_next(&it)) {
    const std::string name = device_name(it.data);
    if (name == base + " pointer" && it.data->type == XCB_INPUT_DEVICE_TYPE_MASTER_POINTER)
      ids.pointer = it.data->deviceid;
    if (name == base + " keyboard" && it.data->type == XCB_INPUT_DEVICE_TYPE_MASTER_KEYBOARD)
      ids.keyboard = it.data->deviceid;
    if (name == base + " XTEST keyboard") ids.xtest_keyboard = it.data->deviceid;
  }
  return ids;
}

std::uint8_t remove_master(Connection& c, xcb_input_device_id_t pointer) {
  xcb_input_remove_master_t change{};
  change.type = XCB_INPUT_HIERARCHY_CHANGE_TYPE_REMOVE_MASTER;
  change.len = sizeof change / 4;
  change.deviceid = pointer;
  change.return_mode = XCB_INPUT_CHANGE_MODE_FLOAT;
  return c.check(xcb_input_xi_change_hierarchy_checked(c.get(), 1,
                                                       reinterpret_cast<const xcb_input_hierarchy_change_t*>(&change)));
}

std::uint8_t add_master(Connection& c) {
  const std::size_t name_len = std::strlen(kMasterName);
  const std::size_t padded = (name_len + 3) / 4 * 4;
  std::vector<std::uint8_t> buffer(sizeof(xcb_input_add_master_t) + padded, 0);
  xcb_input_add_master_t head{};
  head.type = XCB_INPUT_HIERARCHY_CHANGE_TYPE_ADD_MASTER;
  head.len = static_cast<std::uint16_t>(buffer.size() / 4);
  head.name_len = static_cast<std::uint16_t>(name_len);
  head.send_core = 1;
  head.enable = 1;
  std::memcpy(buffer.data(), &head, sizeof head);
  std::memcpy(buffer.data() + sizeof head, kMasterName, name_len);
  return c.check(xcb_input_xi_change_hierarchy_checked(
      c.get(), 1, reinterpret_cast<const xcb_input_hierarchy_change_t*>(buffer.data())));
}

// A cursor with no visible pixel, for the private master's pointer.
xcb_cursor_t invisible_cursor(Connection& c) {
  xcb_connection_t* conn = c.get();
  const xcb_pixmap_t pixmap = xcb_generate_id(conn);
  xcb_create_pixmap(conn, 1, pixmap, c.root(), 1, 1);
  const xcb_gcontext_t gc = xcb_generate_id(conn);
  const std::uint32_t zero = 0;
  xcb_create_gc(conn, gc, pixmap, XCB_GC_FOREGROUND, &zero);
  const xcb_rectangle_t all{0, 0, 1, 1};
  xcb_poly_fill_rectangle(conn, pixmap, gc, 1, &all);
  const xcb_cursor_t cursor = xcb_generate_id(conn);
  xcb_create_cursor(conn, cursor, pixmap, pixmap, 0, 0, 0, 0, 0, 0, 0, 0);
  xcb_free_gc(conn, gc);
  xcb_free_pixmap(conn, pixmap);
  return cursor;
}

// Windows hooks name the side of a modifier, even for an injected generic
// one: the extended flag makes Ctrl and Alt the right ones.
std::uint32_t sided(std::uint32_t v, bool extended = false) {
  if (v == vk::kShift) return vk::kLShift;
  if (v == vk::kControl) return extended ? vk::kRControl : vk::kLControl;
  if (v == vk::kMenu) return extended ? vk::kRMenu : vk::kLMenu;
  return v;
}

// The keycodes of the user's keys that make a virtual key down.
std::vector<xcb_keycode_t> keycodes_of(std::uint32_t v, const VkTable& table) {
  switch (v) {
    case vk::kShift:
      return {50, 62};
    case vk::kControl:
      return {37, 105};
    case vk::kMenu:
      return {64, 108};
    default:
      break;
  }
  std::vector<xcb_keycode_t> out;
  for (std::uint32_t kc = kEvdevOffset; kc < 256; ++kc) {
    if (table.vk(kc, true) == v) out.push_back(static_cast<xcb_keycode_t>(kc));
  }
  if (out.empty()) {
    if (const auto kc = us_position_keycode(v)) out.push_back(static_cast<xcb_keycode_t>(kc));
  }
  return out;
}

struct Grab {
  Hotkey hotkey;
  GlobalHotkeys::Handler handler;
  xcb_keycode_t keycode = 0;
  std::uint16_t mods = 0;
  bool down = false;
  bool holds = false;  // its press holds the keys for a pop-up
  // Its key was held by another client when the shortcut moved to it (a
  // layout switch): taken again once that client lets go.
  bool refused = false;
};

class X11Keys final : public X11Input {
 public:
  X11Keys(std::string display, std::unique_ptr<Connection> grab, std::unique_ptr<Connection> inject)
      : display_(std::move(display)), grab_(std::move(grab)), inject_(std::move(inject)) {}

  ~X11Keys() override {
    stop_.store(true);
    wake_.signal();
    if (service_.joinable()) service_.join();
    {
      std::lock_guard lock(inject_mutex_);
      restore_spare(planner_.take_all());
    }
    unregister_all();
    if (master_.pointer != 0) remove_master(*grab_, master_.pointer);
    grab_->flush();
  }

  Status start(bool private_master) {
    auto version =
        owned(xcb_input_xi_query_version_reply(grab_->get(), xcb_input_xi_query_version(grab_->get(), 2, 2), nullptr));
    if (!version || version->major_version < 2) return fail("the X11 display has no XInput 2");
    auto xtest = owned(xcb_test_get_version_reply(grab_->get(), xcb_test_get_version(grab_->get(), 2, 2), nullptr));
    if (!xtest) return fail("the X11 display has no XTEST");
    if (!xkb_.open(grab_->get(), XkbKeyboard::Follow::kGroup))
      return fail("the X11 display has no keyboard extension (XKB)");
    // Our hotkeys come as one press per hold, not press/release pairs.
    xcb_xkb_per_client_flags(grab_->get(), XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                             XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0);
    // The typing guard reads and sets the keyboard's locks on our keys' own
    // connection; XKB answers a client only once it said its version.
    std::free(xcb_xkb_use_extension_reply(inject_->get(), xcb_xkb_use_extension(inject_->get(), 1, 0), nullptr));
    devices_ = query_devices(grab_->get());
    rebuild_tables();
    {
      std::lock_guard lock(inject_mutex_);
      refresh_spare();
    }
    // A master of an earlier run that crashed still carries our name; left
    // there, it keeps a person's keys from every Chromium window.
    if (const MasterIds old = find_master(grab_->get()); old.pointer != 0) remove_master(*grab_, old.pointer);
    if (private_master) open_master();
    service_ = std::thread([this] { service_loop(); });
    return {};
  }

  void set_handler_loop(EventLoop& loop) override { loop_.store(&loop); }

  void end(Instant deadline) override {
    std::unique_lock lock(inject_mutex_, deadline);
    if (!lock.owns_lock()) {
      diag("[keys] the keyboard is still busy at the end: characters on spare keycodes stay there");
      return;
    }
    ended_ = true;
    restore_spare(planner_.take_all());
    if (master_.pointer != 0) remove_master(*grab_, master_.pointer);
    master_ = {};
    own_source_.store(0);
    grab_->flush();
  }

  // ---- KeyboardInput ----

  std::uint32_t send_input(std::span<const KeyInput> events) override {
    std::lock_guard lock(inject_mutex_);
    if (ended_) return 0;
    const auto now = SteadyClock::now();
    planner_.note_call(now);
    if (grab_->broken() || inject_->broken()) return 0;
    if (master_.keyboard != 0) copy_focus();
    const bool chord = std::any_of(events.begin(), events.end(), [](const KeyInput& e) {
      return !e.unicode() && !e.key_up() && vk::is_modifier_key(e.vk);
    });
    if (master_.keyboard == 0 && chord) wait_user_modifiers_released();
    const bool paused = pause_hold();
    const bool typing = std::any_of(events.begin(), events.end(), [](const KeyInput& e) { return e.unicode(); });
    const TypingGuard guard = typing ? guard_typing() : TypingGuard{};
    std::uint32_t sent = 0;
    for (const KeyInput& e : events) {
      if (!send_one(e)) break;
      ++sent;
    }
    end_typing_guard(guard);
    inject_->flush();
    if (paused) resume_hold();
    if (spare_mapped_ || master_.keyboard == 0) {
      // The service thread times the restore; and the round trip on its
      // connection may have read events it must look at.
      spare_mapped_ = false;
      wake_.signal();
    }
    return sent;
  }

  std::uint32_t map_vk_to_scan(std::uint32_t v) override {
    if (const auto scan = us_scan_code(v)) return scan;
    return us_position_scan(us_position_keycode(sided(v)));
  }

  bool is_key_down(std::uint32_t v) override { return !keys_down(std::span(&v, 1)).empty(); }

  // One QueryKeymap for all the keys: a round trip (and a wake of the
  // service thread) per key cost a road that checks the letters and digits
  // a few milliseconds each time.
  std::vector<std::uint32_t> keys_down(std::span<const std::uint32_t> vks) override {
    // QueryKeymap answers for the keyboard paired with the asking client's
    // pointer: on this connection the user's, never the private master.
    auto reply = owned(xcb_query_keymap_reply(grab_->get(), xcb_query_keymap(grab_->get()), nullptr));
    wake_.signal();
    std::vector<std::uint32_t> down;
    if (!reply) return down;
    std::lock_guard lock(keymap_mutex_);
    for (const std::uint32_t v : vks) {
      const std::vector<xcb_keycode_t> codes = keycodes_of(v, table_);
      if (std::any_of(codes.begin(), codes.end(),
                      [&](xcb_keycode_t kc) { return (reply->keys[kc / 8] & (1u << (kc % 8))) != 0; })) {
        down.push_back(v);
      }
    }
    return down;
  }

  // ---- InputHooks ----

  std::uint32_t install_keyboard(KeyboardProc proc) override {
    if (const auto error = open_hooks()) return error;
    keyboard_proc_ = std::move(proc);
    return 0;
  }

  std::uint32_t install_mouse(MouseProc proc) override {
    if (const auto error = open_hooks()) return error;
    mouse_proc_ = std::move(proc);
    return 0;
  }

  void uninstall() override {
    hooks_open_.store(false);
    keyboard_proc_ = nullptr;
    mouse_proc_ = nullptr;
    hook_repeats_.reset();
    hook_.reset();
    hook_xkb_.reset();
  }

  void run_message_loop() override {
    if (!hook_) return;
    hook_loop();
  }

  void quit_message_loop() override { hook_wake_.signal(); }

  // A person's presses: every key and button press the hook thread sees on
  // any device, but the keys we typed ourselves (the keys on_raw_key takes
  // back as ours) and the wheel. Counted only while the hooks run.
  std::optional<std::uint64_t> person_presses() override {
    if (!hooks_open_.load()) return std::nullopt;
    return person_presses_.load();
  }
  std::atomic<bool> hooks_open_{false};
  std::atomic<std::uint64_t> person_presses_{0};

  // ---- GlobalHotkeys ----

  Status register_hotkey(const Hotkey& hotkey, Handler handler) override {
    return add_grab(hotkey, std::move(handler), false);
  }

  Status register_holding_hotkey(const Hotkey& hotkey, Handler handler) override {
    return add_grab(hotkey, std::move(handler), true);
  }

  std::optional<std::vector<HeldKey>> take_held_keys() override {
    std::lock_guard lock(hold_mutex_);
    return hold_.take(SteadyClock::now(), false);
  }

  // The service thread lets the keyboard go and reads the keys that came
  // before it did, so none is lost between the two; however long that takes
  // on a busy machine, the keys reach `then`.
  void end_key_hold(HeldKeysThen then) override {
    {
      std::lock_guard lock(hold_mutex_);
      if (hold_.active(SteadyClock::now())) {
        hold_end_asks_.push_back(std::move(then));
        then = nullptr;
      }
    }
    if (then) {
      then(std::nullopt);
      return;
    }
    wake_.signal();
  }

  Status add_grab(const Hotkey& hotkey, Handler handler, bool holds) {
    std::lock_guard lock(grab_mutex_);
    const std::string name = hotkey_text(hotkey);
    for (const Grab& g : grabs_) {
      if (g.hotkey == hotkey) return fail("Hotkey " + name + " is already in use by this application.");
    }
    Grab g{hotkey, std::move(handler), 0, 0, false, holds, false};
    if (!place_grab(g)) {
      wake_.signal();
      return fail("Could not register hotkey " + name + ": it is already in use by another application.");
    }
    grabs_.push_back(std::move(g));
    wake_.signal();
    return {};
  }

  void unregister_hotkey(const Hotkey& hotkey) override {
    std::lock_guard lock(grab_mutex_);
    for (auto it = grabs_.begin(); it != grabs_.end(); ++it) {
      if (it->hotkey != hotkey) continue;
      release_grab(*it);
      grabs_.erase(it);
      break;
    }
    grab_->flush();
  }

  void unregister_all() override {
    std::lock_guard lock(grab_mutex_);
    for (Grab& g : grabs_) release_grab(g);
    grabs_.clear();
    grab_->flush();
  }

  bool is_registered(const Hotkey& hotkey) override {
    std::lock_guard lock(grab_mutex_);
    return std::any_of(grabs_.begin(), grabs_.end(), [&](const Grab& g) { return g.hotkey == hotkey; });
  }

 private:
  // ---- the private master ----

  void open_master() {
    if (add_master(*grab_) != 0) return;
    const MasterIds ids = find_master(grab_->get());
    if (ids.pointer == 0 || ids.keyboard == 0 || ids.xtest_keyboard == 0) {
      if (ids.pointer != 0) remove_master(*grab_, ids.pointer);
      return;
    }
    xcb_connection_t* c = inject_->get();
    // XTEST sends through the keyboard paired with the client's pointer:
    // on this connection, the private master's.
    if (inject_->check(xcb_input_xi_set_client_pointer_checked(c, XCB_WINDOW_NONE, ids.pointer)) != 0) {
      remove_master(*grab_, ids.pointer);
      return;
    }
    master_ = ids;
    own_source_.store(ids.xtest_keyboard);
    xcb_input_xi_change_cursor(c, inject_->root(), invisible_cursor(*inject_), ids.pointer);
    const auto* screen = inject_->screen();
    const auto right = static_cast<std::int32_t>(screen->width_in_pixels - 1) << 16;
    const auto bottom = static_cast<std::int32_t>(screen->height_in_pixels - 1) << 16;
    xcb_input_xi_warp_pointer(c, XCB_WINDOW_NONE, inject_->root(), 0, 0, 0, 0, right, bottom, ids.pointer);
    inject_->flush();
  }

  // The private master has its own focus: the user's, at each burst.
  void copy_focus() {
    auto focus = owned(xcb_input_xi_get_focus_reply(
        inject_->get(), xcb_input_xi_get_focus(inject_->get(), devices_.core_keyboard), nullptr));
    if (!focus) return;
    xcb_input_xi_set_focus(inject_->get(), focus->focus, XCB_CURRENT_TIME, master_.keyboard);
  }

  // Without the private master our Ctrl+C shares the user's modifier state:
  // wait (bounded) until the user lets go of theirs.
  void wait_user_modifiers_released() {
    const auto until = SteadyClock::now() + kChordModifierWait;
    while (SteadyClock::now() < until) {
      auto reply = owned(xcb_query_keymap_reply(grab_->get(), xcb_query_keymap(grab_->get()), nullptr));
      if (!reply) return;
      bool held = false;
      for (xcb_keycode_t kc : {37, 105, 50, 62, 64, 108, 133, 134}) {
        if ((reply->keys[kc / 8] & (1u << (kc % 8))) != 0 && own_held_.count(kc) == 0) held = true;
      }
      if (!held) return;
      std::this_thread::sleep_for(kChordModifierPoll);
    }
  }

  // ---- sending ----

  // A character we type is that character whatever the person's keyboard
  // holds, as a Unicode key is on Windows: without a master of our own our
  // keys share the person's modifiers and locks, so a Shift, Ctrl or AltGr
  // held on any keyboard is let go first (the server takes an XTEST key-up
  // for a key another device holds), and Caps Lock is unlocked for the
  // batch and locked again after it. Both requests go on the connection of
  // our keys, so the server applies them in order with the keys.
  struct TypingGuard {
    bool relock = false;
  };

  TypingGuard guard_typing() {
    TypingGuard guard;
    typing_group_ = 0;
    if (master_.keyboard != 0) return guard;
    xcb_connection_t* c = inject_->get();
    auto state = owned(xcb_xkb_get_state_reply(c, xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD), nullptr));
    if (!state) return guard;
    typing_group_ = state->group;
    std::vector<xcb_keycode_t> modifiers;
    {
      std::lock_guard lock(keymap_mutex_);
      modifiers = xkb_.held_modifier_keys();
    }
    if ((state->baseMods & ~XCB_MOD_MASK_LOCK) != 0) {
      auto keys = owned(xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr));
      for (const xcb_keycode_t kc : modifiers) {
        if (!keys || (keys->keys[kc / 8] & (1u << (kc % 8))) == 0 || own_held_.count(kc) != 0) continue;
        fake(kc, false, {});
      }
    }
    if ((state->lockedMods & XCB_MOD_MASK_LOCK) != 0) {
      xcb_xkb_latch_lock_state(c, XCB_XKB_ID_USE_CORE_KBD, XCB_MOD_MASK_LOCK, 0, 0, 0, 0, 0, 0);
      guard.relock = true;
    }
    return guard;
  }

  void end_typing_guard(const TypingGuard& guard) {
    if (!guard.relock) return;
    xcb_xkb_latch_lock_state(inject_->get(), XCB_XKB_ID_USE_CORE_KBD, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_LOCK, 0, 0, 0, 0,
                             0);
  }

  KeyboardRecord record_of(const KeyInput& e) const {
    KeyboardRecord r;
    r.message = e.key_up() ? hook_msg::kKeyUp : hook_msg::kKeyDown;
    r.vk = e.unicode() ? vk::kPacket : sided(e.vk, (e.flags & key_flag::kExtended) != 0);
    r.scan = e.scan;
    r.injected = true;
    r.extra_info = e.extra_info;
    return r;
  }

  void fake(xcb_keycode_t kc, bool down, std::vector<KeyboardRecord> records) {
    sent_.push(SentKey{kc, down, std::move(records), SteadyClock::now()});
    xcb_test_fake_input(inject_->get(), down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, kc, XCB_CURRENT_TIME, XCB_WINDOW_NONE,
                        0, 0, 0);
    if (down) {
      own_held_.insert(kc);
    } else {
      own_held_.erase(kc);
    }
  }

  bool send_one(const KeyInput& e) {
    KeyboardRecord record = record_of(e);
    if (!e.unicode()) {
      xkb_keycode_t kc = 0;
      {
        std::lock_guard lock(keymap_mutex_);
        // An application reads our key in the group of the keyboard it
        // comes from: the person's, or the private master's own (the first).
        kc = (master_.keyboard != 0 ? first_group_table_ : table_).keycode(record.vk);
      }
      if (kc == 0) return false;
      pending_records_.push_back(record);
      fake(static_cast<xcb_keycode_t>(kc), !e.key_up(), std::move(pending_records_));
      pending_records_.clear();
      return true;
    }
    Utf16Joiner& joiner = e.key_up() ? up_joiner_ : down_joiner_;
    pending_records_.push_back(record);
    const auto c = joiner.feed(e.scan);
    if (!c) return true;  // a high surrogate: its key goes with the low one
    auto key = e.key_up() ? held_char(*c) : press_char(*c);
    if (!key) return false;
    if (e.key_up()) {
      fake(key->keycode, false, std::move(pending_records_));
    } else {
      // Shift is ours to add and take away: a Windows hook never saw it.
      if (key->shift) fake(50, true, {});
      fake(key->keycode, true, std::move(pending_records_));
      if (key->shift) fake(50, false, {});
      typed_[*c] = *key;
    }
    pending_records_.clear();
    return true;
  }

  struct CharKey {
    xcb_keycode_t keycode = 0;
    bool shift = false;
  };

  std::optional<CharKey> held_char(char32_t c) {
    if (auto it = typed_.find(c); it != typed_.end()) {
      const CharKey key = it->second;
      typed_.erase(it);
      return key;
    }
    return press_char(c);
  }

  std::optional<CharKey> press_char(char32_t c) {
    const xkb_keysym_t sym = keysym_for_char(c);
    {
      std::lock_guard lock(keymap_mutex_);
      // The private master types in its own group (the first); without it,
      // in the user's.
      const xkb_layout_index_t group = master_.keyboard != 0 ? 0 : typing_group_;
      if (const auto kp = key_for_keysym(xkb_.keymap(), group, sym))
        return CharKey{static_cast<xcb_keycode_t>(kp->keycode), kp->shift};
    }
    const auto until = SteadyClock::now() + kSpareWaitLimit;
    for (;;) {
      const auto now = SteadyClock::now();
      if (const auto use = planner_.use(sym, now)) {
        if (use->map) {
          map_spare(static_cast<xcb_keycode_t>(use->keycode), sym);
          spare_mapped_ = true;
        }
        return CharKey{static_cast<xcb_keycode_t>(use->keycode), false};
      }
      const auto at = planner_.free_at();
      if (!at || *at > until) return std::nullopt;
      std::this_thread::sleep_until(*at);
    }
  }

  // Spare keycodes change the user's keymap (applications decode with it);
  // the round trip puts the change before our key on the other connection.
  void map_spare(xcb_keycode_t kc, xkb_keysym_t sym) {
    const xcb_keysym_t syms[2] = {sym, sym};  // Shift or not, the same character
    xcb_change_keyboard_mapping(grab_->get(), 1, kc, 2, syms);
    mapped_[kc] = sym;
    owned(xcb_get_input_focus_reply(grab_->get(), xcb_get_input_focus(grab_->get()), nullptr));
  }

  // Takes our symbols off; a keycode that holds something else now (a new
  // keymap took it) is left alone.
  void restore_spare(const std::vector<xkb_keycode_t>& codes) {
    for (xkb_keycode_t kc : codes) {
      const auto it = mapped_.find(kc);
      if (it == mapped_.end()) continue;
      const xkb_keysym_t sym = it->second;
      mapped_.erase(it);
      auto reply = owned(xcb_get_keyboard_mapping_reply(
          grab_->get(), xcb_get_keyboard_mapping(grab_->get(), static_cast<xcb_keycode_t>(kc), 1), nullptr));
      if (!reply || xcb_get_keyboard_mapping_keysyms_length(reply.get()) < 1) continue;
      if (xcb_get_keyboard_mapping_keysyms(reply.get())[0] != sym) continue;
      const xcb_keysym_t none[2] = {XKB_KEY_NoSymbol, XKB_KEY_NoSymbol};
      xcb_change_keyboard_mapping(grab_->get(), 1, static_cast<xcb_keycode_t>(kc), 2, none);
    }
    grab_->flush();
  }

  // ---- keymap ----

  // The tables of the current keymap and group. Called with keymap_mutex_.
  void build_tables() {
    table_.build(xkb_.keymap(), xkb_.group());
    first_group_table_.build(xkb_.keymap(), 0);
  }

  void rebuild_tables() {
    std::lock_guard lock(keymap_mutex_);
    build_tables();
  }

  void refresh_spare() {
    // Called with inject_mutex_ held.
    std::vector<xkb_keycode_t> spare;
    auto setup = xcb_get_setup(grab_->get());
    const xcb_keycode_t min = setup->min_keycode;
    const xcb_keycode_t max = setup->max_keycode;
    auto reply = owned(xcb_get_keyboard_mapping_reply(
        grab_->get(), xcb_get_keyboard_mapping(grab_->get(), min, static_cast<std::uint8_t>(max - min + 1)), nullptr));
    if (!reply) return;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    const int per = reply->keysyms_per_keycode;
    // A mapped keycode that no longer holds our symbol was taken by a new
    // keymap: forget it, never write over it.
    std::vector<xkb_keycode_t> lost;
    for (int i = 0; i <= max - min; ++i) {
      const xkb_keycode_t kc = min + static_cast<xkb_keycode_t>(i);
      bool empty = true;
      for (int k = 0; k < per; ++k) empty = empty && syms[static_cast<std::ptrdiff_t>(i) * per + k] == XKB_KEY_NoSymbol;
      if (const auto m = mapped_.find(kc); m != mapped_.end()) {
        if (per > 0 && syms[static_cast<std::ptrdiff_t>(i) * per] == m->second) {
          spare.push_back(kc);
        } else {
          lost.push_back(kc);
        }
        continue;
      }
      if (empty) spare.push_back(kc);
    }
    if (!lost.empty()) {
      // The keymap was replaced under our characters: take every other one
      // of ours off now rather than leave a symbol behind.
      for (xkb_keycode_t kc : lost) mapped_.erase(kc);
      (void)planner_.take_all();
      std::vector<xkb_keycode_t> rest;
      for (const auto& m : mapped_) rest.push_back(m.first);
      restore_spare(rest);
      spare.erase(
          std::remove_if(spare.begin(), spare.end(),
                         [&](xkb_keycode_t kc) { return std::find(lost.begin(), lost.end(), kc) != lost.end(); }),
          spare.end());
    }
    planner_.set_spare(spare);
  }

  // ---- hotkeys ----

  // The service thread reloads them with the keymap.
  ModifierBits modifier_bits() {
    std::lock_guard lock(keymap_mutex_);
    return xkb_.modifier_bits();
  }

  std::vector<std::uint16_t> variants(std::uint16_t mods) {
    const std::uint16_t lock = XCB_MOD_MASK_LOCK;
    const std::uint16_t num = modifier_bits().num_lock;
    return {mods, static_cast<std::uint16_t>(mods | lock), static_cast<std::uint16_t>(mods | num),
            static_cast<std::uint16_t>(mods | lock | num)};
  }

  // Grabs every lock variant of the combination, checked one by one; on a
  // refusal the variants already held are let go. Called with grab_mutex_.
  // The core modifiers and keycode a combination needs on the keyboard of
  // the moment (keycode 0: no key types it).
  std::pair<std::uint16_t, xcb_keycode_t> grab_place(const Hotkey& hotkey) {
    const ModifierBits bits = modifier_bits();
    std::uint16_t mods = 0;
    if (hotkey.modifiers & hotkey_mod::kControl) mods |= XCB_MOD_MASK_CONTROL;
    if (hotkey.modifiers & hotkey_mod::kShift) mods |= XCB_MOD_MASK_SHIFT;
    if (hotkey.modifiers & hotkey_mod::kAlt) mods |= bits.alt;
    if (hotkey.modifiers & hotkey_mod::kWin) mods |= bits.super;
    std::lock_guard lock(keymap_mutex_);
    return {mods, static_cast<xcb_keycode_t>(table_.keycode(hotkey.vk))};
  }

  bool place_grab(Grab& g) {
    const auto [mods, kc] = grab_place(g.hotkey);
    if (kc == 0) return false;
    std::vector<std::uint16_t> held;
    for (std::uint16_t m : variants(mods)) {
      // A holding shortcut freezes the keyboard at its press until the
      // service thread has taken it whole: a key typed right behind the
      // chord waits in the server, never reaching the application.
      const auto keyboard_mode = g.holds ? XCB_GRAB_MODE_SYNC : XCB_GRAB_MODE_ASYNC;
      const auto error = grab_->check(xcb_grab_key_checked(
          grab_->get(), 1, grab_->root(), m, static_cast<xcb_keycode_t>(kc), XCB_GRAB_MODE_ASYNC, keyboard_mode));
      if (error != 0) {
        for (std::uint16_t h : held) xcb_ungrab_key(grab_->get(), static_cast<xcb_keycode_t>(kc), grab_->root(), h);
        grab_->flush();
        return false;
      }
      held.push_back(m);
    }
    g.keycode = static_cast<xcb_keycode_t>(kc);
    g.mods = mods;
    if (g.holds) holding_keys_[g.keycode].store(static_cast<std::uint16_t>(mods + 1));
    return true;
  }

  // Places the grab; true when it could not be placed though its key is in
  // the layout in effect: another client holds that key for now.
  bool refused_by_another(Grab& g) { return !place_grab(g) && grab_place(g.hotkey).second != 0; }

  void release_grab(const Grab& g) {
    if (g.keycode == 0) return;
    if (g.holds) holding_keys_[g.keycode].store(0);
    for (std::uint16_t m : variants(g.mods)) xcb_ungrab_key(grab_->get(), g.keycode, grab_->root(), m);
  }

  // A new keymap, keyboard or layout group may put a combination on other
  // keys: those that moved are grabbed again. The others stay as they are:
  // a person's keyboards each make a new-keyboard notice as they take turns,
  // and a shortcut let go for that moment would reach the application.
  void follow_grabs() {
    std::lock_guard lock(grab_mutex_);
    bool changed = false;
    for (Grab& g : grabs_) {
      if (g.keycode != 0 && grab_place(g.hotkey) == std::pair{g.mods, g.keycode}) continue;
      release_grab(g);
      g.keycode = 0;
      g.down = false;
      g.refused = refused_by_another(g);
      if (g.refused && !grab_retry_at_) {
        grab_retry_every_ = kRefusedGrabFirstRetry;
        grab_retry_at_ = SteadyClock::now() + grab_retry_every_;
      }
      changed = true;
    }
    if (changed) grab_->flush();
  }

  // The shortcuts whose key another client held at their move, tried again
  // once due; true when they were (the try makes round trips).
  bool retry_refused_grabs() {
    std::lock_guard lock(grab_mutex_);
    if (!grab_retry_at_ || SteadyClock::now() < *grab_retry_at_) return false;
    bool still = false;
    for (Grab& g : grabs_) {
      if (!g.refused) continue;
      g.refused = refused_by_another(g);
      still = still || g.refused;
    }
    grab_->flush();
    grab_retry_every_ = std::min(grab_retry_every_ * 2, std::chrono::milliseconds(kRefusedGrabLongestRetry));
    grab_retry_at_ = still ? std::optional(SteadyClock::now() + grab_retry_every_) : std::nullopt;
    return true;
  }

  // When the refused shortcuts are tried next (none once all are ours).
  std::optional<SteadyClock::time_point> refused_grabs_retry_at() {
    std::lock_guard lock(grab_mutex_);
    return grab_retry_at_;
  }

  void on_hotkey_event(const xcb_generic_event_t* event) {
    const bool press = (event->response_type & 0x7f) == XCB_KEY_PRESS;
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    const std::uint16_t locks = XCB_MOD_MASK_LOCK | modifier_bits().num_lock;
    Handler handler;
    bool holds = false;
    bool matched = false;
    {
      std::lock_guard lock(grab_mutex_);
      for (Grab& g : grabs_) {
        if (g.keycode != key->detail) continue;
        if (press) {
          if (g.down || (key->state & ~locks & 0xff) != g.mods) continue;
        } else if (!g.down) {
          continue;
        }
        g.down = press;
        handler = g.handler;
        holds = g.holds && press;
        matched = true;
        break;
      }
    }
    last_key_time_ = key->time;
    if (holds) {
      start_hold(key->time);
    } else if (!matched) {
      if (press) hold_key(key);
      return;
    }
    EventLoop* loop = loop_.load();
    if (!handler || loop == nullptr) return;
    const HotkeyState state = press ? HotkeyState::kPressed : HotkeyState::kReleased;
    loop->post([handler, state] { handler(state); });
  }

  // ---- holding the keys for a pop-up ----
  //
  // The shortcut's passive grab froze the keyboard at its press; an active
  // grab of the whole keyboard takes over before it thaws, so every key
  // typed after the chord (a person's, xdotool's, another keyboard's)
  // comes to us and is held, in order, until the pop-up takes the keys or
  // the hold's limit passes. The hook thread sees the chord's key too and
  // keeps the held keys from the typed triggers (holding_keys_ below).

  void start_hold(xcb_timestamp_t time) {
    xcb_grab_keyboard(grab_->get(), 0, grab_->root(), time, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_allow_events(grab_->get(), XCB_ALLOW_ASYNC_KEYBOARD, time);
    grab_->flush();
    std::lock_guard lock(hold_mutex_);
    hold_.begin(SteadyClock::now());
    hold_grabbed_ = true;
  }

  // A key typed under the hold's grab (or a stray one once it ended).
  void hold_key(const xcb_key_press_event_t* key) {
    HeldKey held;
    std::uint16_t mods = key->state & 0xff;
    {
      std::lock_guard lock(keymap_mutex_);
      const ModifierBits bits = xkb_.modifier_bits();
      held.vk = table_.vk(key->detail, (key->state & bits.num_lock) != 0);
      if (vk::is_modifier_key(held.vk)) return;
      if ((mods & XCB_MOD_MASK_SHIFT) != 0) held.modifiers |= hotkey_mod::kShift;
      if ((mods & XCB_MOD_MASK_CONTROL) != 0) held.modifiers |= hotkey_mod::kControl;
      if ((mods & bits.alt) != 0) held.modifiers |= hotkey_mod::kAlt;
      if ((mods & bits.super) != 0) held.modifiers |= hotkey_mod::kWin;
      // What the key types with the modifiers and group the event carries.
      StatePtr state(xkb_state_new(xkb_.keymap()));
      if (state) {
        xkb_state_update_mask(state.get(), mods, 0, 0, 0, 0, (key->state >> 13) & 3);
        const char32_t c = xkb_state_key_get_utf32(state.get(), key->detail);
        if (c >= 0x20 && c != 0x7F) held.text = c;
      }
    }
    std::lock_guard lock(hold_mutex_);
    (void)hold_.add(held, SteadyClock::now());
  }

  // Lets the keyboard go (service thread): the keys that came before the
  // ungrab are read first, so the last ones are held too.
  void release_hold_grab() {
    if (!hold_grabbed_) return;
    hold_grabbed_ = false;
    xcb_ungrab_keyboard(grab_->get(), XCB_CURRENT_TIME);
    owned(xcb_get_input_focus_reply(grab_->get(), xcb_get_input_focus(grab_->get()), nullptr));
    while (auto* raw = xcb_poll_for_event(grab_->get())) {
      auto event = owned(raw);
      const std::uint8_t type = event->response_type & 0x7f;
      if (type == XCB_KEY_PRESS) {
        const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
        last_key_time_ = key->time;
        hold_key(key);
      }
      // Anything else the round trip read waits for the next look.
      if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) deferred_.push_back(std::move(event));
    }
    // The hook counts keys after this time as the person's again.
    hold_end_time_.store(last_key_time_);
    hold_end_serial_.fetch_add(1);
  }

  // Events a round trip of the hold read come first, in their order.
  Reply<xcb_generic_event_t> next_service_event() {
    if (deferred_.empty()) return owned(xcb_poll_for_event(grab_->get()));
    Reply<xcb_generic_event_t> event = std::move(deferred_.front());
    deferred_.pop_front();
    return event;
  }

  void answer_hold_ends() {
    std::vector<HeldKeysThen> asks;
    {
      std::lock_guard lock(hold_mutex_);
      asks.swap(hold_end_asks_);
    }
    if (asks.empty()) return;
    release_hold_grab();
    std::optional<std::vector<HeldKey>> keys;
    {
      std::lock_guard lock(hold_mutex_);
      keys = hold_.take(SteadyClock::now(), true);
    }
    for (auto& ask : asks) {
      ask(std::exchange(keys, std::nullopt));  // one taker gets them
    }
  }

  void expire_hold() {
    std::optional<std::size_t> dropped;
    {
      std::lock_guard lock(hold_mutex_);
      if (!hold_grabbed_ || hold_.active(SteadyClock::now())) return;
    }
    release_hold_grab();
    {
      std::lock_guard lock(hold_mutex_);
      dropped = hold_.expire(SteadyClock::now());
    }
    if (dropped) diag(dropped_keys_line(*dropped));
  }

  // Our own keys (the capture's Ctrl+C) go to the application in front, not
  // to our grab: it is let go for them and taken again. Keys a person types
  // in that moment reach the application.
  bool pause_hold() {
    std::lock_guard lock(hold_mutex_);
    if (!hold_grabbed_ || !hold_.active(SteadyClock::now())) return false;
    xcb_ungrab_keyboard(grab_->get(), XCB_CURRENT_TIME);
    owned(xcb_get_input_focus_reply(grab_->get(), xcb_get_input_focus(grab_->get()), nullptr));
    return true;
  }

  void resume_hold() {
    owned(xcb_get_input_focus_reply(inject_->get(), xcb_get_input_focus(inject_->get()), nullptr));
    std::lock_guard lock(hold_mutex_);
    owned(xcb_grab_keyboard_reply(
        grab_->get(),
        xcb_grab_keyboard(grab_->get(), 0, grab_->root(), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr));
    wake_.signal();  // the round trips may have read events
  }

  // ---- the service thread: hotkeys, keymap changes, spare restores ----

  void service_loop() {
    try {
      while (!stop_.load()) {
        bool map_changed = false;
        bool new_keyboard = false;
        bool group_changed = false;
        for (;;) {
          Reply<xcb_generic_event_t> event = next_service_event();
          if (!event) break;
          const std::uint8_t type = event->response_type & 0x7f;
          if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
            on_hotkey_event(event.get());
            continue;
          }
          switch (xkb_.classify(event.get())) {
            case XkbKeyboard::Kind::kNewKeyboard:
              new_keyboard = true;
              break;
            case XkbKeyboard::Kind::kMap:
              map_changed = true;
              break;
            case XkbKeyboard::Kind::kState:
              group_changed = follow_group(event.get()) || group_changed;
              break;
            default:
              break;
          }
          if (type == XCB_MAPPING_NOTIFY) map_changed = true;
        }
        while (auto* raw = xcb_poll_for_event(inject_->get())) std::free(raw);  // errors of fire-and-forget requests
        if (grab_->broken()) return;
        answer_hold_ends();
        expire_hold();
        if (map_changed || new_keyboard) {
          on_keymap_changed();
        } else if (group_changed) {
          on_group_changed();
        }
        bool restored = false;
        std::optional<SteadyClock::time_point> restore_at;
        {
          std::unique_lock lock(inject_mutex_);
          const auto at = planner_.restore_at();
          if (at && SteadyClock::now() >= *at) {
            const auto call = planner_.last_call();
            lock.unlock();
            wait_target_caught_up();
            lock.lock();
            restored = true;
            // A call that came meanwhile keeps the mapping for another while.
            if (planner_.last_call() == call) restore_spare(planner_.due(SteadyClock::now()));
          }
          restore_at = planner_.restore_at();
        }
        // Round trips may have queued events poll() would not see. A try of
        // the refused shortcuts makes them too: a press of the shortcut just
        // taken, read during the try, waited for the next event (forever).
        if (map_changed || new_keyboard || group_changed || restored || !deferred_.empty()) continue;
        if (retry_refused_grabs()) continue;
        const auto sooner = [&restore_at](std::optional<SteadyClock::time_point> at) {
          if (at && (!restore_at || *at < *restore_at)) restore_at = at;
        };
        {
          std::lock_guard lock(hold_mutex_);
          sooner(hold_.deadline());
        }
        sooner(refused_grabs_retry_at());
        int timeout = -1;
        if (restore_at) {
          const auto left = std::chrono::ceil<std::chrono::milliseconds>(*restore_at - SteadyClock::now());
          timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
        }
        pollfd fds[2] = {{grab_->fd(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
        if (poll(fds, 2, timeout) < 0 && errno != EINTR) return;
        wake_.drain();
      }
    } catch (...) {
      // A failure of this thread ends its service, never the program.
    }
  }

  // An application decodes our keys when it processes them, with the keymap
  // as it is then; on a loaded machine it may lag more than the idle time,
  // and a symbol taken off before it caught up is a lost character. One
  // that answers the window manager's ping answers it after the key events
  // queued before it, so its answer says our characters are decoded.
  void wait_target_caught_up() {
    Connection& c = *inject_;
    const auto active = c.property_u32(c.root(), "_NET_ACTIVE_WINDOW");
    if (!active || *active == XCB_WINDOW_NONE) return;
    const xcb_atom_t protocols = c.atom("WM_PROTOCOLS");
    const xcb_atom_t ping = c.atom("_NET_WM_PING");
    const auto list = c.property(*active, protocols, XCB_ATOM_ATOM);
    if (!list) return;
    const auto atoms = list->items32();
    if (std::find(atoms.begin(), atoms.end(), ping) == atoms.end()) return;
    // The answer goes to the root: see it there while we wait.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c.get(), c.root(), XCB_CW_EVENT_MASK, &mask);
    const std::uint32_t serial = ++ping_serial_;
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = *active;
    ev.type = protocols;
    ev.data.data32[0] = ping;
    ev.data.data32[1] = serial;
    ev.data.data32[2] = *active;
    xcb_send_event(c.get(), 0, *active, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    c.flush();
    const auto until = SteadyClock::now() + kTargetCatchUpLimit;
    bool answered = false;
    while (!answered && !c.broken()) {
      while (auto* raw = xcb_poll_for_event(c.get())) {
        auto event = owned(raw);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) continue;
        const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
        if (m->type == protocols && m->data.data32[0] == ping && m->data.data32[1] == serial) answered = true;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - SteadyClock::now()).count();
      if (answered || left <= 0) break;
      pollfd fd{c.fd(), POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left)) < 0 && errno != EINTR) break;
    }
    const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(c.get(), c.root(), XCB_CW_EVENT_MASK, &none);
    c.flush();
  }

  void on_keymap_changed() {
    {
      std::lock_guard lock(keymap_mutex_);
      if (!xkb_.reload()) return;
      build_tables();
    }
    {
      std::lock_guard lock(inject_mutex_);
      refresh_spare();
    }
    follow_grabs();
  }

  // A layout group switched by a key or by another program: the letters
  // sit on other keys now (us and fr), and so do the shortcuts.
  bool follow_group(const xcb_generic_event_t* event) {
    std::lock_guard lock(keymap_mutex_);
    const xkb_layout_index_t before = xkb_.group();
    xkb_.apply_state(event);
    return xkb_.group() != before;
  }

  void on_group_changed() {
    {
      std::lock_guard lock(keymap_mutex_);
      build_tables();
    }
    follow_grabs();
  }

  // ---- the hook thread ----

  std::uint32_t open_hooks() {
    if (hook_) return 0;
    auto conn = Connection::open(display_);
    if (!conn) return 1;
    auto hook = std::move(conn).value();
    auto xkb = std::make_unique<XkbKeyboard>();
    if (!xkb->open(hook->get(), XkbKeyboard::Follow::kAll)) return 1;
    struct {
      xcb_input_event_mask_t head;
      std::uint32_t mask;
    } masks[2];
    masks[0].head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    masks[0].head.mask_len = 1;
    masks[0].mask = XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
                    XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS;
    masks[1].head.deviceid = XCB_INPUT_DEVICE_ALL;
    masks[1].head.mask_len = 1;
    masks[1].mask = XCB_INPUT_XI_EVENT_MASK_HIERARCHY;
    auto* q = xcb_get_extension_data(hook->get(), &xcb_input_id);
    if (q == nullptr || q->present == 0) return 1;
    xi_opcode_ = q->major_opcode;
    // XCB lays the two masks out as head, mask, head, mask: the struct is that.
    if (hook->check(xcb_input_xi_select_events_checked(hook->get(), hook->root(), 2, &masks[0].head)) != 0) return 1;
    hook_devices_ = query_devices(hook->get());
    hook_group_ = xkb->group();
    hook_table_.build(xkb->keymap(), hook_group_);
    // Once per installation, not per key: the table is read from disk.
    hook_typer_ = KeyTyper(load_compose_table(xkb->context()));
    // Without RECORD the hook sees a held key once, as before.
    hook_repeats_ = KeyRepeats::open(*hook, display_);
    held_keys_.fill(DownKey{});
    held_count_ = 0;
    hook_ = std::move(hook);
    hook_xkb_ = std::move(xkb);
    hook_wake_.drain();  // a quit left from an earlier loop
    held_alt_ = held_ctrl_ = false;
    hook_stale_ = false;
    hooks_open_.store(true);
    return 0;
  }

  void hook_loop() {
    try {
      for (;;) {
        hook_round_trip_ = false;
        while (auto* raw = xcb_poll_for_event(hook_->get())) {
          auto event = owned(raw);
          const std::uint8_t type = event->response_type & 0x7f;
          if (type == XCB_GE_GENERIC) {
            on_generic(reinterpret_cast<const xcb_ge_generic_event_t*>(event.get()));
            continue;
          }
          switch (hook_xkb_->classify(event.get())) {
            case XkbKeyboard::Kind::kNewKeyboard:
            case XkbKeyboard::Kind::kMap:
              // Read again before the next key, not after the whole batch:
              // a key right behind the change (a remapped keycode) types
              // what the new map says. Several changes in a row read once.
              hook_stale_ = true;
              break;
            case XkbKeyboard::Kind::kState:
              hook_xkb_->apply_state(event.get());
              follow_hook_group();
              break;
            default:
              break;
          }
        }
        if (hook_->broken()) return;
        if (hook_stale_) reload_hook_keymap();
        read_repeats();
        // A round trip may have read events into the connection's queue,
        // where poll() would not see them: look again first.
        if (hook_round_trip_) continue;
        pollfd fds[3] = {{hook_->fd(), POLLIN, 0}, {hook_wake_.fd(), POLLIN, 0}, {-1, POLLIN, 0}};
        if (hook_repeats_ && !hook_repeats_->broken()) fds[2].fd = hook_repeats_->fd();
        if (poll(fds, 3, -1) < 0 && errno != EINTR) return;
        if ((fds[1].revents & POLLIN) != 0) {
          hook_wake_.drain();
          return;
        }
      }
    } catch (...) {
      // The hook thread's own failure ends its loop, never the program.
    }
  }

  void reload_hook_keymap() {
    hook_stale_ = false;
    hook_round_trip_ = true;
    hook_xkb_->reload();
    hook_group_ = hook_xkb_->group();
    hook_table_.build(hook_xkb_->keymap(), hook_group_);
  }

  void follow_hook_group() {
    const xkb_layout_index_t group = hook_xkb_->group();
    if (group == hook_group_) return;
    hook_group_ = group;
    hook_table_.build(hook_xkb_->keymap(), group);
  }

  void on_generic(const xcb_ge_generic_event_t* ge) {
    if (ge->extension != xi_opcode_) return;
    switch (ge->event_type) {
      case XCB_INPUT_RAW_KEY_PRESS:
      case XCB_INPUT_RAW_KEY_RELEASE: {
        const auto* e = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(ge);
        catch_up_repeats(e->time);
        on_raw_key(static_cast<xcb_keycode_t>(e->detail), ge->event_type == XCB_INPUT_RAW_KEY_PRESS, e->sourceid,
                   e->time);
        break;
      }
      case XCB_INPUT_RAW_BUTTON_PRESS: {
        const auto* e = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(ge);
        on_raw_button(e->detail, e->sourceid);
        break;
      }
      case XCB_INPUT_HIERARCHY:
        hook_devices_ = query_devices(hook_->get());
        hook_round_trip_ = true;
        break;
      default:
        break;
    }
  }

  void deliver(KeyboardRecord r) {
    // Windows sends a key pressed with Alt (and without Ctrl) as a system key.
    const bool is_alt = r.vk == vk::kLMenu || r.vk == vk::kRMenu;
    const bool is_ctrl = r.vk == vk::kLControl || r.vk == vk::kRControl;
    const bool down = r.message == hook_msg::kKeyDown;
    if (is_alt && down) held_alt_ = true;
    if (is_ctrl) held_ctrl_ = down;
    if (held_alt_ && !held_ctrl_) r.message = down ? hook_msg::kSysKeyDown : hook_msg::kSysKeyUp;
    if (is_alt && !down) held_alt_ = false;
    if (keyboard_proc_) keyboard_proc_(r);
  }

  void on_raw_key(xcb_keycode_t kc, bool down, xcb_input_device_id_t source, std::uint32_t time) {
    const auto own = own_source_.load();
    const bool xtest = hook_devices_.xtest.count(source) != 0;
    const bool maybe_ours = own != 0 ? source == own : source == hook_devices_.core_xtest_keyboard;
    if (maybe_ours) {
      if (auto sent = sent_.take(kc, down)) {
        for (KeyboardRecord& r : sent->records) deliver(r);
        return;
      }
    }
    if (down) person_presses_.fetch_add(1);
    if (held_for_pop_up(kc, down, time)) return;
    follow_held_key(kc, down, xtest, time);
    deliver(key_record(kc, down, xtest));
  }

  // Keys held for a pop-up never reach the typed triggers. The hook tells
  // the hold's start itself, from the chord's key in its own stream (the
  // service thread hears of it on another connection, maybe later than a
  // key typed right behind it), and its end from the service thread: the
  // server time of the last key held.
  bool held_for_pop_up(xcb_keycode_t kc, bool down, std::uint32_t time) {
    if (!down) return false;
    if (hook_holding_) {
      const bool ended = hold_end_serial_.load() != hook_hold_serial_ && !time_at_or_after(hold_end_time_.load(), time);
      const bool past_limit = time_at_or_after(time, hook_hold_since_ + kHookHoldLimit);
      if (!ended && !past_limit) return true;
      hook_holding_ = false;
    }
    const std::uint16_t wanted = holding_keys_[kc].load();
    if (wanted == 0) return false;
    const std::uint16_t locks = XCB_MOD_MASK_LOCK | hook_xkb_->modifier_bits().num_lock;
    const auto mods =
        static_cast<std::uint16_t>(xkb_state_serialize_mods(hook_xkb_->state(), XKB_STATE_MODS_EFFECTIVE) & 0xff);
    if ((mods & ~locks) != wanted - 1) return false;
    hook_holding_ = true;
    hook_hold_since_ = time;
    hook_hold_serial_ = hold_end_serial_.load();
    return false;  // the chord's own key reaches the hooks, as on Windows
  }

  // ---- repeats of a held key (the recording's; raw events carry none) ----

  struct DownKey {
    bool down = false;
    bool injected = false;
    std::uint32_t since = 0;
  };

  void follow_held_key(xcb_keycode_t kc, bool down, bool injected, std::uint32_t time) {
    DownKey& held = held_keys_[kc];
    if (held.down == down) return;
    held = DownKey{down, injected, time};
    held_count_ += down ? 1 : -1;
  }

  // Before a key event at server time `time`: the repeats the server made
  // before it, while a key was held long enough to repeat, reach the hook
  // first, in their place.
  void catch_up_repeats(std::uint32_t time) {
    if (!hook_repeats_ || held_count_ <= 0) return;
    const bool long_held = std::any_of(held_keys_.begin(), held_keys_.end(), [&](const DownKey& h) {
      return h.down && time_at_or_after(time, h.since + kRepeatPossibleAfter);
    });
    if (!long_held) return;
    hook_repeats_->catch_up(time, kRepeatCatchUpLimit, [this](std::uint8_t kc, std::uint32_t) { on_repeat(kc); });
  }

  void read_repeats() {
    if (hook_repeats_) hook_repeats_->read([this](std::uint8_t kc, std::uint32_t) { on_repeat(kc); });
  }

  void on_repeat(xcb_keycode_t kc) {
    const DownKey& held = held_keys_[kc];
    if (!held.down) return;  // ours, or its release came first
    deliver(key_record(kc, true, held.injected));
  }

  KeyboardRecord key_record(xcb_keycode_t kc, bool down, bool injected) {
    if (hook_stale_) reload_hook_keymap();
    KeyboardRecord r;
    r.message = down ? hook_msg::kKeyDown : hook_msg::kKeyUp;
    r.vk = hook_table_.vk(kc, hook_xkb_->num_lock());
    r.scan = us_position_scan(kc);
    r.injected = injected;
    if (down) {
      // The state is the server's just before this key (its notifications
      // come after the key's raw event), so the key reads as the
      // application reads it, in the layout and group of the moment.
      r.typed_known = true;
      r.typed = hook_typer_.press(hook_xkb_->state(), kc);
    }
    return r;
  }

  void on_raw_button(std::uint32_t button, xcb_input_device_id_t source) {
    MouseRecord r;
    if (button >= 1 && button <= 3) hook_typer_.reset();
    switch (button) {
      case 1:
        r.message = hook_msg::kLeftDown;
        break;
      case 2:
        r.message = hook_msg::kMiddleDown;
        break;
      case 3:
        r.message = hook_msg::kRightDown;
        break;
      default:
        if (button < 4 || button > 7) person_presses_.fetch_add(1);
        return;  // 4-7 are the wheel, not presses; others make no record
    }
    person_presses_.fetch_add(1);
    r.injected = hook_devices_.xtest.count(source) != 0;
    if (mouse_proc_) mouse_proc_(r);
  }

  std::string display_;
  std::unique_ptr<Connection> grab_;    // hotkeys, the user's keymap and key state
  std::unique_ptr<Connection> inject_;  // XTEST through the private master
  XkbKeyboard xkb_;
  DeviceIds devices_;
  MasterIds master_;
  std::atomic<xcb_input_device_id_t> own_source_{0};
  std::atomic<EventLoop*> loop_{nullptr};
  std::atomic<bool> stop_{false};
  Wakeup wake_;
  std::thread service_;
  std::uint32_t ping_serial_ = 0;  // the service thread's

  std::mutex keymap_mutex_;    // xkb_ and the tables
  VkTable table_;              // the person's group of the moment
  VkTable first_group_table_;  // the private master's

  // One batch at a time, the planner and the joiners; the end waits for
  // it within its bound.
  std::timed_mutex inject_mutex_;
  bool ended_ = false;  // under inject_mutex_: nothing more is sent
  SparePlanner planner_;
  std::map<xkb_keycode_t, xkb_keysym_t> mapped_;  // our symbols on spare keycodes now
  Utf16Joiner down_joiner_;
  Utf16Joiner up_joiner_;
  std::vector<KeyboardRecord> pending_records_;
  std::map<char32_t, CharKey> typed_;
  std::set<xcb_keycode_t> own_held_;
  bool spare_mapped_ = false;            // this batch put a character on a spare keycode
  xkb_layout_index_t typing_group_ = 0;  // the person's group for this batch's characters
  SentKeys sent_;

  std::mutex grab_mutex_;
  std::vector<Grab> grabs_;
  // When a refused shortcut is tried again, and the wait after (grab_mutex_).
  std::optional<SteadyClock::time_point> grab_retry_at_;
  std::chrono::milliseconds grab_retry_every_ = kRefusedGrabFirstRetry;

  std::mutex hold_mutex_;  // hold_, hold_grabbed_, hold_end_asks_
  KeyHold hold_;
  bool hold_grabbed_ = false;
  std::vector<HeldKeysThen> hold_end_asks_;
  // The service thread's.
  std::deque<Reply<xcb_generic_event_t>> deferred_;
  xcb_timestamp_t last_key_time_ = 0;
  // Read by the hook thread: the core modifiers (+1; 0: none) of the
  // holding shortcut on each keycode, and where the last hold ended.
  std::array<std::atomic<std::uint16_t>, 256> holding_keys_{};
  std::atomic<xcb_timestamp_t> hold_end_time_{0};
  std::atomic<std::uint32_t> hold_end_serial_{0};

  // The hook thread's own.
  std::unique_ptr<Connection> hook_;
  std::unique_ptr<XkbKeyboard> hook_xkb_;
  Wakeup hook_wake_;
  std::uint8_t xi_opcode_ = 0;
  DeviceIds hook_devices_;
  VkTable hook_table_;
  KeyTyper hook_typer_;
  xkb_layout_index_t hook_group_ = 0;
  KeyboardProc keyboard_proc_;
  MouseProc mouse_proc_;
  bool held_alt_ = false;
  bool held_ctrl_ = false;
  bool hook_round_trip_ = false;
  bool hook_stale_ = false;                   // the keymap changed since it was read
  std::unique_ptr<KeyRepeats> hook_repeats_;  // before hook_: its context is hook_'s
  std::array<DownKey, 256> held_keys_{};
  int held_count_ = 0;
  bool hook_holding_ = false;
  std::uint32_t hook_hold_since_ = 0;
  std::uint32_t hook_hold_serial_ = 0;
};

}  // namespace

Result<std::unique_ptr<X11Input>> X11Input::open(const std::string& display_name) {
  return open(display_name, X11InputOptions{});
}

Result<std::unique_ptr<X11Input>> X11Input::open(const std::string& display_name, const X11InputOptions& options) {
  auto grab = Connection::open(display_name);
  if (!grab) return fail(grab.error());
  auto inject = Connection::open(display_name);
  if (!inject) return fail(inject.error());
  auto keys = std::make_unique<X11Keys>(display_name, std::move(grab).value(), std::move(inject).value());
  if (auto started = keys->start(options.private_master); !started) return fail(started.error());
  return std::unique_ptr<X11Input>(std::move(keys));
}

}  // namespace twk::platform::x11
