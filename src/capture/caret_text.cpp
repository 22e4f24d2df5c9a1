#include "capture/caret_text.h"

#include <memory>
#include <utility>

#include "platform/automation.h"
#include "platform/channel.h"

namespace twk::capture {
namespace {

namespace uia = platform::uia;

bool ends_in_line_break(const CaretText& t) {
  return t.selected.empty() && !t.before.empty() && (t.before.back() == u'\n' || t.before.back() == u'\r');
}

std::optional<CaretText> caret_text_unbounded(const CaptureServices& s, std::size_t tail) {
  if (auto by_messages = caret_text_by_messages(s, tail)) return by_messages;
  return caret_text_by_automation(s);
}

// Runs `body` on a worker of its own and waits at most `limit` for its
// answer; none when it could not start or did not answer in time (it then
// ends on its own, its answer dropped).
template <class T, class Body>
std::optional<T> bounded(const CaptureServices& s, const char* name, std::chrono::milliseconds limit, Body body) {
  auto channel = std::make_shared<platform::Channel<std::optional<T>>>(s.clock);
  const bool started = s.threads.spawn(name, [services = s, channel, body = std::move(body)] {
    channel->send(body(services));  // no receiver any more: dropped
  });
  if (!started) return std::nullopt;
  std::optional<std::optional<T>> answer = channel->recv_for(limit);
  channel->close();
  if (!answer) return std::nullopt;
  return std::move(*answer);
}

}  // namespace

std::optional<CaretText> caret_text_by_automation(const CaptureServices& s) {
  const platform::AutomationApartment apartment(s.desktop.automation);
  if (!apartment.entered()) return std::nullopt;
  auto client = s.desktop.automation.create_client();
  if (!client) return std::nullopt;
  platform::ElementPtr focused = client->focused_element();
  if (!focused) return std::nullopt;
  for (const std::int32_t pattern : {uia::kTextPattern2, uia::kTextPattern}) {
    if (!focused->has_pattern(pattern)) continue;
    auto selected = focused->first_selection_text(pattern);
    auto before = focused->text_before_selection(pattern);
    if (selected && before) return CaretText{std::move(*before), std::move(*selected)};
  }
  return std::nullopt;
}

std::optional<CaretText> read_caret_text(const CaptureServices& s, std::size_t tail) {
  return bounded<CaretText>(s, "caret-read", kCaretReadLimit,
                            [tail](const CaptureServices& w) { return caret_text_unbounded(w, tail); });
}

std::optional<bool> enter_left_line_break(const CaptureServices& s) {
  // The whole wait runs on the worker: the first reading, then one every
  // poll until the field changes or the limit has passed.
  const auto settle = [](const CaptureServices& w) -> std::optional<bool> {
    // The last character before the caret is all that is looked at.
    const auto first = caret_text_unbounded(w, 1);
    if (!first) return std::nullopt;
    if (ends_in_line_break(*first)) return true;
    const platform::Instant deadline = w.clock.now() + kEnterSettleLimit;
    while (w.clock.now() < deadline) {
      w.clock.sleep_for(std::min<platform::Nanos>(kEnterSettlePoll, deadline - w.clock.now()));
      const auto now = caret_text_unbounded(w, 1);
      if (!now) return std::nullopt;
      if (*now != *first) return ends_in_line_break(*now);
    }
    return false;
  };
  return bounded<bool>(s, "enter-settle", kEnterSettleLimit + kCaretReadLimit, settle);
}

}  // namespace twk::capture
