#include "ai/sse.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ai/cloud_ai.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace twk::ai {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kDataField = "data:";
constexpr std::string_view kErrorField = "error:";

// Length of the sequence a lead byte starts; 1 for bytes that start none.
std::size_t sequence_length(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 1;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The first CR or LF at or after `p`, or nullptr: one pass for both.
const char* find_line_end(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int hit = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
    if (hit != 0) return p + std::countr_zero(static_cast<unsigned>(hit));
    p += 16;
  }
  for (; p != end; ++p) {
    if (*p == '\n' || *p == '\r') return p;
  }
  return nullptr;
#else
  const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
  const char* stop = lf != nullptr ? lf : end;
  const auto* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(stop - p)));
  return cr != nullptr ? cr : lf;
#endif
}

// The value after a field name: at most one leading space removed.
std::string_view field_value(std::string_view line, std::string_view field) {
  std::string_view rest = line.substr(field.size());
  if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  return rest;
}

// Lines almost never carry white space at their ends: skip the Unicode trim
// when both end bytes are visible ASCII.
std::string_view trim_line(std::string_view line) {
  if (line.empty()) return line;
  const auto first = static_cast<unsigned char>(line.front());
  const auto last = static_cast<unsigned char>(line.back());
  if (first > 0x20 && first < 0x80 && last > 0x20 && last < 0x80) return line;
  return trim(line);
}

}  // namespace

// ------------------------------------------------------------ line decoder

void SseLineDecoder::feed_impl(std::string_view bytes, LineRef on_line) {
  if (!utf8_tail_.empty()) {
    const std::size_t need = sequence_length(static_cast<unsigned char>(utf8_tail_[0]));
    std::size_t i = 0;
    while (utf8_tail_.size() < need && i < bytes.size() && is_continuation(static_cast<unsigned char>(bytes[i]))) {
      utf8_tail_.push_back(bytes[i++]);
    }
    if (utf8_tail_.size() < need && i == bytes.size()) return;  // still cut
    bytes.remove_prefix(i);
    if (utf8::valid(utf8_tail_)) {
      decoded_.assign(utf8_tail_);
    } else {
      decoded_ = utf8::sanitize(utf8_tail_);
    }
    utf8_tail_.clear();
    take_text(decoded_, on_line);
  }
  // A cut character at the end: its lead byte is among the last three bytes.
  std::size_t keep = 0;
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto b = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if (is_continuation(b)) continue;
    if (sequence_length(b) > back) keep = back;
    break;
  }
  const std::string_view body = bytes.substr(0, bytes.size() - keep);
  utf8_tail_.assign(bytes.substr(bytes.size() - keep));
  if (utf8::valid(body)) {
    take_text(body, on_line);  // the common case: no copy
  } else {
    decoded_ = utf8::sanitize(body);
    take_text(decoded_, on_line);
  }
}

void SseLineDecoder::end_line(std::string_view piece, LineRef on_line) {
  if (has_partial_) {
    if (!overlong_ && partial_.size() + piece.size() <= kMaxSseLineBytes) {
      partial_.append(piece);
      on_line(partial_);
    }
    partial_.clear();
    has_partial_ = false;
    overlong_ = false;
  } else if (piece.size() <= kMaxSseLineBytes) {
    on_line(piece);
  }
}

void SseLineDecoder::take_text(std::string_view text, LineRef on_line) {
  if (text.empty()) return;
  if (at_start_) {
    // The mark arrives whole: the decoder never splits a character.
    if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    at_start_ = false;
  }
  if (skip_lf_ && !text.empty()) {
    skip_lf_ = false;
    if (text.front() == '\n') text.remove_prefix(1);
  }
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    const char* eol = find_line_end(p, end);
    if (eol == nullptr) break;
    end_line(std::string_view(p, static_cast<std::size_t>(eol - p)), on_line);
    p = eol + 1;
    if (*eol == '\r') {
      if (p != end) {
        if (*p == '\n') ++p;
      } else {
        skip_lf_ = true;  // a LF at the start of the next piece belongs to this CR
      }
    }
  }
  if (p != end) {
    const std::string_view rest(p, static_cast<std::size_t>(end - p));
    has_partial_ = true;
    if (!overlong_) {
      if (partial_.size() + rest.size() > kMaxSseLineBytes) {
        overlong_ = true;
        std::string().swap(partial_);  // give the memory back now
      } else {
        partial_.append(rest);
      }
    }
  }
}

std::optional<std::string> SseLineDecoder::finish() {
  if (!utf8_tail_.empty()) {
    const std::string rest = utf8::sanitize(utf8_tail_);
    utf8_tail_.clear();
    auto ignore = [](std::string_view) {};
    take_text(rest, LineRef(ignore));
  }
  if (!has_partial_) return std::nullopt;
  has_partial_ = false;
  if (overlong_) {
    overlong_ = false;
    return std::nullopt;
  }
  return std::exchange(partial_, std::string());
}

// ------------------------------------------------------------ own service

namespace {
enum ServicePath : std::size_t { kChunk, kDone, kCredits, kServiceError };
}  // namespace

ServiceStreamReader::ServiceStreamReader(PieceFn on_piece)
    : on_piece_(std::move(on_piece)), json_({{"chunk"}, {"done"}, {"creditsRemaining"}, {"error"}}) {}

bool ServiceStreamReader::feed(std::string_view bytes) {
  if (failure_) return false;
  decoder_.feed(bytes, [this](std::string_view line) {
    if (failure_) return;
    if (line.empty()) {
      handle_block();
    } else {
      handle_line(line);
    }
  });
  return !failure_;
}

void ServiceStreamReader::handle_line(std::string_view line) {
  // Lines are not trimmed: spaces before "data:" make no data line.
  if (!line.starts_with(kDataField)) return;
  if (!json_.read(field_value(line, kDataField))) return;
  auto add_text = [this](Effect::Kind kind, const std::string& text) {
    effects_.push_back(Effect{kind, effect_text_.size(), text.size(), 0});
    effect_text_.append(text);
  };
  if (json_.at(kChunk).is_string()) add_text(Effect::Kind::kChunk, json_.at(kChunk).string);
  const auto& done = json_.at(kDone);
  if (done.kind == EventJson::Kind::kBool && done.boolean && json_.at(kCredits).kind == EventJson::Kind::kNumber) {
    std::int64_t credits = 0;
    if (event_json_int64(json_.at(kCredits).number, credits)) {
      const auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(credits) & 0xFFFFFFFFu);
      effects_.push_back(Effect{Effect::Kind::kCredits, 0, 0, static_cast<std::int32_t>(low)});
    }
  }
  if (json_.at(kServiceError).is_string()) add_text(Effect::Kind::kError, json_.at(kServiceError).string);
}

void ServiceStreamReader::handle_block() {
  for (const Effect& e : effects_) {
    const std::string_view text(effect_text_.data() + e.offset, e.length);
    if (e.kind == Effect::Kind::kChunk) {
      text_.append(text);
      if (on_piece_) on_piece_(text, text_);
    } else if (e.kind == Effect::Kind::kCredits) {
      credits_ = e.credits;
    } else {
      failure_ = std::string(text);
      text_.clear();
      break;
    }
  }
  effects_.clear();
  effect_text_.clear();
}

void ServiceStreamReader::finish() {
  // A last block without its blank line is dropped, like its unfinished line.
  (void)decoder_.finish();
  effects_.clear();
  effect_text_.clear();
}

// ------------------------------------------------------------ providers

namespace {
// Paths of each format, numbered as listed.
enum OpenAiPath : std::size_t { kOaError, kOaErrorMessage, kOaObject, kOaMessage, kOaContent, kOaRoot };
enum AnthropicPath : std::size_t { kAnType, kAnErrorMessage, kAnText };
enum GeminiPath : std::size_t { kGeError, kGeErrorMessage, kGeText };

EventJson paths_of(ProviderStreamFormat format) {
  using S = std::size_t;
  switch (format) {
    case ProviderStreamFormat::kAnthropic:
      return EventJson({{"type"}, {"error", "message"}, {"delta", "text"}});
    case ProviderStreamFormat::kGemini:
      return EventJson({{"error"}, {"error", "message"}, {"candidates", S{0}, "content", "parts", S{0}, "text"}});
    case ProviderStreamFormat::kOpenAiCompatible:
      break;
  }
  return EventJson(
      {{"error"}, {"error", "message"}, {"object"}, {"message"}, {"choices", S{0}, "delta", "content"}, {}});
}
}  // namespace

ProviderStreamReader::ProviderStreamReader(ProviderStreamFormat format, PieceFn on_piece)
    : format_(format), on_piece_(std::move(on_piece)), json_(paths_of(format)) {}

bool ProviderStreamReader::feed(std::string_view bytes) {
  if (failure_) return false;
  decoder_.feed(bytes, [this](std::string_view line) {
    if (!failure_) handle_line(line);
  });
  return !failure_;
}

void ProviderStreamReader::finish() {
  auto rest = decoder_.finish();
  if (rest && !failure_) handle_line(*rest);
}

void ProviderStreamReader::handle_error_line(std::string_view rest) {
  // "error: {...}" of older local servers: the object's message, however it
  // is nested; any other text as it is. A blank one is worded by the caller.
  if (json_.read(rest)) {
    for (std::size_t path : {kOaMessage, kOaErrorMessage, kOaError, kOaRoot}) {
      if (json_.at(path).is_string()) {
        failure_ = json_.at(path).string;
        return;
      }
    }
    failure_ = "";
    return;
  }
  failure_ = std::string(trim(rest));
}

void ProviderStreamReader::handle_line(std::string_view raw) {
  const std::string_view line = trim_line(raw);
  if (format_ == ProviderStreamFormat::kOpenAiCompatible && line.starts_with(kErrorField)) {
    handle_error_line(field_value(line, kErrorField));
    return;
  }
  // "data: [DONE]" is not JSON: it is skipped like any line that does not parse.
  if (!line.starts_with(kDataField)) return;
  if (!json_.read(field_value(line, kDataField))) return;

  // An error inside a 200 stream ends the call; a blank message is worded
  // by the caller, who knows the status.
  const std::string* piece = nullptr;
  switch (format_) {
    case ProviderStreamFormat::kOpenAiCompatible: {
      const bool object_error = json_.at(kOaError).kind == EventJson::Kind::kObject;
      const bool flat_error = json_.at(kOaObject).is_string() && json_.at(kOaObject).string == "error";
      if (object_error || flat_error) {
        const auto& message = json_.at(object_error ? kOaErrorMessage : kOaMessage);
        failure_ = message.is_string() ? message.string : std::string();
        return;
      }
      if (json_.at(kOaContent).is_string()) piece = &json_.at(kOaContent).string;
      break;
    }
    case ProviderStreamFormat::kAnthropic: {
      const auto& type = json_.at(kAnType);
      if (type.is_string() && type.string == "error") {
        const auto& message = json_.at(kAnErrorMessage);
        failure_ = message.is_string() ? message.string : std::string();
        return;
      }
      if (type.is_string() && type.string == "content_block_delta" && json_.at(kAnText).is_string()) {
        piece = &json_.at(kAnText).string;
      }
      break;
    }
    case ProviderStreamFormat::kGemini:
      if (json_.at(kGeError).kind == EventJson::Kind::kObject) {
        const auto& message = json_.at(kGeErrorMessage);
        failure_ = message.is_string() ? message.string : std::string();
        return;
      }
      if (json_.at(kGeText).is_string()) piece = &json_.at(kGeText).string;
      break;
  }
  if (piece != nullptr) {
    text_ += *piece;
    if (on_piece_) on_piece_(*piece, text_);
  }
}

std::string ProviderStreamReader::result() const {
  if (format_ == ProviderStreamFormat::kGemini) return strip_reasoning_blocks(text_);
  return text_;
}

}  // namespace twk::ai
