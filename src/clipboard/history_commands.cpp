#include "clipboard/history_commands.h"

#include <algorithm>
#include <optional>
#include <string>

#include "capture/input_lock.h"
#include "clipboard/history_store.h"
#include "clipboard/images.h"

namespace twk::clipboard {
namespace {

using core::AppState;
using core::commands::CommandKind;

OrderedJson history_reply(const ClipboardHistory& history) { return core::commands::to_reply(history.items); }

void send_history(core::EventSink* events, const OrderedJson& list) {
  if (events != nullptr) events->emit_to(kHistoryPanelLabel, kHistoryUpdateEvent, list);
}

}  // namespace

void publish_history(core::SharedState& state, core::EventSink* events) {
  if (events == nullptr) return;
  send_history(events, state.with([](AppState& s) { return history_reply(s.clipboard_history); }));
}

Result<platform::ClipboardImage> load_history_image(core::SharedState& state, std::uint64_t id) {
  const auto path = state.with([id](AppState& s) -> std::optional<std::string> {
    const auto& items = s.clipboard_history.items;
    auto it = std::find_if(items.begin(), items.end(), [id](const ClipboardItem& i) { return i.id == id; });
    if (it == items.end()) return std::nullopt;
    return it->image_path;
  });
  if (!path) return fail(std::string(kImageGoneMessage));
  return read_clip_image_file(*path);
}

Status copy_clipboard_image(const HistoryCommandDeps& deps, std::uint64_t id) {
  auto image = load_history_image(deps.state, id);
  if (!image) return fail(image.error());
  if (auto wrote = deps.clipboard.write_image(*image); !wrote)
    return fail("Could not copy the image: " + wrote.error());
  return {};
}

Status paste_clipboard_image(const HistoryCommandDeps& deps, std::uint64_t id) {
  if (deps.usage) deps.usage("action_used", Json{{"mode", "paste-image"}, {"surface", "clipboard"}});
  auto image = load_history_image(deps.state, id);
  if (!image) return fail(image.error());
  {
    // The clipboard write is this flow's own phase; the paste road takes
    // the input lock itself (it is not re-entrant).
    std::optional<capture::InputLock::Guard> turn;
    if (deps.input_lock != nullptr) turn.emplace(deps.input_lock->acquire());
    if (auto wrote = deps.clipboard.write_image(*image); !wrote) {
      return fail("Could not copy the image: " + wrote.error());
    }
  }
  deps.clock.sleep_for(kImagePasteSettle);
  if (deps.refocus_and_paste) deps.refocus_and_paste();
  return {};
}

void empty_history_for_sign_out(core::SharedState& state, core::EventSink* events) {
  state.with([](AppState& s) { empty_clip_history_for_sign_out(s.clipboard_history); });
  publish_history(state, events);
}

void register_history_commands(core::commands::CommandTable& table, const HistoryCommandDeps& deps) {
  core::SharedState* const st = &deps.state;

  table.add("get_clipboard_history", CommandKind::kSync, {},
            [st]() { return st->with([](AppState& s) { return history_reply(s.clipboard_history); }); });

  table.add("search_clipboard", CommandKind::kSync, {"query"}, [st](const std::string& query) {
    return st->with([&query](AppState& s) {
      OrderedJson out = OrderedJson::array();
      for (const ClipboardItem* item : filter_clips(s.clipboard_history, query)) {
        out.push_back(core::commands::to_reply(*item));
      }
      return out;
    });
  });

  // The page that asked gets the list as its reply, and the panel (whoever
  // asked) hears of the change.
  core::EventSink* const events = deps.events;
  table.add("toggle_clipboard_pin", CommandKind::kSync, {"id"}, [st, events](std::uint64_t id) {
    OrderedJson list = st->with([id](AppState& s) {
      toggle_clip_pin(s.clipboard_history, id);
      return history_reply(s.clipboard_history);
    });
    send_history(events, list);
    return list;
  });

  table.add("remove_clipboard_item", CommandKind::kSync, {"id"}, [st, events](std::uint64_t id) {
    OrderedJson list = st->with([id](AppState& s) {
      remove_clip(s.clipboard_history, id);
      return history_reply(s.clipboard_history);
    });
    send_history(events, list);
    return list;
  });

  table.add("clear_clipboard_history", CommandKind::kSync, {}, [st, events]() {
    st->with([](AppState& s) { clear_clip_history(s.clipboard_history); });
    publish_history(*st, events);
  });

  // Both image commands keep the deps by value: the bodies outlive this call.
  table.add("copy_clipboard_image", CommandKind::kSync, {"id"},
            [deps](std::uint64_t id) { return copy_clipboard_image(deps, id); });

  table.add("paste_clipboard_image", CommandKind::kBlocking, {"id"},
            [deps](std::uint64_t id) { return paste_clipboard_image(deps, id); });
}

}  // namespace twk::clipboard
