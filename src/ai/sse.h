// Server-sent events as they arrive: a line decoder that takes the body in
// whatever pieces the network hands over, and the readers of the four stream
// formats built on it (the own service's and the three provider formats).
//
// Pieces may split anywhere: inside a line, inside "data: ", inside a UTF-8
// character, between CR and LF. Line ends may be LF, CRLF or a lone CR. The
// decoder copies each byte a fixed number of times, whatever the length of
// the stream: nothing re-scans or re-copies what came before.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ai/providers.h"

namespace twk::ai {

class SseLineDecoder {
 public:
  using LineFn = std::function<void(std::string_view line)>;

  // Calls `on_line` for every complete line (without its line end); an empty
  // line ends an event block. Ill-formed UTF-8 becomes U+FFFD; a byte-order
  // mark at the very start is dropped.
  void feed(std::string_view bytes, const LineFn& on_line);
  // The end of the body: the text after the last line end (a cut character
  // becomes U+FFFD), or nullopt when the body ended with a line end.
  std::optional<std::string> finish();

 private:
  void take_text(std::string_view text, const LineFn& on_line);

  std::string utf8_tail_;  // bytes of a character cut at the end of a piece
  std::string decoded_;    // scratch: the current piece as text
  std::string partial_;    // the unfinished line
  bool has_partial_ = false;
  bool skip_lf_ = false;  // the last piece ended in CR
  bool at_start_ = true;
};

// A piece of the answer and everything received so far, this piece included.
using PieceFn = std::function<void(std::string_view piece, const std::string& accumulated)>;

// Common shape of the readers: feed the body, then finish. A failed reader
// takes no more input.
class StreamReader {
 public:
  virtual ~StreamReader() = default;
  // False once the stream has failed: stop reading.
  virtual bool feed(std::string_view bytes) = 0;
  virtual void finish() = 0;
  const std::optional<std::string>& failure() const { return failure_; }
  // Every piece in order (what the window was shown).
  const std::string& text() const { return text_; }

 protected:
  std::optional<std::string> failure_;
  std::string text_;
};

// The own service: blocks end with a blank line; a data line is "data: " and
// one JSON object ({"chunk"}, {"done":true,"creditsRemaining":N}, {"error"}).
// A last block without its blank line is dropped.
class ServiceStreamReader final : public StreamReader {
 public:
  explicit ServiceStreamReader(PieceFn on_piece) : on_piece_(std::move(on_piece)) {}
  bool feed(std::string_view bytes) override;
  void finish() override;
  const std::optional<std::int32_t>& credits_remaining() const { return credits_; }

 private:
  void handle_block();
  void handle_data(std::string_view json_text);

  PieceFn on_piece_;
  SseLineDecoder decoder_;
  std::string block_;  // lines of the open block, each followed by '\n'
  std::optional<std::int32_t> credits_;
};

enum class ProviderStreamFormat { kOpenAiCompatible, kAnthropic, kGemini };

// The provider streams: every line is trimmed; "data: " and one JSON value.
// A data line that is an error object fails the stream with its message. The
// last line counts also without its line end.
class ProviderStreamReader final : public StreamReader {
 public:
  ProviderStreamReader(ProviderStreamFormat format, PieceFn on_piece)
      : format_(format), on_piece_(std::move(on_piece)) {}
  bool feed(std::string_view bytes) override;
  void finish() override;
  // The answer to return: the Gemini one without reasoning blocks and
  // trimmed, the others as received.
  std::string result() const;

 private:
  void handle_line(std::string_view line);

  ProviderStreamFormat format_;
  PieceFn on_piece_;
  SseLineDecoder decoder_;
};

}  // namespace twk::ai
