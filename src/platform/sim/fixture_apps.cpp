#include "platform/sim/fixture_apps.h"

#include <chrono>

namespace twk::platform::sim::apps {
namespace {

using std::chrono::milliseconds;

AppSpec text_app(std::string exe, std::string window_class, std::string title, ControlKind kind,
                 std::string control_class, std::string_view text, bool foreground) {
  AppSpec spec;
  spec.exe_path = std::move(exe);
  spec.window_class = std::move(window_class);
  spec.title = std::move(title);
  spec.control = kind;
  spec.control_class = std::move(control_class);
  spec.field.text = std::string(text);
  spec.foreground = foreground;
  return spec;
}

// A window of a web engine: the render widget child and its web field.
AppSpec web_app(std::string exe, std::string title, std::string_view text, bool foreground) {
  AppSpec spec = text_app(std::move(exe), "Chrome_WidgetWin_1", std::move(title), ControlKind::kRenderWidget,
                          "Chrome_RenderWidgetHostHWND", text, foreground);
  spec.control_title = "Chrome Legacy Window";
  spec.field.copy_latency = milliseconds(120);
  spec.field.paste_delay = milliseconds(60);
  spec.field.uia.text_pattern2 = true;
  return spec;
}

}  // namespace

SimApp notepad(SimDesktop& d, std::string_view text, bool foreground) {
  return d.launch(text_app("C:\\Windows\\System32\\notepad.exe", "Notepad", "Untitled - Notepad", ControlKind::kEdit,
                           "Edit", text, foreground));
}

SimApp line_edit(SimDesktop& d, std::string_view text, bool foreground) {
  AppSpec spec = text_app("C:\\Program Files\\Example\\finder.exe", "#32770", "Find", ControlKind::kEdit, "Edit", text,
                          foreground);
  spec.field.single_line = true;
  return d.launch(spec);
}

SimApp word_processor(SimDesktop& d, std::string_view text, bool foreground) {
  AppSpec spec = text_app("C:\\Program Files\\Microsoft Office\\root\\Office16\\winword.exe", "OpusApp",
                          "Document1 - Word", ControlKind::kRichEdit, "RichEdit20W", text, foreground);
  spec.field.uia.control_type = uia::kDocument;
  spec.field.uia.value_pattern = false;
  return d.launch(spec);
}

SimApp code_editor(SimDesktop& d, std::string_view text, bool foreground) {
  AppSpec spec =
      text_app("C:\\Users\\user\\AppData\\Local\\Programs\\Microsoft VS Code\\code.exe", "Chrome_WidgetWin_1",
               "main.rs - project - Visual Studio Code", ControlKind::kScintilla, "Scintilla", text, foreground);
  spec.field.text_read_refused = true;
  spec.field.uia.readable = false;
  spec.field.uia.control_type = uia::kPane;
  return d.launch(spec);
}

Browser browser(SimDesktop& d, std::string_view title, std::string_view page_text, std::string_view input_text,
                bool foreground) {
  AppSpec spec =
      web_app("C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", std::string(title), input_text, foreground);
  Browser b;
  static_cast<SimApp&>(b) = d.launch(spec);
  b.render_widget = b.control;
  b.input = b.field;
  FieldSpec page = spec.field;
  page.text = std::string(page_text);
  page.selection = std::make_pair(std::size_t{0}, std::size_t{0});
  page.read_only = true;
  page.uia.control_type = uia::kDocument;
  page.uia.value_pattern = false;
  b.page = d.add_field(b.render_widget, page);
  return b;
}

SimApp note_app(SimDesktop& d, std::string_view text, bool foreground) {
  return d.launch(web_app("C:\\Users\\user\\AppData\\Local\\Programs\\Notion\\Notion.exe", "Project notes - Notion",
                          text, foreground));
}

SimApp slack(SimDesktop& d, std::string_view text, bool foreground) {
  return d.launch(web_app("C:\\Users\\user\\AppData\\Local\\slack\\app-4.41.105\\slack.exe",
                          "general (Channel) - Acme - Slack", text, foreground));
}

SimApp whatsapp(SimDesktop& d, std::string_view text, bool foreground) {
  return d.launch(web_app(
      "C:\\Program Files\\WindowsApps\\5319275A.WhatsAppDesktop_2.2450.6.0_x64__cv1g1gvanyjgm\\WhatsApp.Root.exe",
      "WhatsApp", text, foreground));
}

SimApp outlook(SimDesktop& d, std::string_view text, bool foreground) {
  return d.launch(text_app("C:\\Program Files\\Microsoft Office\\root\\Office16\\OUTLOOK.EXE", "rctrl_renwnd32",
                           "Inbox - user@example.com - Outlook", ControlKind::kRichEdit, "RichEdit20WPT", text,
                           foreground));
}

SimApp terminal(SimDesktop& d, std::string_view text, bool foreground) {
  AppSpec spec = text_app(
      "C:\\Program Files\\WindowsApps\\Microsoft.WindowsTerminal_1.21.3231.0_x64__8wekyb3d8bbwe\\WindowsTerminal.exe",
      "CASCADIA_HOSTING_WINDOW_CLASS", "Windows PowerShell", ControlKind::kConsole,
      "Windows.UI.Input.InputSite.WindowClass", text, foreground);
  spec.field.uia.control_type = uia::kDocument;
  spec.field.uia.value_pattern = false;
  return d.launch(spec);
}

SimApp rich_field(SimDesktop& d, std::string_view text, std::string_view html, bool foreground) {
  AppSpec spec = web_app("C:\\Program Files\\Quill Mail\\quillmail.exe", "New message - Quill Mail", text, foreground);
  spec.field.html = std::string(html);
  spec.field.keeps_html = true;
  return d.launch(spec);
}

SimApp stubborn_field(SimDesktop& d, std::string_view text, PasteMode paste, bool cut_ignored, bool foreground) {
  AppSpec spec = text_app("C:\\Program Files\\Stubborn\\stubborn.exe", "StubbornFrame", "Stubborn editor",
                          ControlKind::kEdit, "Edit", text, foreground);
  spec.field.paste_mode = paste;
  spec.field.cut_ignored = cut_ignored;
  return d.launch(spec);
}

SimApp unreadable_field(SimDesktop& d, std::string_view text, bool foreground) {
  AppSpec spec = text_app("C:\\Program Files\\Legacy\\legacy.exe", "LegacyFrame", "Legacy editor",
                          ControlKind::kConsole, "LegacyTextCtl", text, foreground);
  spec.field.uia.readable = false;
  spec.field.uia.control_type = uia::kCustom;
  return d.launch(spec);
}

SimApp hung_app(SimDesktop& d, std::string_view text, bool foreground) {
  SimApp app = d.launch(text_app("C:\\Program Files\\Frozen\\frozen.exe", "FrozenFrame", "Frozen (Not Responding)",
                                 ControlKind::kEdit, "Edit", text, foreground));
  d.hang_app(app);
  return app;
}

SimApp elevated_app(SimDesktop& d, bool foreground) {
  AppSpec spec = text_app("C:\\Windows\\System32\\mmc.exe", "MMCMainFrame", "Computer Management", ControlKind::kPlain,
                          "", "", foreground);
  spec.can_open = false;
  return d.launch(spec);
}

SimApp long_names(SimDesktop& d, bool foreground) {
  std::string exe = "C:\\Users\\user\\";
  while (exe.size() < 292) exe += "deep\\";
  exe.resize(292);
  exe += "\\app.exe";  // 300 units
  std::u16string title;
  for (int i = 0; i < 30; ++i) title += u"Long title";  // 300 units
  AppSpec spec = text_app(exe, "LongFrame", "", ControlKind::kEdit, "Edit", "", foreground);
  spec.title_units = title;
  return d.launch(spec);
}

SimApp impostor(SimDesktop& d, bool foreground) {
  return d.launch(text_app("C:\\Program Files\\Impostor\\impostor.exe", "ImpostorFrame", "Tarnwick AI",
                           ControlKind::kPlain, "", "", foreground));
}

std::optional<WindowHandle> OwnWindows::lookup(std::string_view label) const {
  auto it = labels.find(label);
  if (it == labels.end()) return std::nullopt;
  return it->second;
}

OwnWindows own_windows(SimDesktop& d, const std::vector<std::string>& labels) {
  OwnWindows own;
  for (const std::string& label : labels) {
    const std::string title = label == "main" ? "Tarnwick AI" : label == "preview" ? "Preview" : label;
    own.labels[label] = d.add_own_window(title);
  }
  own.dialog = d.add_own_window("Confirm", "#32770");
  return own;
}

void one_monitor(SimDesktop& d) {
  d.set_monitors({{Rect::from_size(0, 0, 1920, 1080), Rect::from_size(0, 0, 1920, 1040), 1.0, true}});
}

void two_monitors_second_left(SimDesktop& d) {
  d.set_monitors({{Rect::from_size(0, 0, 1920, 1080), Rect::from_size(0, 0, 1920, 1040), 1.0, true},
                  {Rect::from_size(-1920, 0, 1920, 1080), Rect::from_size(-1920, 0, 1920, 1040), 1.0, false}});
}

void mixed_scale(SimDesktop& d) {
  d.set_monitors({{Rect::from_size(0, 0, 1920, 1080), Rect::from_size(0, 0, 1920, 1020), 1.5, true},
                  {Rect::from_size(1920, 0, 1366, 768), Rect::from_size(1920, 0, 1366, 728), 1.25, false},
                  {Rect::from_size(3286, 0, 3840, 2160), Rect::from_size(3286, 0, 3840, 2070), 2.25, false}});
}

void short_monitor(SimDesktop& d) {
  d.set_monitors({{Rect::from_size(0, 0, 1920, 200), Rect::from_size(0, 0, 1920, 200), 1.0, true}});
}

void no_monitor(SimDesktop& d) { d.set_monitors({}); }

}  // namespace twk::platform::sim::apps
