#include "capture/app_category.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/utf8.h"

namespace twk::capture {

namespace {

struct Group {
  AppCategory category;
  std::span<const std::string_view> needles;
};

constexpr std::array<std::string_view, 6> kMessagingExe{"slack", "teams", "discord", "telegram", "whatsapp", "signal"};
constexpr std::array<std::string_view, 3> kEmailExe{"outlook", "thunderbird", "mailspring"};
constexpr std::array<std::string_view, 11> kIdeExe{"code",    "idea", "studio", "vim", "nvim", "emacs",
                                                   "sublime", "atom", "cursor", "zed", "fleet"};
constexpr std::array<std::string_view, 9> kTerminalExe{
    "terminal", "iterm", "warp", "alacritty", "kitty", "cmd.exe", "powershell", "windowsterminal", "wezterm"};
constexpr std::array<std::string_view, 5> kDocumentExe{"word", "pages", "libreoffice", "notion", "obsidian"};
constexpr std::array<std::string_view, 9> kBrowserExe{"chrome", "chromium", "firefox", "edge", "brave",
                                                      "safari", "arc",      "vivaldi", "opera"};

// What the executable name is tested against, in order. kBrowser stands for
// "a browser": its title then picks the kind.
constexpr std::array<Group, 6> kExeGroups{{
    {AppCategory::kMessaging, kMessagingExe},
    {AppCategory::kEmail, kEmailExe},
    {AppCategory::kIde, kIdeExe},
    {AppCategory::kTerminal, kTerminalExe},
    {AppCategory::kDocument, kDocumentExe},
    {AppCategory::kBrowser, kBrowserExe},
}};

// "bsky.app" is the further social site, "docs.google" the host-name prefix
// of the online documents.
constexpr std::array<std::string_view, 5> kSocialTitle{"twitter", "bsky.app", "linkedin", "facebook", "instagram"};
constexpr std::array<std::string_view, 4> kEmailTitle{"gmail", "outlook", "yahoo mail", "protonmail"};
constexpr std::array<std::string_view, 3> kMessagingTitle{"slack", "discord", "teams"};
constexpr std::array<std::string_view, 3> kDocumentTitle{"notion", "docs.google", "google docs"};

// A browser's title, in order; no hit leaves it a Browser.
constexpr std::array<Group, 4> kTitleGroups{{
    {AppCategory::kSocial, kSocialTitle},
    {AppCategory::kEmail, kEmailTitle},
    {AppCategory::kMessaging, kMessagingTitle},
    {AppCategory::kDocument, kDocumentTitle},
}};

template <std::size_t N>
constexpr std::size_t longest_needle(const std::array<Group, N>& groups) {
  std::size_t longest = 0;
  for (const Group& g : groups) {
    for (std::string_view n : g.needles) longest = std::max(longest, n.size());
  }
  return longest;
}

// Stands for a lower-cased character outside ASCII: every needle is ASCII,
// so such a character can only end a match.
constexpr char kNonAscii = '\x80';
constexpr std::size_t kChunkBytes = 1024;

// Feeds the full lower-cased form of `s` to `visit` in pieces that overlap
// by `overlap` bytes, so a needle of up to overlap + 1 bytes is always seen
// whole in some piece; characters whose lower case is not ASCII become
// kNonAscii. Stops when `visit` answers true. Uses only a buffer on the
// stack.
template <class Visit>
void for_each_lowered_piece(std::string_view s, std::size_t overlap, Visit&& visit) {
  constexpr char32_t kCapitalIWithDot = 0x0130;  // lower case: "i" and a combining dot
  std::array<char, kChunkBytes + 2> buf{};
  std::size_t n = 0;
  bool fresh = false;  // bytes added since the last visit
  for (std::size_t i = 0; i < s.size();) {
    const auto byte = static_cast<unsigned char>(s[i]);
    if (byte < 0x80) {
      buf[n++] = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
      ++i;
    } else {
      const char32_t cp = utf8::decode(s, i);
      if (cp == kCapitalIWithDot) {
        buf[n++] = 'i';
        buf[n++] = kNonAscii;
      } else {
        const auto lower = utf8proc_tolower(static_cast<utf8proc_int32_t>(cp));
        buf[n++] = lower >= 0 && lower < 0x80 ? static_cast<char>(lower) : kNonAscii;
      }
    }
    fresh = true;
    if (n >= kChunkBytes) {
      if (visit(std::string_view(buf.data(), n))) return;
      std::copy(buf.begin() + static_cast<std::ptrdiff_t>(n - overlap), buf.begin() + static_cast<std::ptrdiff_t>(n),
                buf.begin());
      n = overlap;
      fresh = false;
    }
  }
  if (fresh) visit(std::string_view(buf.data(), n));
}

// The index of the first group with a needle in `s` (lower-cased);
// groups.size() when none.
template <std::size_t N>
std::size_t first_group_hit(std::string_view s, const std::array<Group, N>& groups) {
  const std::size_t overlap = longest_needle(groups) - 1;
  std::size_t best = groups.size();
  for_each_lowered_piece(s, overlap, [&](std::string_view piece) {
    for (std::size_t g = 0; g < best; ++g) {
      const bool hit = std::any_of(groups[g].needles.begin(), groups[g].needles.end(),
                                   [&](std::string_view needle) { return piece.find(needle) != piece.npos; });
      if (hit) {
        best = g;
        break;
      }
    }
    return best == 0;
  });
  return best;
}

struct ActionRow {
  std::string_view id, name, description, icon, mode;
};

// Icons; the scissors and the writing hand carry the emoji variation selector.
constexpr std::string_view kWritingHand = "\u270D\uFE0F";
constexpr std::string_view kClipboard = "\U0001F4CB";
constexpr std::string_view kGlobe = "\U0001F310";
constexpr std::string_view kScissors = "\u2702\uFE0F";
constexpr std::string_view kMemo = "\U0001F4DD";
constexpr std::string_view kEnvelope = "\U0001F4E7";
constexpr std::string_view kSpeech = "\U0001F4AC";
constexpr std::string_view kThumbsUp = "\U0001F44D";
constexpr std::string_view kSmile = "\U0001F60A";
constexpr std::string_view kNoGesture = "\U0001F645";
constexpr std::string_view kNecktie = "\U0001F454";
constexpr std::string_view kSparkles = "\u2728";
constexpr std::string_view kBulb = "\U0001F4A1";

constexpr std::array kDefaultRows{
    ActionRow{"fix", "Fix Grammar", "Fix grammar, spelling, and punctuation", kWritingHand, "fix"},
    ActionRow{"summarize", "Summarize", "Summarize text concisely", kClipboard, "summarize"},
    ActionRow{"translate", "Translate", "Translate to another language", kGlobe, "translate"},
    ActionRow{"shorten", "Shorten", "Make text more concise", kScissors, "shorten"},
    ActionRow{"elaborate", "Elaborate", "Expand and add detail", kMemo, "elaborate"},
    ActionRow{"email", "Email Format", "Format as professional email", kEnvelope, "email"},
    ActionRow{"message", "Casual Message", "Rewrite as casual message", kSpeech, "message"},
};

constexpr std::array kMessagingRows{
    ActionRow{"reply", "Draft Reply", "Generate a smart reply to this message", kSpeech, "reply"},
    ActionRow{"quick_reply", "Quick Acknowledge", "Short reply: got it, sounds good, etc", kThumbsUp, "quick_reply"},
    ActionRow{"fix", "Fix Grammar", "Fix grammar and typos", kWritingHand, "fix"},
    ActionRow{"friendly", "Make Casual", "Rewrite in a casual tone", kSmile, "friendly"},
    ActionRow{"shorten", "Shorten", "Make more concise", kScissors, "shorten"},
    ActionRow{"translate", "Translate", "Translate to another language", kGlobe, "translate"},
};

constexpr std::array kEmailRows{
    ActionRow{"email_reply", "Draft Email Reply", "Generate professional email reply", kEnvelope, "email_reply"},
    ActionRow{"decline_reply", "Politely Decline", "Draft a polite decline", kNoGesture, "decline_reply"},
    ActionRow{"fix", "Fix Grammar", "Fix grammar and typos", kWritingHand, "fix"},
    ActionRow{"professional", "Make Professional", "Rewrite in formal tone", kNecktie, "professional"},
    ActionRow{"summarize", "Summarize Thread", "Summarize the email thread", kClipboard, "summarize"},
    ActionRow{"elaborate", "Elaborate", "Expand on this email", kMemo, "elaborate"},
};

constexpr std::array kIdeRows{
    ActionRow{"fix", "Fix Grammar", "Fix grammar and typos", kWritingHand, "fix"},
    ActionRow{"summarize", "Summarize", "Condense to key points", kClipboard, "summarize"},
    ActionRow{"elaborate", "Elaborate", "Expand with more detail", kMemo, "elaborate"},
    ActionRow{"professional", "Make Professional", "Rewrite in formal tone", kNecktie, "professional"},
};

constexpr std::array kSocialRows{
    ActionRow{"improve_post", "Improve Post", "Make it more engaging", kSparkles, "elaborate"},
    ActionRow{"shorten", "Shorten", "Fit character limit", kScissors, "shorten"},
    ActionRow{"fix", "Fix Grammar", "Fix grammar and typos", kWritingHand, "fix"},
};

constexpr std::array kDocumentRows{
    ActionRow{"fix", "Fix Grammar", "Fix grammar and typos", kWritingHand, "fix"},
    ActionRow{"summarize", "Summarize", "Summarize this text", kClipboard, "summarize"},
    ActionRow{"elaborate", "Elaborate", "Expand on this text", kMemo, "elaborate"},
    ActionRow{"shorten", "Shorten", "Make more concise", kScissors, "shorten"},
    ActionRow{"translate", "Translate", "Translate to another language", kGlobe, "translate"},
};

constexpr std::array kTerminalRows{
    ActionRow{"fix", "Fix Text", "Fix grammar and typos", kWritingHand, "fix"},
    ActionRow{"explain", "Explain", "Explain in simple terms", kBulb, "explain"},
};

template <std::size_t N>
std::vector<SuggestedAction> build(const std::array<ActionRow, N>& rows) {
  std::vector<SuggestedAction> out;
  out.reserve(N);
  for (const ActionRow& r : rows) {
    out.push_back(
        {std::string(r.id), std::string(r.name), std::string(r.description), std::string(r.icon), std::string(r.mode)});
  }
  return out;
}

// The markers of program code; each counts once. Those ending in a blank
// include it.
constexpr std::array<std::string_view, 34> kCodeMarkers{
    "function ", "fn ",      "def ",       "class ",   "const ",  "let ",    "var ",    "import ", "from ",
    "require(",  "#include", "public ",    "private ", "return ", "if (",    "for (",   "while (", "=>",
    "->",        "::",       "&&",         "||",       "();",     "[];",     "async ",  "await ",  "struct ",
    "enum ",     "impl ",    "interface ", "type ",    "export ", "module ", "package "};

constexpr std::string_view kCodeSymbols = "{}()[];:=<>";
constexpr std::size_t kCodeMarkerThreshold = 3;

// The markers by their first byte: for each byte, the range of positions in
// kMarkerOrder holding the markers that start with it.
struct MarkerIndex {
  std::array<std::uint8_t, kCodeMarkers.size()> order{};
  std::array<std::uint8_t, 257> begin{};  // begin[b]..begin[b + 1]
  std::array<bool, 256> symbol{};
};

constexpr MarkerIndex make_marker_index() {
  MarkerIndex index;
  std::size_t at = 0;
  for (std::size_t b = 0; b < 256; ++b) {
    index.begin[b] = static_cast<std::uint8_t>(at);
    for (std::size_t m = 0; m < kCodeMarkers.size(); ++m) {
      if (static_cast<unsigned char>(kCodeMarkers[m][0]) == b) index.order[at++] = static_cast<std::uint8_t>(m);
    }
  }
  index.begin[256] = static_cast<std::uint8_t>(at);
  for (char c : kCodeSymbols) index.symbol[static_cast<unsigned char>(c)] = true;
  return index;
}

constexpr MarkerIndex kMarkerIndex = make_marker_index();

bool has(std::string_view text, std::string_view part) { return text.find(part) != text.npos; }

}  // namespace

std::string_view app_category_name(AppCategory category) {
  switch (category) {
    case AppCategory::kMessaging:
      return "Messaging";
    case AppCategory::kEmail:
      return "Email";
    case AppCategory::kIde:
      return "IDE";
    case AppCategory::kBrowser:
      return "Browser";
    case AppCategory::kSocial:
      return "Social";
    case AppCategory::kDocument:
      return "Document";
    case AppCategory::kTerminal:
      return "Terminal";
    case AppCategory::kOther:
      break;
  }
  return "Other";
}

AppCategory app_category(std::string_view exe_name, std::string_view title) {
  const std::size_t exe_hit = first_group_hit(exe_name, kExeGroups);
  if (exe_hit == kExeGroups.size()) return AppCategory::kOther;
  const AppCategory kind = kExeGroups[exe_hit].category;
  if (kind != AppCategory::kBrowser) return kind;
  const std::size_t title_hit = first_group_hit(title, kTitleGroups);
  return title_hit == kTitleGroups.size() ? AppCategory::kBrowser : kTitleGroups[title_hit].category;
}

std::vector<SuggestedAction> default_actions() { return build(kDefaultRows); }

std::vector<SuggestedAction> suggested_actions_for_app(AppCategory category) {
  switch (category) {
    case AppCategory::kMessaging:
      return build(kMessagingRows);
    case AppCategory::kEmail:
      return build(kEmailRows);
    case AppCategory::kIde:
      return build(kIdeRows);
    case AppCategory::kSocial:
      return build(kSocialRows);
    case AppCategory::kDocument:
      return build(kDocumentRows);
    case AppCategory::kTerminal:
      return build(kTerminalRows);
    case AppCategory::kBrowser:
    case AppCategory::kOther:
      break;
  }
  return default_actions();
}

bool looks_like_code(std::string_view text) {
  // One pass: at each byte, count it when it is a symbol and try the markers
  // that start with it; three markers settle it early.
  std::uint64_t seen = 0;  // bit m: marker m found
  std::size_t markers = 0;
  std::size_t symbols = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (kMarkerIndex.symbol[b]) ++symbols;
    for (std::size_t k = kMarkerIndex.begin[b]; k < kMarkerIndex.begin[b + 1]; ++k) {
      const std::size_t m = kMarkerIndex.order[k];
      if ((seen >> m & 1U) != 0) continue;
      if (text.compare(i, kCodeMarkers[m].size(), kCodeMarkers[m]) == 0) {
        seen |= std::uint64_t{1} << m;
        if (++markers >= kCodeMarkerThreshold) return true;
      }
    }
  }
  // symbols / size > 0.08, in whole numbers (0.08 = 2 / 25).
  return !text.empty() && symbols * 25 > text.size() * 2;
}

std::string_view detect_code_language(std::string_view t) {
  if (has(t, "fn ") && (has(t, "->") || has(t, "let ") || has(t, "pub "))) return "Rust";
  if (has(t, "def ") && (has(t, "self") || has(t, "import ")) && !has(t, "{")) return "Python";
  if (has(t, ":=") && (has(t, "func ") || has(t, "package "))) return "Go";
  if (has(t, "fun ") && has(t, "val ")) return "Kotlin";
  if (has(t, "func ") && has(t, "let ") && has(t, "var ")) return "Swift";
  if (has(t, "public class") || has(t, "private void") || (has(t, "System.out") && has(t, ";"))) return "Java";
  if (has(t, "<?php") || has(t, "$this->")) return "PHP";
  if (has(t, "<template>") || has(t, "<script setup")) return "Vue";
  if (has(t, "tsx") || (has(t, "React") && has(t, "interface "))) return "TypeScript/React";
  if (has(t, "interface ") || has(t, ": string") || has(t, ": number")) return "TypeScript";
  if (has(t, "function") || has(t, "const ") || has(t, "=>")) return "JavaScript";
  if (has(t, "#include")) return "C/C++";
  if (has(t, "SELECT ") || has(t, "INSERT ") || has(t, "CREATE TABLE")) return "SQL";
  return "Unknown";
}

}  // namespace twk::capture
