// Server-sent events as they arrive: a line decoder that takes the body in
// whatever pieces the network hands over, and the readers of the four stream
// formats built on it (the own service's and the three provider formats).
//
// Pieces may split anywhere: inside a line, inside "data: ", inside a UTF-8
// character, between CR and LF. Line ends may be LF, CRLF or a lone CR. The
// decoder copies each byte a fixed number of times, whatever the length of
// the stream: nothing re-scans or re-copies what came before. The data lines
// are read by EventJson (one pass, no tree), as strictly as the general
// parser reads them.
//
// A line longer than kMaxSseLineBytes is dropped as a whole (like a line
// that does not parse) and never held in memory, so a body without line ends
// cannot grow a buffer without bound.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/event_json.h"
#include "ai/providers.h"

namespace twk::ai {

inline constexpr std::size_t kMaxSseLineBytes = std::size_t{4} << 20;  // 4 MiB

class SseLineDecoder {
 public:
  using LineFn = std::function<void(std::string_view line)>;

  // Calls `on_line` for every complete line (without its line end); an empty
  // line ends an event block. Ill-formed UTF-8 becomes U+FFFD; a byte-order
  // mark at the very start is dropped. A line over kMaxSseLineBytes is not
  // passed on.
  template <class F>
  void feed(std::string_view bytes, F&& on_line) {
    feed_impl(bytes, LineRef(on_line));
  }
  // The end of the body: the text after the last line end (a cut character
  // becomes U+FFFD), or nullopt when the body ended with a line end (or the
  // last line was too long).
  std::optional<std::string> finish();

 private:
  // A non-owning reference to the caller's line handler (no allocation per piece).
  class LineRef {
   public:
    template <class F>
    explicit LineRef(F& f)
        : obj_(const_cast<void*>(static_cast<const void*>(&f))),
          call_([](void* o, std::string_view l) { (*static_cast<F*>(o))(l); }) {}
    void operator()(std::string_view line) const { call_(obj_, line); }

   private:
    void* obj_;
    void (*call_)(void*, std::string_view);
  };

  void feed_impl(std::string_view bytes, LineRef on_line);
  void take_text(std::string_view text, LineRef on_line);
  void end_line(std::string_view piece, LineRef on_line);

  std::string utf8_tail_;  // bytes of a character cut at the end of a piece
  std::string decoded_;    // scratch: the current piece as text, when it needed repair
  std::string partial_;    // the unfinished line
  bool has_partial_ = false;
  bool overlong_ = false;  // the unfinished line is over the limit: dropped
  bool skip_lf_ = false;   // the last piece ended in CR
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

// The own service: blocks end with a blank line; a data line is "data:",
// at most one space, and one JSON object ({"chunk"},
// {"done":true,"creditsRemaining":N}, {"error"}). A last block without its
// blank line is dropped.
class ServiceStreamReader final : public StreamReader {
 public:
  explicit ServiceStreamReader(PieceFn on_piece);
  bool feed(std::string_view bytes) override;
  void finish() override;
  const std::optional<std::int32_t>& credits_remaining() const { return credits_; }

 private:
  // What a data line of the open block does once the block is complete.
  struct Effect {
    enum class Kind : std::uint8_t { kChunk, kCredits, kError } kind;
    std::size_t offset = 0;  // text in effect_text_
    std::size_t length = 0;
    std::int32_t credits = 0;
  };
  void handle_line(std::string_view line);
  void handle_block();

  PieceFn on_piece_;
  SseLineDecoder decoder_;
  EventJson json_;
  // Data lines are read as they arrive; their effects wait for the blank line.
  std::vector<Effect> effects_;
  std::string effect_text_;
  std::optional<std::int32_t> credits_;
};

enum class ProviderStreamFormat { kOpenAiCompatible, kAnthropic, kGemini };

// The provider streams: every line is trimmed; "data:", at most one space,
// and one JSON value. A data line that is an error object fails the stream
// with its message; so does, from an OpenAI-compatible server, a flat error
// object ("object":"error") and an "error:" line. The last line counts also
// without its line end.
class ProviderStreamReader final : public StreamReader {
 public:
  ProviderStreamReader(ProviderStreamFormat format, PieceFn on_piece);
  bool feed(std::string_view bytes) override;
  void finish() override;
  // The answer to return: the Gemini one without reasoning blocks and
  // trimmed, the others as received.
  std::string result() const;

 private:
  void handle_line(std::string_view line);
  void handle_error_line(std::string_view rest);

  ProviderStreamFormat format_;
  PieceFn on_piece_;
  SseLineDecoder decoder_;
  EventJson json_;
};

}  // namespace twk::ai
