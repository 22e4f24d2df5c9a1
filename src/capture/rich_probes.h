// Two probes of the rich clipboard formats, for a caller that has just
// copied a selection and needs to know whether it holds a picture (which
// its plain text cannot show) and, when it does, its HTML form. Each probe
// opens the clipboard itself, so it may block while another program holds
// it; the caller runs it on a short-lived thread and waits a fixed time for
// the answer on a one-shot channel (a late answer is dropped with the
// channel).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/channel.h"
#include "platform/clipboard.h"
#include "platform/threads.h"

namespace twk::capture {

// The whole memory block of one format as text (a terminating zero and any
// slack after the data included), invalid UTF-8 replaced by U+FFFD; nothing
// when the clipboard holds no data of that format. The caller has opened the
// clipboard and closes it.
std::optional<std::string> read_clipboard_format(platform::Clipboard& clipboard, std::uint32_t format);

// True when the "HTML Format" text, lower-cased, holds "<img", or the
// "Rich Text Format" text holds "\pict" (case-sensitive). False when the
// clipboard cannot be opened. Closes what it opened.
bool clipboard_holds_rich_image(platform::Clipboard& clipboard);

// The "HTML Format" text, header included; nothing when absent or when the
// clipboard cannot be opened.
std::optional<std::string> clipboard_html_text(platform::Clipboard& clipboard);

using ImageProbeChannel = platform::Channel<bool>;
using HtmlProbeChannel = platform::Channel<std::optional<std::string>>;

// The thread bodies: one probe, its answer sent on the channel.
void clipboard_rich_image_probe_thread(platform::Clipboard& clipboard,
                                       const std::shared_ptr<ImageProbeChannel>& answer);
void clipboard_rich_format_probe_thread(platform::Clipboard& clipboard,
                                        const std::shared_ptr<HtmlProbeChannel>& answer);

// Starts the probe on a thread of its own and waits at most `limit` (on the
// spawner's clock) for its answer. No answer in time, or a thread that could
// not start, counts as no image / no HTML.
bool probe_rich_image(platform::ThreadSpawner& threads, platform::Clipboard& clipboard, platform::Nanos limit);
std::optional<std::string> probe_html_text(platform::ThreadSpawner& threads, platform::Clipboard& clipboard,
                                           platform::Nanos limit);

}  // namespace twk::capture
