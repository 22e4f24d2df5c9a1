#include "capture/rich_probes.h"

#include "base/strings.h"
#include "base/utf8.h"

namespace twk::capture {
namespace {

// Closes the clipboard when the probe leaves, on every road.
struct OpenedClipboard {
  explicit OpenedClipboard(platform::Clipboard& c) : clipboard(c), opened(c.open()) {}
  ~OpenedClipboard() {
    if (opened) clipboard.close();
  }
  OpenedClipboard(const OpenedClipboard&) = delete;
  OpenedClipboard& operator=(const OpenedClipboard&) = delete;
  platform::Clipboard& clipboard;
  bool opened;
};

std::optional<std::string> read_named_format(platform::Clipboard& clipboard, std::string_view name) {
  return read_clipboard_format(clipboard, clipboard.register_format(name));
}

}  // namespace

std::optional<std::string> read_clipboard_format(platform::Clipboard& clipboard, std::uint32_t format) {
  auto block = clipboard.get_data(format);
  if (!block) return std::nullopt;
  return utf8::sanitize(std::string_view(reinterpret_cast<const char*>(block->data()), block->size()));
}

bool clipboard_holds_rich_image(platform::Clipboard& clipboard) {
  std::optional<std::string> html;
  std::optional<std::string> rtf;
  {
    OpenedClipboard open(clipboard);
    if (!open.opened) return false;
    html = read_named_format(clipboard, platform::kHtmlFormatName);
    rtf = read_named_format(clipboard, platform::kRtfFormatName);
  }
  if (html && ascii_lower(*html).find("<img") != std::string::npos) return true;
  return rtf && rtf->find("\\pict") != std::string::npos;
}

std::optional<std::string> clipboard_html_text(platform::Clipboard& clipboard) {
  OpenedClipboard open(clipboard);
  if (!open.opened) return std::nullopt;
  return read_named_format(clipboard, platform::kHtmlFormatName);
}

void clipboard_rich_image_probe_thread(platform::Clipboard& clipboard,
                                       const std::shared_ptr<ImageProbeChannel>& answer) {
  answer->send(clipboard_holds_rich_image(clipboard));
}

void clipboard_rich_format_probe_thread(platform::Clipboard& clipboard,
                                        const std::shared_ptr<HtmlProbeChannel>& answer) {
  answer->send(clipboard_html_text(clipboard));
}

namespace {

template <class T, class Body>
std::optional<T> run_probe(platform::ThreadSpawner& threads, platform::Clipboard& clipboard, platform::Nanos limit,
                           Body body) {
  auto answer = std::make_shared<platform::Channel<T>>(threads.clock());
  // The thread keeps the channel alive; a late answer lands in a channel
  // nobody reads any more.
  const bool started = threads.spawn("clipboard-probe", [&clipboard, answer, body] { body(clipboard, answer); });
  if (!started) return std::nullopt;
  return answer->recv_for(limit);
}

}  // namespace

bool probe_rich_image(platform::ThreadSpawner& threads, platform::Clipboard& clipboard, platform::Nanos limit) {
  return run_probe<bool>(threads, clipboard, limit, clipboard_rich_image_probe_thread).value_or(false);
}

std::optional<std::string> probe_html_text(platform::ThreadSpawner& threads, platform::Clipboard& clipboard,
                                           platform::Nanos limit) {
  auto got = run_probe<std::optional<std::string>>(threads, clipboard, limit, clipboard_rich_format_probe_thread);
  return got ? std::move(*got) : std::nullopt;
}

}  // namespace twk::capture
