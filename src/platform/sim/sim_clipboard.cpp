// The clipboard of the simulated desktop.
#include <algorithm>

#include "base/utf8.h"
#include "platform/sim/sim_model.h"

namespace twk::platform::sim {

void SimModel::clip_clear_locked() {
  clip_text.reset();
  clip_image.reset();
  clip_blocks.clear();
  clip_taker_pids.clear();
  ++clip_sequence;
  announce_locked(Watched::kClipboard);
}

void SimModel::clip_set_text_locked(std::u16string text) {
  clip_clear_locked();
  clip_text = std::move(text);
}

void SimModel::clip_set_html_locked(std::string_view fragment, std::u16string alt) {
  clip_set_text_locked(std::move(alt));
  clip_blocks[format_id_locked(kHtmlFormatName)] = make_cf_html(fragment);
}

std::optional<std::u16string> SimModel::clip_text_locked() const { return clip_text; }

std::uint32_t SimModel::format_id_locked(std::string_view name) {
  auto it = format_ids.find(name);
  if (it != format_ids.end()) return it->second;
  const std::uint32_t id = next_format++;
  format_ids.emplace(std::string(name), id);
  return id;
}

std::optional<std::string> SimModel::block_locked(std::string_view name) const {
  auto id = format_ids.find(name);
  if (id == format_ids.end()) return std::nullopt;
  auto it = clip_blocks.find(id->second);
  if (it == clip_blocks.end()) return std::nullopt;
  return it->second;
}

namespace {

class SimClipboard final : public Clipboard {
 public:
  explicit SimClipboard(SimModel& m) : m_(m) {}

  Status clear() override {
    auto lk = m_.lock();
    if (!m_.endure_locked(lk, m_.take_fault_locked(SimOp::kClipboardWrite))) {
      m_.log_locked(JournalKind::kClipboard, "clipboard clear failed");
      return fail("The clipboard could not be opened.");
    }
    m_.clip_clear_locked();
    m_.log_locked(JournalKind::kClipboard, "clipboard clear");
    return {};
  }

  Result<std::string> read_text() override {
    auto lk = m_.lock();
    if (!m_.endure_locked(lk, m_.take_fault_locked(SimOp::kClipboardRead))) {
      m_.log_locked(JournalKind::kClipboard, "clipboard read_text failed");
      return fail("The clipboard could not be read.");
    }
    if (!m_.clip_text) {
      m_.log_locked(JournalKind::kClipboard, "clipboard read_text -> no text");
      return fail("The clipboard contents were not available in the requested format.");
    }
    m_.log_locked(JournalKind::kClipboard, "clipboard read_text -> " + quoted(*m_.clip_text));
    return utf8::from_utf16(*m_.clip_text);
  }

  Status write_text(std::string_view text) override {
    auto lk = m_.lock();
    if (!m_.endure_locked(lk, m_.take_fault_locked(SimOp::kClipboardWrite))) {
      m_.log_locked(JournalKind::kClipboard, "clipboard write_text " + quoted(text) + " failed");
      return fail("The clipboard could not be opened.");
    }
    m_.clip_set_text_locked(utf8::to_utf16(text));
    m_.log_locked(JournalKind::kClipboard, "clipboard write_text " + quoted(text));
    return {};
  }

  Status write_html(std::string_view html, std::string_view alt_text) override {
    auto lk = m_.lock();
    if (!m_.endure_locked(lk, m_.take_fault_locked(SimOp::kClipboardWrite))) {
      m_.log_locked(JournalKind::kClipboard, "clipboard write_html " + quoted(html) + " failed");
      return fail("The clipboard could not be opened.");
    }
    m_.clip_set_html_locked(html, utf8::to_utf16(alt_text));
    m_.log_locked(JournalKind::kClipboard, "clipboard write_html " + quoted(html) + " alt " + quoted(alt_text));
    return {};
  }

  Result<ClipboardImage> read_image() override {
    auto lk = m_.lock();
    if (!m_.endure_locked(lk, m_.take_fault_locked(SimOp::kClipboardReadImage))) {
      m_.log_locked(JournalKind::kClipboard, "clipboard read_image failed");
      return fail("The clipboard could not be read.");
    }
    if (!m_.clip_image) {
      m_.log_locked(JournalKind::kClipboard, "clipboard read_image -> no image");
      return fail("The clipboard contents were not available in the requested format.");
    }
    ClipboardImage image = *m_.clip_image;
    if (m_.clip_short_image) image.rgba.resize(image.rgba.size() / 2);
    m_.log_locked(JournalKind::kClipboard,
                  "clipboard read_image -> " + std::to_string(image.width) + "x" + std::to_string(image.height));
    return image;
  }

  Status write_image(const ClipboardImage& image) override {
    auto lk = m_.lock();
    if (!m_.endure_locked(lk, m_.take_fault_locked(SimOp::kClipboardWriteImage))) {
      m_.log_locked(JournalKind::kClipboard, "clipboard write_image failed");
      return fail("The clipboard could not be opened.");
    }
    m_.clip_clear_locked();
    m_.clip_image = image;
    m_.log_locked(JournalKind::kClipboard,
                  "clipboard write_image " + std::to_string(image.width) + "x" + std::to_string(image.height));
    return {};
  }

  std::uint32_t sequence_number() override {
    auto lk = m_.lock();
    return m_.clip_sequence;
  }

  std::optional<bool> taken_by(WindowHandle window) override {
    auto lk = m_.lock();
    if (!m_.clip_takers_known) return std::nullopt;
    auto it = m_.windows.find(window);
    return it != m_.windows.end() &&
           std::find(m_.clip_taker_pids.begin(), m_.clip_taker_pids.end(), it->second.pid) != m_.clip_taker_pids.end();
  }

  bool has_format(std::uint32_t format) override {
    auto lk = m_.lock();
    if (format == clip_format::kUnicodeText) return m_.clip_text.has_value();
    if (format == clip_format::kDib) return m_.clip_image.has_value();
    return m_.clip_blocks.contains(format);
  }

  std::unique_ptr<ChangeWatch> watch_changes(ChangeListener listener) override {
    return m_.add_watch(SimModel::Watched::kClipboard, std::move(listener));
  }

  bool open() override {
    auto lk = m_.lock();
    if (!m_.endure_locked(lk, m_.take_fault_locked(SimOp::kClipboardOpen))) {
      m_.log_locked(JournalKind::kClipboard, "clipboard open failed");
      return false;
    }
    ++m_.clip_opens;
    ++m_.clip_open_depth;
    m_.log_locked(JournalKind::kClipboard, "clipboard open");
    return true;
  }

  void close() override {
    auto lk = m_.lock();
    ++m_.clip_closes;
    if (m_.clip_open_depth > 0) --m_.clip_open_depth;
    m_.log_locked(JournalKind::kClipboard, "clipboard close");
  }

  std::uint32_t register_format(std::string_view name) override {
    auto lk = m_.lock();
    return m_.format_id_locked(name);
  }

  std::optional<std::vector<std::uint8_t>> get_data(std::uint32_t format) override {
    auto lk = m_.lock();
    if (m_.clip_open_depth == 0) {
      m_.log_locked(JournalKind::kClipboard, "clipboard get_data " + std::to_string(format) + " -> not open");
      return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    if (format == clip_format::kUnicodeText) {
      if (!m_.clip_text) return none(format);
      for (char16_t u : *m_.clip_text) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
      }
      out.push_back(0);
      out.push_back(0);
    } else {
      auto it = m_.clip_blocks.find(format);
      if (it == m_.clip_blocks.end()) return none(format);
      out.assign(it->second.begin(), it->second.end());
      out.push_back(0);
    }
    auto slack = m_.clip_slack.find(format);
    if (slack != m_.clip_slack.end()) out.resize(out.size() + slack->second, 0);
    m_.log_locked(JournalKind::kClipboard,
                  "clipboard get_data " + std::to_string(format) + " -> " + std::to_string(out.size()) + " bytes");
    return out;
  }

 private:
  std::optional<std::vector<std::uint8_t>> none(std::uint32_t format) {
    m_.log_locked(JournalKind::kClipboard, "clipboard get_data " + std::to_string(format) + " -> none");
    return std::nullopt;
  }

  SimModel& m_;
};

}  // namespace

std::unique_ptr<Clipboard> make_sim_clipboard(SimModel& model) { return std::make_unique<SimClipboard>(model); }

}  // namespace twk::platform::sim
