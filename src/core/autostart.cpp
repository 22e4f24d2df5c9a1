#include "core/autostart.h"

#include <system_error>

#include "base/utf8.h"
#include "core/log.h"
#include "core/settings_file.h"

namespace twk::core {
namespace {

std::string quoted_path(const fs::path& exe) { return "\"" + exe.string() + "\""; }

// One argument of an Exec line: in double quotes, with the characters that
// stay special inside them escaped, then the key file's own escape of
// backslashes, and "%" doubled so it is no field code.
std::string exec_argument(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  return out;
}

void remove_old_shortcut(const std::optional<fs::path>& roaming) {
  if (!roaming) return;
  std::error_code ec;
  fs::remove(*roaming / fs::path(std::string(kOldStartupShortcut)), ec);
}

void switch_run_value(const AutostartPlaces& p, bool enabled) {
  if (!enabled) {
    (void)p.registry.delete_value(platform::RegHive::kCurrentUser, kRunKey, kRunValueName);
    return;
  }
  const std::u16string data = run_value_data(*p.exe_path);
  if (stored_run_value(p.registry) == utf8::from_utf16(data)) return;
  const std::uint32_t status =
      p.registry.set_value(platform::RegHive::kCurrentUser, kRunKey, kRunValueName, platform::RegValue(data));
  if (status != platform::reg_status::kOk) {
    write_log_line("[config] autostart: RegSetKeyValueW failed (" + std::to_string(status) + ")");
  }
}

void switch_desktop_entry(const fs::path& dir, const fs::path& exe, bool enabled) {
  const fs::path file = dir / std::string(kAutostartEntryName);
  std::error_code ec;
  if (!enabled) {
    fs::remove(file, ec);
    if (ec) write_log_line("[config] autostart: could not remove " + file.string() + ": " + ec.message());
    return;
  }
  const std::string text = autostart_entry_text(exe);
  const FileRead current = read_file(file);
  if (current.state == ReadState::kOk && current.content == text) return;
  if (current.state != ReadState::kMissing) {
    // Edited by hand or left by a copy of the program elsewhere: ours again.
    write_log_line("[config] autostart: entry " + file.string() + " did not start this program; rewritten");
  }
  fs::create_directories(dir, ec);
  if (auto st = write_file_atomic(file, text); !st) {
    write_log_line("[config] autostart: could not write " + file.string() + ": " + st.error());
  }
}

}  // namespace

std::u16string run_value_data(const fs::path& exe) { return utf8::to_utf16(quoted_path(exe)); }

std::string stored_run_value(platform::Registry& registry) {
  const platform::RegRead read = registry.read_value(platform::RegHive::kCurrentUser, kRunKey, kRunValueName);
  if (read.status != platform::reg_status::kOk) return {};
  const auto* text = std::get_if<std::u16string>(&read.value);
  if (text == nullptr) return {};
  // The value with its terminator must fit the buffer, else the read answers
  // "more data" and nothing.
  if ((text->size() + 1) * 2 > kRunValueBufferBytes) return {};
  return utf8::from_utf16(*text);
}

std::string autostart_entry_text(const fs::path& exe) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tarnwick AI\n"
         "Exec=" +
         exec_argument(exe.string()) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::optional<std::string> autostart_entry_exec(const fs::path& dir) {
  const FileRead read = read_file(dir / std::string(kAutostartEntryName));
  if (read.state != ReadState::kOk) return std::nullopt;
  std::size_t at = 0;
  while (at < read.content.size()) {
    std::size_t end = read.content.find('\n', at);
    if (end == std::string::npos) end = read.content.size();
    const std::string_view line(read.content.data() + at, end - at);
    if (line.substr(0, 5) == "Exec=") return std::string(line.substr(5));
    at = end + 1;
  }
  return std::string();
}

void set_autostart(const AutostartPlaces& places, bool enabled) {
  remove_old_shortcut(places.roaming_app_data);
  if (enabled && (!places.exe_path || places.exe_path->empty())) {
    write_log_line("[config] autostart: the program's own path is unknown; nothing written");
    return;
  }
  switch_run_value(places, enabled);
  if (places.autostart_dir) switch_desktop_entry(*places.autostart_dir, places.exe_path.value_or(fs::path()), enabled);
}

}  // namespace twk::core
