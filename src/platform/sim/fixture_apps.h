// Ready-made applications and monitor layouts of the simulated desktop, the
// fixtures every test of capture, delivery, context and windows starts from.
// Each application is its own process and GUI thread; by default it opens in
// front with the keyboard focus in its text field.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/sim_desktop.h"

namespace twk::platform::sim::apps {

// notepad.exe: an Edit control (CRLF line breaks, answers every message).
SimApp notepad(SimDesktop& d, std::string_view text = "", bool foreground = true);
// A dialog's one-line Edit control: as notepad, but Enter inserts nothing.
SimApp line_edit(SimDesktop& d, std::string_view text = "", bool foreground = true);
// winword.exe: a rich edit control ("RichEdit20W": CR inside, CRLF outside).
SimApp word_processor(SimDesktop& d, std::string_view text = "", bool foreground = true);
// code.exe: a Scintilla control; selection messages and its one-character
// read work, its whole text cannot be read by messages, and automation reads
// nothing.
SimApp code_editor(SimDesktop& d, std::string_view text = "", bool foreground = true);

// chrome.exe: a tab whose render widget ("Chrome_RenderWidgetHostHWND",
// titled "Chrome Legacy Window") holds the page text (read-only, selectable)
// and one text area. No edit messages; WM_COPY/WM_CUT land 120 ms later,
// WM_PASTE and Ctrl+V act after 60 ms; automation offers text pattern 2.
struct Browser : SimApp {
  WindowHandle render_widget = kNoWindow;
  FieldId page = kNoField;
  FieldId input = kNoField;  // == field; focused
};
Browser browser(SimDesktop& d, std::string_view title = "New Tab - Google Chrome",
                std::string_view page_text = "Example page text.", std::string_view input_text = "",
                bool foreground = true);
// Web-based desktop applications (render widget with one message field).
SimApp note_app(SimDesktop& d, std::string_view text = "", bool foreground = true);  // Notion.exe, "... - Notion"
SimApp slack(SimDesktop& d, std::string_view text = "", bool foreground = true);
SimApp whatsapp(SimDesktop& d, std::string_view text = "", bool foreground = true);  // WhatsApp.Root.exe
// OUTLOOK.EXE with a rich edit compose body.
SimApp outlook(SimDesktop& d, std::string_view text = "", bool foreground = true);
// WindowsTerminal.exe: a console control; automation reads its document.
SimApp terminal(SimDesktop& d, std::string_view text = "", bool foreground = true);

// An editor whose field holds rich content (HTML with an image): copying
// everything also copies the HTML; a paste keeps pasted HTML.
SimApp rich_field(SimDesktop& d, std::string_view text, std::string_view html, bool foreground = true);
// An editor that ignores or garbles Ctrl+V (and WM_PASTE), or ignores Ctrl+X.
SimApp stubborn_field(SimDesktop& d, std::string_view text, PasteMode paste, bool cut_ignored = false,
                      bool foreground = true);
// A custom control readable neither by automation nor by messages; it still
// takes keys.
SimApp unreadable_field(SimDesktop& d, std::string_view text = "", bool foreground = true);
// Every window hangs (messages time out) and automation never answers.
SimApp hung_app(SimDesktop& d, std::string_view text = "", bool foreground = true);
// A process that cannot be opened (an elevated one).
SimApp elevated_app(SimDesktop& d, bool foreground = true);
// A title of 300 units and an image path of 300 units.
SimApp long_names(SimDesktop& d, bool foreground = true);
// A foreign window titled "Tarnwick AI".
SimApp impostor(SimDesktop& d, bool foreground = false);

// This process's windows: one per label, the main window titled "Tarnwick
// AI", "preview" titled "Preview", and an unlabeled dialog.
struct OwnWindows {
  std::map<std::string, WindowHandle, std::less<>> labels;
  WindowHandle dialog = kNoWindow;
  WindowHandle main() const { return labels.at("main"); }
  // The native handle of the open window with this label.
  std::optional<WindowHandle> lookup(std::string_view label) const;
};
inline const std::vector<std::string>& all_own_labels() {
  static const std::vector<std::string> labels{
      "main",   "ai-result",    "palette",      "actions",          "clipboard", "voice",
      "typing", "notification", "paste-prompt", "workflow-results", "preview"};
  return labels;
}
OwnWindows own_windows(SimDesktop& d, const std::vector<std::string>& labels = all_own_labels());

// Monitor layouts.
void one_monitor(SimDesktop& d);               // 1920 x 1080 at 100 %
void two_monitors_second_left(SimDesktop& d);  // primary, and a second at (-1920, 0)
void mixed_scale(SimDesktop& d);               // 150 %, 1366 x 768 at 125 %, 225 %
void short_monitor(SimDesktop& d);             // only 200 px tall
void no_monitor(SimDesktop& d);

}  // namespace twk::platform::sim::apps
