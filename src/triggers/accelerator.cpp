#include "triggers/accelerator.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "platform/keys.h"

namespace twk::triggers {
namespace {

constexpr std::size_t kLongestWord = 7;  // "CONTROL", "DIGIT0", "ESCAPE"

// The part upper-cased by the Unicode rules, as far as the comparison with
// the (ASCII) words can tell: every character whose upper case is ASCII is
// mapped; a part holding any other non-ASCII character names nothing. (The
// characters whose upper case is several ASCII letters, such as the
// ligatures, give pairs that no word holds.)
std::optional<std::string> upper_ascii_word(std::string_view part) {
  if (part.size() > kLongestWord * 2) return std::nullopt;
  std::string out;
  std::size_t i = 0;
  while (i < part.size()) {
    const char32_t cp = utf8::decode(part, i);
    if (cp >= 'a' && cp <= 'z') {
      out.push_back(static_cast<char>(cp - 'a' + 'A'));
    } else if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp == 0x0131) {  // dotless i
      out.push_back('I');
    } else if (cp == 0x017F) {  // long s
      out.push_back('S');
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::uint8_t modifier_of(std::string_view w) {
  if (w == "CTRL" || w == "CONTROL") return modifier::kControl;
  if (w == "SHIFT") return modifier::kShift;
  if (w == "ALT") return modifier::kAlt;
  if (w == "META" || w == "WIN" || w == "CMD") return modifier::kMeta;
  return 0;
}

AccelKey offset(AccelKey base, int n) { return static_cast<AccelKey>(static_cast<int>(base) + n); }

std::optional<AccelKey> key_of(std::string_view w) {
  if (w.size() == 1 && w[0] >= 'A' && w[0] <= 'Z') return offset(AccelKey::kA, w[0] - 'A');
  if (w.size() == 1 && w[0] >= '0' && w[0] <= '9') return offset(AccelKey::kDigit0, w[0] - '0');
  if (w.size() == 6 && w.starts_with("DIGIT") && w[5] >= '0' && w[5] <= '9') {
    return offset(AccelKey::kDigit0, w[5] - '0');
  }
  if ((w.size() == 2 || w.size() == 3) && w[0] == 'F' && w[1] >= '1' && w[1] <= '9') {
    int n = w[1] - '0';
    if (w.size() == 3) {
      if (w[1] != '1' || w[2] < '0' || w[2] > '2') return std::nullopt;  // F10 to F12 only
      n = 10 + (w[2] - '0');
    }
    return offset(AccelKey::kF1, n - 1);
  }
  if (w == "SPACE") return AccelKey::kSpace;
  if (w == "ENTER") return AccelKey::kEnter;
  if (w == "TAB") return AccelKey::kTab;
  if (w == "ESC" || w == "ESCAPE") return AccelKey::kEscape;
  return std::nullopt;
}

}  // namespace

std::optional<Accelerator> parse_shortcut(std::string_view text) {
  std::uint8_t mods = 0;
  std::optional<AccelKey> key;
  for (std::string_view part : split(text, '+')) {
    const auto word = upper_ascii_word(part);
    if (word) {
      if (const std::uint8_t m = modifier_of(*word)) {
        mods |= m;
        continue;
      }
    }
    // A key part: a later key wins over an earlier one, and a part that
    // names nothing clears the key.
    key = word ? key_of(*word) : std::nullopt;
  }
  if (mods == 0 || !key) return std::nullopt;
  return Accelerator{mods, *key};
}

std::string_view key_code(AccelKey key) {
  static constexpr std::string_view kLetters[] = {
      "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ", "KeyK", "KeyL", "KeyM",
      "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ"};
  static constexpr std::string_view kDigits[] = {"Digit0", "Digit1", "Digit2", "Digit3", "Digit4",
                                                 "Digit5", "Digit6", "Digit7", "Digit8", "Digit9"};
  static constexpr std::string_view kFunctions[] = {"F1", "F2", "F3", "F4",  "F5",  "F6",
                                                    "F7", "F8", "F9", "F10", "F11", "F12"};
  const int k = static_cast<int>(key);
  if (key <= AccelKey::kZ) return kLetters[k];
  if (key <= AccelKey::kDigit9) return kDigits[k - static_cast<int>(AccelKey::kDigit0)];
  if (key <= AccelKey::kF12) return kFunctions[k - static_cast<int>(AccelKey::kF1)];
  switch (key) {
    case AccelKey::kSpace:
      return "Space";
    case AccelKey::kEnter:
      return "Enter";
    case AccelKey::kTab:
      return "Tab";
    default:
      return "Escape";
  }
}

std::uint32_t key_virtual_code(AccelKey key) {
  namespace vk = platform::vk;
  const auto k = static_cast<std::uint32_t>(key);
  if (key <= AccelKey::kZ) return vk::kA + k;
  if (key <= AccelKey::kDigit9) return vk::k0 + (k - static_cast<std::uint32_t>(AccelKey::kDigit0));
  if (key <= AccelKey::kF12) return vk::kF1 + (k - static_cast<std::uint32_t>(AccelKey::kF1));
  switch (key) {
    case AccelKey::kSpace:
      return vk::kSpace;
    case AccelKey::kEnter:
      return vk::kReturn;
    case AccelKey::kTab:
      return vk::kTab;
    default:
      return vk::kEscape;
  }
}

std::string format_accelerator(const Accelerator& a) {
  std::string out;
  if (a.modifiers & modifier::kControl) out += "Ctrl+";
  if (a.modifiers & modifier::kShift) out += "Shift+";
  if (a.modifiers & modifier::kAlt) out += "Alt+";
  if (a.modifiers & modifier::kMeta) out += "Win+";
  const std::string_view code = key_code(a.key);
  // Letters and digits are written as the character itself.
  if (a.key <= AccelKey::kZ) {
    out += code.substr(3);
  } else if (a.key <= AccelKey::kDigit9) {
    out += code.substr(5);
  } else {
    out += code;
  }
  return out;
}

}  // namespace twk::triggers
