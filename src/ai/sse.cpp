#include "ai/sse.h"

#include "ai/cloud_ai.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace twk::ai {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kDataPrefix = "data: ";

// Length of the sequence a lead byte starts; 1 for bytes that start none.
std::size_t sequence_length(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 1;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

void append_text(std::string_view bytes, std::string& out) {
  if (utf8::valid(bytes)) {
    out.append(bytes);
  } else {
    out += utf8::sanitize(bytes);
  }
}

// Appends the text of `bytes` to `out`, holding back the bytes of a character
// cut at the end in `tail` until the next piece completes it.
void decode_utf8(std::string_view bytes, std::string& tail, std::string& out) {
  if (!tail.empty()) {
    const std::size_t need = sequence_length(static_cast<unsigned char>(tail[0]));
    std::size_t i = 0;
    while (tail.size() < need && i < bytes.size() && is_continuation(static_cast<unsigned char>(bytes[i]))) {
      tail.push_back(bytes[i++]);
    }
    if (tail.size() < need && i == bytes.size()) return;  // still cut
    append_text(tail, out);
    tail.clear();
    bytes.remove_prefix(i);
  }
  // A cut character at the end: its lead byte is among the last three bytes.
  std::size_t keep = 0;
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto b = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if (is_continuation(b)) continue;
    if (sequence_length(b) > back) keep = back;
    break;
  }
  append_text(bytes.substr(0, bytes.size() - keep), out);
  tail.assign(bytes.substr(bytes.size() - keep));
}

std::optional<Json> parse_data(std::string_view text) { return parse_json(text); }

const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

const Json* first_element(const Json* arr) {
  if (arr == nullptr || !arr->is_array() || arr->empty()) return nullptr;
  return &(*arr)[0];
}

std::optional<std::string> string_of(const Json* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace

// ------------------------------------------------------------ line decoder

void SseLineDecoder::feed(std::string_view bytes, const LineFn& on_line) {
  decoded_.clear();
  decode_utf8(bytes, utf8_tail_, decoded_);
  take_text(decoded_, on_line);
}

void SseLineDecoder::take_text(std::string_view text, const LineFn& on_line) {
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
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) break;
    const std::string_view piece = text.substr(start, end - start);
    if (has_partial_) {
      partial_.append(piece);
      on_line(partial_);
      partial_.clear();
      has_partial_ = false;
    } else {
      on_line(piece);
    }
    start = end + 1;
    if (text[end] == '\r') {
      if (start < text.size()) {
        if (text[start] == '\n') ++start;
      } else {
        skip_lf_ = true;  // a LF at the start of the next piece belongs to this CR
      }
    }
  }
  if (start < text.size()) {
    partial_.append(text.substr(start));
    has_partial_ = true;
  }
}

std::optional<std::string> SseLineDecoder::finish() {
  if (!utf8_tail_.empty()) {
    const std::string rest = utf8::sanitize(utf8_tail_);
    utf8_tail_.clear();
    take_text(rest, [](std::string_view) {});
  }
  if (!has_partial_) return std::nullopt;
  has_partial_ = false;
  return std::exchange(partial_, std::string());
}

// ------------------------------------------------------------ own service

bool ServiceStreamReader::feed(std::string_view bytes) {
  if (failure_) return false;
  decoder_.feed(bytes, [this](std::string_view line) {
    if (failure_) return;
    if (line.empty()) {
      handle_block();
    } else {
      block_.append(line);
      block_.push_back('\n');
    }
  });
  return !failure_;
}

void ServiceStreamReader::handle_block() {
  std::string_view rest = block_;
  while (!rest.empty() && !failure_) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    // Lines are not trimmed: "data:" without the space, or with spaces
    // before it, is no data line.
    if (line.starts_with(kDataPrefix)) handle_data(line.substr(kDataPrefix.size()));
  }
  block_.clear();
}

void ServiceStreamReader::handle_data(std::string_view json_text) {
  const auto value = parse_data(json_text);
  if (!value || !value->is_object()) return;
  if (auto chunk = string_of(member(*value, "chunk"))) {
    text_ += *chunk;
    if (on_piece_) on_piece_(*chunk, text_);
  }
  if (const Json* done = member(*value, "done"); done != nullptr && done->is_boolean() && done->get<bool>()) {
    if (const Json* credits = member(*value, "creditsRemaining")) {
      if (auto c = read_credit_balance(*credits)) credits_ = c;
    }
  }
  if (auto error = string_of(member(*value, "error"))) {
    failure_ = std::move(*error);
    text_.clear();
  }
}

void ServiceStreamReader::finish() {
  // A last block without its blank line is dropped, like its unfinished line.
  (void)decoder_.finish();
  block_.clear();
}

// ------------------------------------------------------------ providers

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

void ProviderStreamReader::handle_line(std::string_view raw) {
  const std::string_view line = trim(raw);
  if (format_ == ProviderStreamFormat::kOpenAiCompatible && line == "data: [DONE]") return;
  if (!line.starts_with(kDataPrefix)) return;
  const auto value = parse_data(line.substr(kDataPrefix.size()));
  if (!value) return;

  // An error inside a 200 stream ends the call; a blank message is worded
  // by the caller, who knows the status.
  const Json* error = member(*value, "error");
  const bool anthropic_error = format_ == ProviderStreamFormat::kAnthropic &&
                               string_of(member(*value, "type")) == std::optional<std::string>("error");
  const bool object_error = format_ != ProviderStreamFormat::kAnthropic && error != nullptr && error->is_object();
  if (anthropic_error || object_error) {
    failure_ = string_of(error != nullptr ? member(*error, "message") : nullptr).value_or("");
    return;
  }

  std::optional<std::string> piece;
  switch (format_) {
    case ProviderStreamFormat::kOpenAiCompatible:
      if (const Json* choice = first_element(member(*value, "choices"))) {
        if (const Json* delta = member(*choice, "delta")) piece = string_of(member(*delta, "content"));
      }
      break;
    case ProviderStreamFormat::kAnthropic:
      if (string_of(member(*value, "type")) == std::optional<std::string>("content_block_delta")) {
        if (const Json* delta = member(*value, "delta")) piece = string_of(member(*delta, "text"));
      }
      break;
    case ProviderStreamFormat::kGemini:
      if (const Json* cand = first_element(member(*value, "candidates"))) {
        if (const Json* content = member(*cand, "content")) {
          if (const Json* part = first_element(member(*content, "parts"))) piece = string_of(member(*part, "text"));
        }
      }
      break;
  }
  if (piece) {
    text_ += *piece;
    if (on_piece_) on_piece_(*piece, text_);
  }
}

std::string ProviderStreamReader::result() const {
  if (format_ == ProviderStreamFormat::kGemini) return strip_reasoning_blocks(text_);
  return text_;
}

}  // namespace twk::ai
