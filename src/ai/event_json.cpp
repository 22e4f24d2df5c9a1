#include "ai/event_json.h"

#include <locale.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/utf8.h"

namespace twk::ai {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// The bytes among eight that are '"', '\\' or below 0x20, as the high bit of
// each such byte. Bits above the lowest are not exact, the lowest is: it
// marks the first such byte.
inline std::uint64_t string_specials(std::uint64_t v) {
  const std::uint64_t quote = v ^ (kOnes * '"');
  const std::uint64_t slash = v ^ (kOnes * '\\');
  const std::uint64_t has_quote = (quote - kOnes) & ~quote;
  const std::uint64_t has_slash = (slash - kOnes) & ~slash;
  const std::uint64_t has_control = (v - kOnes * 0x20) & ~v;
  return (has_quote | has_slash | has_control) & kHighs;
}

// The first eight bytes of a name, zero-padded, read without passing its end.
inline std::uint64_t name_head(std::string_view name) {
  std::uint64_t v = 0;
  const std::size_t n = name.size() < 8 ? name.size() : 8;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(name[i])) << (8 * i);
  return v;
}

inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The general parser reads numbers with the C library in the "C" notation
// and refuses one that overflows a double.
bool finite_double(std::string_view token) {
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  char small[64];
  std::string big;
  const char* text = nullptr;
  if (token.size() < sizeof(small)) {
    std::memcpy(small, token.data(), token.size());
    small[token.size()] = '\0';
    text = small;
  } else {
    big.assign(token);
    text = big.c_str();
  }
  const double d = c_locale != nullptr ? strtod_l(text, nullptr, c_locale) : std::strtod(text, nullptr);
  return std::isfinite(d);
}

}  // namespace

EventJson::EventJson(std::initializer_list<std::initializer_list<Step>> paths) {
  nodes_.emplace_back();  // the root
  for (const auto& path : paths) {
    int node = 0;
    for (const Step& step : path) {
      int next = -1;
      if (std::holds_alternative<std::string_view>(step)) {
        const std::string_view key = std::get<std::string_view>(step);
        next = child_by_key(node, key);
        if (next < 0) {
          next = static_cast<int>(nodes_.size());
          nodes_.emplace_back();
          nodes_.back().key = std::string(key);
          nodes_[node].members.push_back(Member{name_head(key), key.size(), next});
        }
      } else {
        next = nodes_[node].first_element;
        if (next < 0) {
          next = static_cast<int>(nodes_.size());
          nodes_.emplace_back();
          nodes_.back().index = true;
          nodes_[node].first_element = next;
        }
      }
      node = next;
    }
    nodes_[node].value = static_cast<int>(values_.size());
    values_.emplace_back();
  }
  // Every kept value under each node, so a repeated member can clear them.
  for (int i = static_cast<int>(nodes_.size()) - 1; i >= 0; --i) {
    Node& n = nodes_[i];
    if (n.value >= 0) n.subtree_values.push_back(n.value);
    auto add = [&](int child) {
      n.subtree_values.insert(n.subtree_values.end(), nodes_[child].subtree_values.begin(),
                              nodes_[child].subtree_values.end());
    };
    for (const Member& m : n.members) add(m.node);
    if (n.first_element >= 0) add(n.first_element);
  }
}

int EventJson::child_by_key(int node, std::string_view key) const {
  const std::uint64_t head = name_head(key);
  for (const Member& m : nodes_[node].members) {
    if (m.size != key.size() || m.head != head) continue;
    if (m.size <= 8 || std::memcmp(nodes_[m.node].key.data(), key.data(), m.size) == 0) return m.node;
  }
  return -1;
}

void EventJson::clear_subtree(int node) {
  for (int v : nodes_[node].subtree_values) values_[v].kind = Kind::kAbsent;
}

bool EventJson::fail() {
  for (auto& v : values_) v.kind = Kind::kAbsent;
  return false;
}

// At the opening quote. Checks the string (escapes, surrogate pairs, no raw
// control character) and, when `keep`, decodes it into `out`.
bool EventJson::scan_string(bool keep, std::string* out) {
  static_assert(std::endian::native == std::endian::little, "the first special byte is the lowest bit set");
  ++p_;
  escaped_ = false;
  if (keep) out->clear();
  const char* run = p_;
  for (;;) {
    // Jump to the next '"', '\\' or control character, eight bytes at a time.
    for (;;) {
      if (end_ - p_ < 8) {
        while (p_ != end_) {
          const auto b = static_cast<unsigned char>(*p_);
          if (b == '"' || b == '\\' || b < 0x20) break;
          ++p_;
        }
        break;
      }
      std::uint64_t v;
      std::memcpy(&v, p_, 8);
      const std::uint64_t specials = string_specials(v);
      if (specials != 0) {
        p_ += std::countr_zero(specials) / 8;
        break;
      }
      p_ += 8;
    }
    if (p_ == end_) return false;
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      if (keep) out->append(run, p_);
      ++p_;
      return true;
    }
    if (c < 0x20) return false;
    escaped_ = true;
    if (keep) out->append(run, p_);
    if (end_ - p_ < 2) return false;
    const char e = p_[1];
    p_ += 2;
    char plain = 0;
    switch (e) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u': {
        auto read4 = [this](std::uint32_t& cp) {
          if (end_ - p_ < 4) return false;
          cp = 0;
          for (int i = 0; i < 4; ++i) {
            const int h = hex_value(p_[i]);
            if (h < 0) return false;
            cp = (cp << 4) | static_cast<std::uint32_t>(h);
          }
          p_ += 4;
          return true;
        };
        std::uint32_t cp = 0;
        if (!read4(cp)) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
          p_ += 2;
          std::uint32_t low = 0;
          if (!read4(low) || low < 0xDC00 || low > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return false;
        }
        if (keep) utf8::append(*out, static_cast<char32_t>(cp));  // never a surrogate here
        run = p_;
        continue;
      }
      default:
        return false;
    }
    if (keep) out->push_back(plain);
    run = p_;
  }
}

bool EventJson::scan_number() {
  const char* start = p_;
  bool plain_integer = true;
  if (*p_ == '-') ++p_;
  if (p_ == end_) return false;
  if (*p_ == '0') {
    ++p_;
  } else if (*p_ >= '1' && *p_ <= '9') {
    while (p_ != end_ && is_digit(*p_)) ++p_;
  } else {
    return false;
  }
  if (p_ != end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_ || !is_digit(*p_)) return false;
    while (p_ != end_ && is_digit(*p_)) ++p_;
    plain_integer = false;
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_ || !is_digit(*p_)) return false;
    while (p_ != end_ && is_digit(*p_)) ++p_;
    plain_integer = false;
  }
  const std::string_view token(start, static_cast<std::size_t>(p_ - start));
  // Up to 19 digits an integer fits 64 bits; anything else is read as a
  // double, which must not overflow.
  if (!plain_integer || token.size() > 19) return finite_double(token);
  return true;
}

bool EventJson::read(std::string_view text) {
  if (!template_.empty() && read_as_template(text)) return true;
  if (!read_full(text)) return false;
  keep_template(text);
  return true;
}

bool EventJson::read_as_template(std::string_view text) {
  p_ = text.data();
  end_ = p_ + text.size();
  std::size_t from = 0;  // in the template
  for (const Span& span : template_spans_) {
    const std::size_t same = span.begin - from;
    if (static_cast<std::size_t>(end_ - p_) <= same || std::memcmp(p_, template_.data() + from, same) != 0) {
      return false;
    }
    p_ += same;
    if (*p_ != '"' || !scan_string(true, &values_[span.value].string)) return false;
    from = span.end;
  }
  const std::size_t same = template_.size() - from;
  if (static_cast<std::size_t>(end_ - p_) != same || std::memcmp(p_, template_.data() + from, same) != 0) {
    return false;
  }
  for (std::size_t i = 0; i < values_.size(); ++i) {
    const Shape& shape = template_shapes_[i];
    values_[i].kind = shape.kind;
    values_[i].boolean = shape.boolean;
    values_[i].number = std::string_view(template_).substr(shape.number_offset, shape.number_size);
  }
  return true;
}

void EventJson::keep_template(std::string_view text) {
  // A huge line is not worth keeping: lines that size are rare and few.
  constexpr std::size_t kMaxTemplateBytes = std::size_t{16} * 1024;
  if (text.size() > kMaxTemplateBytes) return;
  template_.assign(text);
  template_spans_.swap(spans_read_);
  template_shapes_.resize(values_.size());
  for (std::size_t i = 0; i < values_.size(); ++i) {
    const Value& v = values_[i];
    Shape& shape = template_shapes_[i];
    shape = Shape{v.kind, v.boolean, 0, 0};
    if (v.kind == Kind::kNumber) {
      shape.number_offset = static_cast<std::size_t>(v.number.data() - text.data());
      shape.number_size = v.number.size();
    }
  }
}

bool EventJson::read_full(std::string_view text) {
  for (auto& v : values_) v.kind = Kind::kAbsent;
  spans_read_.clear();
  stack_.clear();
  p_ = text.data();
  end_ = p_ + text.size();
  if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) {
    p_ += 3;
  } else if (p_ != end_ && static_cast<unsigned char>(*p_) == 0xEF) {
    return fail();
  }

  enum class Expect { kValue, kAfterValue, kKey };
  Expect expect = Expect::kValue;
  int node = 0;  // the node of the value about to be read; -1: nothing kept
  for (;;) {
    while (p_ != end_ && is_ws(*p_)) ++p_;
    if (expect == Expect::kValue) {
      if (p_ == end_) return fail();
      Value* keep = (node >= 0 && nodes_[node].value >= 0) ? &values_[nodes_[node].value] : nullptr;
      const char c = *p_;
      if (c == '{' || c == '[') {
        const bool object = c == '{';
        if (keep != nullptr) keep->kind = object ? Kind::kObject : Kind::kArray;
        ++p_;
        while (p_ != end_ && is_ws(*p_)) ++p_;
        if (p_ != end_ && *p_ == (object ? '}' : ']')) {
          ++p_;
          expect = Expect::kAfterValue;
          continue;
        }
        stack_.push_back(Frame{node, object});
        if (object) {
          expect = Expect::kKey;
        } else {
          node = node >= 0 ? nodes_[node].first_element : -1;
        }
        continue;
      }
      if (c == '"') {
        const auto begin = static_cast<std::size_t>(p_ - text.data());
        if (!scan_string(keep != nullptr, keep != nullptr ? &keep->string : nullptr)) return fail();
        if (keep != nullptr) {
          keep->kind = Kind::kString;
          spans_read_.push_back(
              Span{begin, static_cast<std::size_t>(p_ - text.data()), static_cast<int>(keep - values_.data())});
        }
      } else if (c == '-' || is_digit(c)) {
        const char* start = p_;
        if (!scan_number()) return fail();
        if (keep != nullptr) {
          keep->kind = Kind::kNumber;
          keep->number = std::string_view(start, static_cast<std::size_t>(p_ - start));
        }
      } else {
        std::string_view word;
        Kind kind = Kind::kNull;
        bool boolean = false;
        if (c == 't') {
          word = "true";
          kind = Kind::kBool;
          boolean = true;
        } else if (c == 'f') {
          word = "false";
          kind = Kind::kBool;
        } else if (c == 'n') {
          word = "null";
        } else {
          return fail();
        }
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
          return fail();
        }
        p_ += word.size();
        if (keep != nullptr) {
          keep->kind = kind;
          keep->boolean = boolean;
        }
      }
      expect = Expect::kAfterValue;
      continue;
    }
    if (expect == Expect::kAfterValue) {
      if (stack_.empty()) {
        if (p_ == end_ || *p_ == '\0') return true;
        return fail();
      }
      if (p_ == end_) return fail();
      const Frame frame = stack_.back();
      if (*p_ == ',') {
        ++p_;
        if (frame.object) {
          expect = Expect::kKey;
        } else {
          node = -1;  // only the first element is ever kept
          expect = Expect::kValue;
        }
        continue;
      }
      if (*p_ == (frame.object ? '}' : ']')) {
        ++p_;
        stack_.pop_back();
        continue;
      }
      return fail();
    }
    // A member name, then ':'.
    if (p_ == end_ || *p_ != '"') return fail();
    const int parent = stack_.back().node;
    if (parent >= 0 && !nodes_[parent].members.empty()) {
      const char* start = p_;
      if (!scan_string(false, nullptr)) return fail();
      if (!escaped_) {
        // Most names have no escape: compare them in place.
        node = child_by_key(parent, std::string_view(start + 1, static_cast<std::size_t>(p_ - start - 2)));
      } else {
        p_ = start;
        if (!scan_string(true, &key_)) return fail();
        node = child_by_key(parent, key_);
      }
      if (node >= 0) clear_subtree(node);  // a repeated member replaces the earlier one
    } else {
      if (!scan_string(false, nullptr)) return fail();
      node = -1;
    }
    while (p_ != end_ && is_ws(*p_)) ++p_;
    if (p_ == end_ || *p_ != ':') return fail();
    ++p_;
    expect = Expect::kValue;
  }
}

bool event_json_int64(std::string_view number, std::int64_t& out) {
  if (number.find_first_of(".eE") != std::string_view::npos) return false;
  const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), out);
  return ec == std::errc() && ptr == number.data() + number.size();
}

}  // namespace twk::ai
