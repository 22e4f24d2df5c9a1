#include "app/test_control.h"

#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/sign_in.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "capture/app_category.h"
#include "host/build_config.h"
#include "host/random.h"
#include "platform/keys.h"
#include "platform/sim/fixture_apps.h"
#include "triggers/accelerator_hotkey.h"

namespace twk::app {
namespace {

namespace sim = platform::sim;

// The threads of the runs that do not go through the task pool: a typed
// trigger's run, a quick action's paste, the launcher's runs, the undo a
// page asks for.
constexpr std::array<std::string_view, 7> kRunThreads = {"trigger-exec",     "action-execute",  "palette-action",
                                                         "palette-workflow", "palette-process", "palette-dispatch",
                                                         "undo-last"};

std::string text_arg(const Json& request, std::string_view key, std::string fallback = {}) {
  return get_string(request, key).value_or(std::move(fallback));
}

Result<std::size_t> offset_arg(const Json& request, std::string_view key) {
  auto n = get_number(request, key);
  if (!n || *n < 0 || *n != static_cast<double>(static_cast<std::size_t>(*n))) {
    return fail("`" + std::string(key) + "` must be an offset in UTF-16 units");
  }
  return static_cast<std::size_t>(*n);
}

// The size and place arguments of a paint: whole pixels, the area at most
// 8192 on a side.
Result<platform::Rect> paint_area(const Json& request) {
  std::int32_t v[4] = {};
  const char* names[] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    auto n = get_number(request, names[i]);
    const double limit = i < 2 ? 65536.0 : 8192.0;
    if (!n || *n != static_cast<double>(static_cast<std::int32_t>(*n)) || *n > limit || *n < (i < 2 ? -limit : 1.0)) {
      return fail(std::string("`") + names[i] + "` must be a whole number of pixels");
    }
    v[i] = static_cast<std::int32_t>(*n);
  }
  return platform::Rect{v[0], v[1], v[0] + v[2], v[1] + v[3]};
}

// "Ctrl+Shift+Left", "Escape", "Backspace", "Ctrl+A": modifiers, then one
// key. The virtual keys in press order; an unknown name gives nothing.
std::optional<std::vector<std::uint32_t>> chord_keys(std::string_view text) {
  namespace vk = platform::vk;
  static const std::map<std::string, std::uint32_t, std::less<>> kNamed = {
      {"ctrl", vk::kControl}, {"control", vk::kControl}, {"alt", vk::kMenu},      {"shift", vk::kShift},
      {"win", vk::kLWin},     {"escape", vk::kEscape},   {"esc", vk::kEscape},    {"backspace", vk::kBack},
      {"enter", vk::kReturn}, {"tab", vk::kTab},         {"delete", vk::kDelete}, {"space", vk::kSpace},
      {"left", vk::kLeft},    {"right", vk::kRight},     {"up", vk::kUp},         {"down", vk::kDown},
      {"home", vk::kHome},    {"end", vk::kEnd}};
  std::vector<std::uint32_t> keys;
  while (!text.empty()) {
    const auto plus = text.find('+', 1);
    std::string part(text.substr(0, plus));
    text = plus == std::string_view::npos ? std::string_view{} : text.substr(plus + 1);
    for (char& c : part) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0]))) {
      keys.push_back(static_cast<std::uint32_t>(std::toupper(static_cast<unsigned char>(part[0]))));
    } else if (auto it = kNamed.find(part); it != kNamed.end()) {
      keys.push_back(it->second);
    } else {
      return std::nullopt;
    }
  }
  if (keys.empty()) return std::nullopt;
  return keys;
}

OrderedJson field_json(const sim::SimDesktop& desk, sim::FieldId field) {
  OrderedJson out = OrderedJson::object();
  const auto [anchor, caret] = desk.selection(field);
  out["text"] = desk.text(field);
  out["anchor"] = anchor;
  out["caret"] = caret;
  out["selected"] = desk.selected_text(field);
  return out;
}

}  // namespace

TestControl::TestControl(sim::SimDesktop* desk, const platform::Clock& clock, core::SharedState& state,
                         std::string secret)
    : desk_(desk), clock_(clock), state_(state), secret_(std::move(secret)) {}

void TestControl::set_bind_shortcut(BindShortcut bind) {
  std::lock_guard g(m_);
  bind_ = std::move(bind);
}

bool TestControl::accept(std::string_view secret) const {
  return !secret_.empty() && host::constant_time_equal(secret, secret_);
}

std::string TestControl::handle(std::string_view message) {
  OrderedJson reply = OrderedJson::object();
  auto request = parse_json(message);
  if (!request || !request->is_object()) {
    reply["id"] = nullptr;
    reply["err"] = "a request is one JSON object";
    return dump_compact(reply);
  }
  reply["id"] = request->contains("id") ? OrderedJson::parse(dump_compact((*request)["id"])) : OrderedJson(nullptr);
  auto out = run(*request);
  if (out) {
    reply["ok"] = std::move(out).value();
  } else {
    reply["err"] = out.error();
  }
  return dump_compact(reply);
}

Result<TestControl::App> TestControl::app_named(const Json& request) const {
  const std::string name = text_arg(request, "app");
  std::lock_guard g(m_);
  auto it = apps_.find(name);
  if (it == apps_.end()) return fail("no application named \"" + name + "\"");
  return it->second;
}

// A picture copied by the user: `width` x `height` pixels of one colour,
// `rgb` ([r, g, b], default a mid blue) fading to black at the bottom, so a
// thumbnail shows which picture it is. It replaces everything the clipboard
// held, text included.
Result<OrderedJson> TestControl::set_clipboard_image(const Json& request) {
  constexpr std::size_t kMaxSide = 4096;
  auto width = offset_arg(request, "width");
  auto height = offset_arg(request, "height");
  if (!width || !height || *width == 0 || *height == 0 || *width > kMaxSide || *height > kMaxSide) {
    return fail("`width` and `height` must be whole numbers from 1 to " + std::to_string(kMaxSide));
  }
  std::array<std::uint8_t, 3> rgb{60, 120, 220};
  if (request.contains("rgb")) {
    const Json& given = request["rgb"];
    if (!given.is_array() || given.size() != 3) return fail("`rgb` must be three numbers from 0 to 255");
    for (std::size_t i = 0; i < 3; ++i) {
      if (!given[i].is_number_unsigned() || given[i].get<std::uint64_t>() > 255) {
        return fail("`rgb` must be three numbers from 0 to 255");
      }
      rgb[i] = static_cast<std::uint8_t>(given[i].get<std::uint64_t>());
    }
  }
  platform::ClipboardImage image;
  image.width = static_cast<std::uint32_t>(*width);
  image.height = static_cast<std::uint32_t>(*height);
  image.rgba.resize(*width * *height * 4);
  for (std::size_t y = 0; y < *height; ++y) {
    const std::size_t shade = *height - y;  // full colour at the top
    for (std::size_t x = 0; x < *width; ++x) {
      std::uint8_t* px = &image.rgba[(y * *width + x) * 4];
      for (std::size_t c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>(rgb[c] * shade / *height);
      px[3] = 255;
    }
  }
  desk_->set_clipboard_image(image);
  return OrderedJson(nullptr);
}

// The fixture applications a test may start, by name.
Result<OrderedJson> TestControl::launch(const Json& request) {
  const std::string kind = text_arg(request, "app");
  const std::string text = text_arg(request, "text");
  const bool foreground = get_bool(request, "foreground").value_or(true);
  App made;
  if (kind == "notepad") {
    made.app = sim::apps::notepad(*desk_, text, foreground);
  } else if (kind == "word_processor") {
    made.app = sim::apps::word_processor(*desk_, text, foreground);
  } else if (kind == "code_editor") {
    made.app = sim::apps::code_editor(*desk_, text, foreground);
  } else if (kind == "browser") {
    auto b = sim::apps::browser(*desk_, text_arg(request, "title", "New Tab - Google Chrome"),
                                text_arg(request, "page", "Example page text."), text, foreground);
    made.page = b.page;
    made.app = b;
  } else if (kind == "note_app") {
    made.app = sim::apps::note_app(*desk_, text, foreground);
  } else if (kind == "slack") {
    made.app = sim::apps::slack(*desk_, text, foreground);
  } else if (kind == "whatsapp") {
    made.app = sim::apps::whatsapp(*desk_, text, foreground);
  } else if (kind == "outlook") {
    made.app = sim::apps::outlook(*desk_, text, foreground);
  } else if (kind == "terminal") {
    made.app = sim::apps::terminal(*desk_, text, foreground);
  } else if (kind == "unreadable_field") {
    made.app = sim::apps::unreadable_field(*desk_, text, foreground);
  } else if (kind == "stubborn_field") {
    made.app = sim::apps::stubborn_field(*desk_, text, sim::PasteMode::kIgnore,
                                         get_bool(request, "cut_ignored").value_or(false), foreground);
  } else {
    return fail("no fixture application \"" + kind + "\"");
  }
  const std::string name = text_arg(request, "name", kind);
  {
    std::lock_guard g(m_);
    apps_[name] = made;
  }
  OrderedJson out = OrderedJson::object();
  out["app"] = name;
  out["window"] = made.app.window;
  out["field"] = made.app.field;
  return out;
}

void TestControl::set_window_control(WindowControl control) {
  std::lock_guard g(m_);
  windows_ = std::move(control);
}

void TestControl::set_work(const platform::WorkerPool* tasks, const platform::ThreadSpawner* threads) {
  std::lock_guard g(m_);
  tasks_ = tasks;
  threads_ = threads;
}

// The operations of the simulated desktop's user and its read-backs.
Result<OrderedJson> TestControl::run_simulated(const std::string& op, const Json& request) {
  if (op == "launch") return launch(request);
  if (op == "focus") {
    auto app = app_named(request);
    if (!app) return fail(app.error());
    desk_->bring_to_front(app->app.window);
    if (app->app.field != sim::kNoField) desk_->focus_field(app->app.field);
    return OrderedJson(nullptr);
  }
  if (op == "close") {
    auto app = app_named(request);
    if (!app) return fail(app.error());
    desk_->close_window(app->app.window);
    return OrderedJson(nullptr);
  }
  if (op == "type") {
    desk_->user_type(text_arg(request, "text"));
    return OrderedJson(nullptr);
  }
  if (op == "keys") {
    // A chord the user presses in the application in front: every key
    // down in order, then up in reverse.
    auto keys = chord_keys(text_arg(request, "keys"));
    if (!keys) return fail("not a key chord: \"" + text_arg(request, "keys") + "\"");
    for (std::uint32_t k : *keys) desk_->user_press(k);
    for (auto it = keys->rbegin(); it != keys->rend(); ++it) desk_->user_release(*it);
    return OrderedJson(nullptr);
  }
  if (op == "paint") {
    // Over the simulated screen: one colour (`bgra`, a number) or a
    // picture (`rgba`: base64 of width x height x 4 bytes, rows top-down).
    auto area = paint_area(request);
    if (!area) return fail(area.error());
    if (auto rgba = get_string(request, "rgba")) {
      auto bytes = host::decode_base64(*rgba);
      const auto count = static_cast<std::size_t>(area->width()) * static_cast<std::size_t>(area->height());
      if (!bytes || bytes->size() != count * 4) return fail("`rgba` must be base64 of width x height x 4 bytes");
      std::vector<std::uint32_t> pixels(count);
      for (std::size_t i = 0; i < count; ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes->data()) + i * 4;
        pixels[i] = std::uint32_t{p[2]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[0]} << 16) | 0xFF000000u;
      }
      desk_->paint_picture(*area, std::move(pixels));
    } else {
      auto colour = get_number(request, "bgra");
      if (!colour || *colour < 0 || *colour > 4294967295.0) return fail("`bgra` or `rgba` is needed");
      desk_->paint(*area, static_cast<std::uint32_t>(*colour));
    }
    return OrderedJson(nullptr);
  }
  if (op == "set_text" || op == "select" || op == "field") {
    auto app = app_named(request);
    if (!app) return fail(app.error());
    const sim::FieldId field = text_arg(request, "field") == "page" ? app->page : app->app.field;
    if (field == sim::kNoField) return fail("the application has no such field");
    if (op == "set_text") desk_->set_text(field, text_arg(request, "text"));
    if (op == "select") {
      if (auto wanted = get_string(request, "text")) {
        // The first occurrence of the text, selected from its start.
        const std::u16string units = desk_->units(field);
        const std::u16string needle = utf8::to_utf16(*wanted);
        const auto at = units.find(needle);
        if (at == std::u16string::npos) return fail("the field does not hold the text to select");
        desk_->select(field, at, at + needle.size());
      } else {
        auto anchor = offset_arg(request, "anchor");
        auto caret = offset_arg(request, "caret");
        if (!anchor) return fail(anchor.error());
        if (!caret) return fail(caret.error());
        desk_->select(field, *anchor, *caret);
      }
    }
    return field_json(*desk_, field);
  }
  if (op == "hold_elsewhere") {
    // Another program holds the combination: our registration of it fails.
    auto hotkey = triggers::parse_hotkey(text_arg(request, "keys"));
    if (!hotkey) return fail("not a shortcut: \"" + text_arg(request, "keys") + "\"");
    desk_->hold_hotkey_elsewhere(*hotkey);
    return OrderedJson(nullptr);
  }
  if (op == "press") {
    // A global shortcut, pressed and released as the user does.
    auto hotkey = triggers::parse_hotkey(text_arg(request, "keys"));
    if (!hotkey) return fail("not a shortcut: \"" + text_arg(request, "keys") + "\"");
    const bool registered = desk_->press_hotkey(*hotkey, platform::HotkeyState::kPressed);
    desk_->press_hotkey(*hotkey, platform::HotkeyState::kReleased);
    OrderedJson out = OrderedJson::object();
    out["registered"] = registered;
    return out;
  }
  if (op == "clipboard") {
    auto text = desk_->clipboard_text();
    return text ? OrderedJson(*text) : OrderedJson(nullptr);
  }
  if (op == "set_clipboard") {
    desk_->set_clipboard_text(text_arg(request, "text"));
    return OrderedJson(nullptr);
  }
  if (op == "set_clipboard_image") return set_clipboard_image(request);
  if (op == "journal") {
    // Lines from `from` on, and where the next read starts.
    const auto lines = desk_->journal().lines();
    std::size_t from = 0;
    if (request.contains("from")) {
      auto f = offset_arg(request, "from");
      if (!f) return fail(f.error());
      from = std::min(*f, lines.size());
    }
    OrderedJson out = OrderedJson::object();
    out["lines"] = OrderedJson::array();
    for (std::size_t i = from; i < lines.size(); ++i) out["lines"].push_back(lines[i]);
    out["next"] = lines.size();
    return out;
  }
  return fail("unknown op \"" + op + "\"");
}

Result<OrderedJson> TestControl::run(const Json& request) {
  static const std::set<std::string, std::less<>> kSimulatedOps = {
      "launch", "focus", "close",          "type",  "keys",      "paint",         "set_text",
      "select", "field", "hold_elsewhere", "press", "clipboard", "set_clipboard", "set_clipboard_image",
      "journal"};
  const std::string op = text_arg(request, "op");
  try {
    if (op == "window" || op == "invoke" || op == "browser") {
      WindowControl w;
      {
        std::lock_guard g(m_);
        w = windows_;
      }
      if (op == "window" && w.state) return w.state(text_arg(request, "label"));
      if (op == "invoke" && w.invoke) {
        return w.invoke(text_arg(request, "command"), request.contains("args") ? request["args"] : Json::object());
      }
      if (op == "browser" && w.browser) return w.browser();
      return fail("the windows cannot be reached in this build");
    }
    if (op == "state") {
      const platform::Instant now = clock_.now();
      const platform::WorkerPool* tasks = nullptr;
      const platform::ThreadSpawner* threads = nullptr;
      {
        std::lock_guard g(m_);
        tasks = tasks_;
        threads = threads_;
      }
      // Work that may still send a request or deliver an answer, read
      // before the state: a test that waits for no task, no run and no
      // action running starts its next step with nothing of the last one
      // left.
      const std::size_t running = tasks != nullptr ? tasks->busy() : 0;
      std::size_t runs = 0;
      if (threads != nullptr) {
        for (std::string_view name : kRunThreads) runs += threads->alive(name);
      }
      platform::WindowHandle in_front = platform::kNoWindow;
      OrderedJson state = state_.with([now, running, runs, &in_front](core::AppState& s) {
        in_front = s.last_foreground_window;
        OrderedJson out = OrderedJson::object();
        out["actionRunning"] = s.action_running;
        // Since the last action started or its delivery ended: the guards
        // that ignore an undo, or refuse a new action, for a moment after
        // one count from there, so a test waits for this instead of a time
        // of its own.
        out["sinceActionMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(now - s.action_started_at).count();
        out["undoDepth"] = s.undo_stack.size();
        out["credits"] = s.credits_remaining;
        out["signedIn"] = !s.auth_token.empty();
        // The application the app-context tracker saw last (it looks every
        // two seconds), its window's title and their category, so a test
        // can wait for them instead of sleeping.
        out["trackedApp"] = s.app_context ? s.app_context->app : std::string();
        out["trackedTitle"] = s.app_context ? s.app_context->title : std::string();
        out["trackedCategory"] =
            capture::app_category_name(s.app_context ? s.app_context->category : core::AppCategory::kOther);
        out["tasksRunning"] = running;
        out["runsRunning"] = runs;
        // What is left of the main window's hide-on-blur suppression (an
        // opening or a page's interaction sets it): a blur within it does
        // not hide the window.
        const auto held = s.main_window_hide_suppressed_until && *s.main_window_hide_suppressed_until > now
                              ? *s.main_window_hide_suppressed_until - now
                              : platform::Nanos{0};
        out["mainHideSuppressedMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(held).count();
        return out;
      });
      // The application launched here whose window the foreground tracker
      // saw in front last (empty for any other window), so that a test waits
      // for the tracker to see a switch instead of sleeping.
      std::string tracked;
      {
        std::lock_guard g(m_);
        for (const auto& [name, app] : apps_) {
          if (in_front != platform::kNoWindow && app.app.window == in_front) tracked = name;
        }
      }
      state["foregroundApp"] = tracked;
      return state;
    }
    if (op == "sign_in") {
      // Stands in for the browser sign-in: the token the own service takes.
      // The rules of every other way in: trimmed, then refused when empty,
      // too long or holding a control character.
      const std::string token(trim(text_arg(request, "token")));
      if (token.empty()) return fail("`token` must not be empty");
      if (!ai::acceptable_token(token)) {
        return fail("`token` must be at most " + std::to_string(ai::kMaxTokenBytes) +
                    " bytes without control characters");
      }
      state_.with([&token](core::AppState& s) { s.auth_token = token; });
      return OrderedJson(nullptr);
    }
    if (op == "bind_shortcut") {
      BindShortcut bind;
      {
        std::lock_guard g(m_);
        bind = bind_;
      }
      if (!bind) return fail("shortcuts cannot be bound in this build");
      auto bound = bind(text_arg(request, "keys"), text_arg(request, "mode"), get_string(request, "language"));
      if (!bound) return fail(bound.error());
      return OrderedJson(nullptr);
    }
    if (kSimulatedOps.contains(op)) {
      if (desk_ == nullptr) return fail("not on this desktop");
      return run_simulated(op, request);
    }
  } catch (const std::exception& e) {
    return fail(op + " failed: " + e.what());
  }
  return fail("unknown op \"" + op + "\"");
}

}  // namespace twk::app
