#include "triggers/input_keys.h"

#include <array>

#include "platform/keys.h"

namespace twk::triggers {
namespace {

namespace vk = platform::vk;

constexpr std::uint32_t kFirstCode = 8;
constexpr std::uint32_t kLastCode = 226;

constexpr Key offset(Key base, std::uint32_t n) { return static_cast<Key>(static_cast<std::uint32_t>(base) + n); }

constexpr std::array<Key, 256> make_key_table() {
  std::array<Key, 256> t{};  // all kUnlisted
  t[vk::kLMenu] = t[vk::kRMenu] = Key::kAlt;
  t[vk::kBack] = Key::kBackspace;
  t[vk::kCapital] = Key::kCapsLock;
  t[vk::kLControl] = t[vk::kRControl] = Key::kCtrl;
  t[vk::kLWin] = t[vk::kRWin] = Key::kWin;
  t[vk::kLShift] = t[vk::kRShift] = Key::kShift;
  t[vk::kReturn] = Key::kEnter;
  t[vk::kEscape] = Key::kEscape;
  t[vk::kDelete] = Key::kDelete;
  t[vk::kDown] = Key::kDown;
  t[vk::kUp] = Key::kUp;
  t[vk::kLeft] = Key::kLeft;
  t[vk::kRight] = Key::kRight;
  t[vk::kHome] = Key::kHome;
  t[vk::kEnd] = Key::kEnd;
  t[vk::kPrior] = Key::kPageUp;
  t[vk::kNext] = Key::kPageDown;
  t[vk::kTab] = Key::kTab;
  t[vk::kSnapshot] = Key::kPrintScreen;
  t[vk::kScroll] = Key::kScrollLock;
  t[vk::kPause] = Key::kPause;
  t[vk::kNumLock] = Key::kNumLock;
  t[vk::kInsert] = Key::kInsert;
  t[vk::kOem102] = Key::kIntlBackslash;
  t[vk::kSpace] = Key::kSpace;
  for (std::uint32_t i = 0; i < 10; ++i) {
    t[vk::k0 + i] = offset(Key::kDigit0, i);
    t[vk::kNumpad0 + i] = offset(Key::kNumpad0, i);
  }
  for (std::uint32_t i = 0; i < 26; ++i) t[vk::kA + i] = offset(Key::kA, i);
  t[vk::kMultiply] = Key::kMultiply;
  t[vk::kAdd] = Key::kAdd;
  t[vk::kSubtract] = Key::kSubtract;
  t[vk::kDecimal] = Key::kDecimal;
  t[vk::kDivide] = Key::kDivide;
  t[vk::kOem1] = Key::kSemicolon;
  t[vk::kOem2] = Key::kSlash;
  t[vk::kOem3] = Key::kGrave;
  t[vk::kOem4] = Key::kLeftBracket;
  t[vk::kOem5] = Key::kBackslash;
  t[vk::kOem6] = Key::kRightBracket;
  t[vk::kOem7] = Key::kApostrophe;
  t[vk::kOemPlus] = Key::kEquals;
  t[vk::kOemComma] = Key::kComma;
  t[vk::kOemMinus] = Key::kMinus;
  t[vk::kOemPeriod] = Key::kPeriod;
  return t;
}

constexpr std::array<Key, 256> kKeyTable = make_key_table();

constexpr std::array<char, 256> make_char_table() {
  std::array<char, 256> t{};  // 0: no character
  t[static_cast<std::size_t>(Key::kSpace)] = ' ';
  for (std::uint32_t i = 0; i < 10; ++i) {
    t[static_cast<std::size_t>(offset(Key::kDigit0, i))] = static_cast<char>('0' + i);
    t[static_cast<std::size_t>(offset(Key::kNumpad0, i))] = static_cast<char>('0' + i);
  }
  for (std::uint32_t i = 0; i < 26; ++i) t[static_cast<std::size_t>(offset(Key::kA, i))] = static_cast<char>('a' + i);
  t[static_cast<std::size_t>(Key::kGrave)] = '`';
  t[static_cast<std::size_t>(Key::kMinus)] = '-';
  t[static_cast<std::size_t>(Key::kSubtract)] = '-';
  t[static_cast<std::size_t>(Key::kEquals)] = '=';
  t[static_cast<std::size_t>(Key::kAdd)] = '+';
  t[static_cast<std::size_t>(Key::kMultiply)] = '*';
  t[static_cast<std::size_t>(Key::kSlash)] = '/';
  t[static_cast<std::size_t>(Key::kDivide)] = '/';
  t[static_cast<std::size_t>(Key::kPeriod)] = '.';
  t[static_cast<std::size_t>(Key::kDecimal)] = '.';
  t[static_cast<std::size_t>(Key::kComma)] = ',';
  t[static_cast<std::size_t>(Key::kSemicolon)] = ';';
  t[static_cast<std::size_t>(Key::kApostrophe)] = '\'';
  t[static_cast<std::size_t>(Key::kLeftBracket)] = '[';
  t[static_cast<std::size_t>(Key::kRightBracket)] = ']';
  t[static_cast<std::size_t>(Key::kBackslash)] = '\\';
  return t;
}

constexpr std::array<char, 256> kCharTable = make_char_table();

constexpr std::array<char, 128> make_shift_table() {
  std::array<char, 128> t{};
  for (std::size_t c = 0; c < 128; ++c) t[c] = static_cast<char>(c);
  for (std::size_t c = 'a'; c <= 'z'; ++c) t[c] = static_cast<char>(c - 'a' + 'A');
  constexpr char kDigits[] = ")!@#$%^&*(";
  for (std::size_t i = 0; i < 10; ++i) t['0' + i] = kDigits[i];
  t['\''] = '"';
  t[','] = '<';
  t['-'] = '_';
  t['.'] = '>';
  t['/'] = '?';
  t[';'] = ':';
  t['='] = '+';
  t['['] = '{';
  t[']'] = '}';
  t['\\'] = '|';
  t['`'] = '~';
  return t;
}

constexpr std::array<char, 128> kShiftTable = make_shift_table();

}  // namespace

Key key_from_vk(std::uint32_t code) {
  if (code < kFirstCode || code > kLastCode) return Key::kUnlisted;
  return kKeyTable[code];
}

std::optional<char> key_to_char(Key key) {
  const char c = kCharTable[static_cast<std::size_t>(key)];
  if (c == 0) return std::nullopt;
  return c;
}

char shift_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 128 ? kShiftTable[u] : c;
}

}  // namespace twk::triggers
