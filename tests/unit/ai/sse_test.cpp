#include "ai/sse.h"

#include <gtest/gtest.h>

#include <memory>

#include "unit/ai/stream_transcripts.h"

namespace twk::ai {
namespace {

std::vector<std::string> lines_of(const std::vector<std::string>& pieces, std::optional<std::string>* tail = nullptr) {
  SseLineDecoder d;
  std::vector<std::string> lines;
  for (const auto& p : pieces) d.feed(p, [&](std::string_view l) { lines.emplace_back(l); });
  auto rest = d.finish();
  if (tail != nullptr) *tail = rest;
  return lines;
}

TEST(SseLineDecoder, LineEndsOfEveryKind) {
  using V = std::vector<std::string>;
  EXPECT_EQ(lines_of({"a\nb\r\nc\rd\n\n"}), (V{"a", "b", "c", "d", ""}));
  EXPECT_EQ(lines_of({"a\r", "\nb\r", "", "\n\r", "\r\n"}), (V{"a", "b", "", ""})) << "CR and LF in two pieces";
  EXPECT_EQ(lines_of({"a\r", "b"}), (V{"a"}));
  EXPECT_EQ(lines_of({"\r\r\n\n"}), (V{"", "", ""}));
  std::optional<std::string> tail;
  EXPECT_EQ(lines_of({"x\ny", "z"}, &tail), (V{"x"}));
  EXPECT_EQ(tail, "yz");
  lines_of({"x\n"}, &tail);
  EXPECT_EQ(tail, std::nullopt);
}

TEST(SseLineDecoder, Utf8CutAcrossPiecesAndIllFormedBytes) {
  using V = std::vector<std::string>;
  EXPECT_EQ(lines_of({"\xF0\x9F", "\x98", "\x80!\n"}), (V{"\xF0\x9F\x98\x80!"}));
  EXPECT_EQ(lines_of({"a\xFF"
                      "b\n"}),
            (V{"a\xEF\xBF\xBD"
               "b"}));
  EXPECT_EQ(lines_of({"a\xE2\x82", "b\n"}), (V{"a\xEF\xBF\xBD\xEF\xBF\xBD"
                                               "b"}))
      << "same as unsplit";
  EXPECT_EQ(lines_of({"a\xE2\x82"
                      "b\n"}),
            (V{"a\xEF\xBF\xBD\xEF\xBF\xBD"
               "b"}));
  std::optional<std::string> tail;
  lines_of({"z\xE2\x82"}, &tail);
  EXPECT_EQ(tail, "z\xEF\xBF\xBD\xEF\xBF\xBD") << "a character cut by the end of the body";
}

TEST(SseLineDecoder, ByteOrderMarkOnlyAtTheStart) {
  using V = std::vector<std::string>;
  EXPECT_EQ(lines_of({"\xEF\xBB",
                      "\xBF"
                      "data: 1\n\xEF\xBB\xBF"
                      "x\n"}),
            (V{"data: 1",
               "\xEF\xBB\xBF"
               "x"}));
}

// Everything a reader produced, for comparing splits.
struct Outcome {
  std::vector<std::pair<std::string, std::string>> pieces;  // piece, accumulated
  std::optional<std::string> failure;
  std::optional<std::int32_t> credits;
  std::string result;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << o.pieces.size() << " pieces [";
  for (const auto& p : o.pieces) os << "'" << p.first << "' ";
  os << "] failure=" << o.failure.value_or("-") << " result='" << o.result << "'";
  return os;
}

enum class Format { kService, kOpenAi, kAnthropic, kGemini };

Outcome read(Format format, const std::vector<std::string_view>& pieces) {
  Outcome out;
  PieceFn on_piece = [&](std::string_view p, const std::string& acc) { out.pieces.emplace_back(p, acc); };
  std::unique_ptr<StreamReader> reader;
  ServiceStreamReader* service = nullptr;
  ProviderStreamReader* provider = nullptr;
  if (format == Format::kService) {
    auto r = std::make_unique<ServiceStreamReader>(on_piece);
    service = r.get();
    reader = std::move(r);
  } else {
    const auto f = format == Format::kOpenAi      ? ProviderStreamFormat::kOpenAiCompatible
                   : format == Format::kAnthropic ? ProviderStreamFormat::kAnthropic
                                                  : ProviderStreamFormat::kGemini;
    auto r = std::make_unique<ProviderStreamReader>(f, on_piece);
    provider = r.get();
    reader = std::move(r);
  }
  bool going = true;
  for (auto p : pieces) {
    if (going) going = reader->feed(p);
  }
  if (going) reader->finish();
  out.failure = reader->failure();
  if (service != nullptr) {
    out.credits = service->credits_remaining();
    out.result = service->text();
  } else {
    out.result = provider->result();
  }
  return out;
}

Outcome read_whole(Format f, std::string_view s) { return read(f, {s}); }

using Pieces = std::vector<std::pair<std::string, std::string>>;

TEST(StreamReaders, RecordedTranscriptsGiveTheExpectedPieces) {
  const Outcome service = read_whole(Format::kService, transcripts::kService);
  EXPECT_EQ(service.pieces, (Pieces{{"Hel", "Hel"},
                                    {"lo", "Hello"},
                                    {" ", "Hello "},
                                    {"€😀", "Hello €😀"},
                                    {"", "Hello €😀"},
                                    {" wörld", "Hello €😀 wörld"},
                                    {"!", "Hello €😀 wörld!"}}));
  EXPECT_EQ(service.credits, 41);
  EXPECT_EQ(service.result, "Hello €😀 wörld!");
  EXPECT_FALSE(service.failure);

  const Outcome openai = read_whole(Format::kOpenAi, transcripts::kOpenAi);
  EXPECT_EQ(openai.pieces,
            (Pieces{{"", ""}, {"Hel", "Hel"}, {"lo", "Hello"}, {" ", "Hello "}, {"✓", "Hello ✓"}, {"!", "Hello ✓!"}}));
  EXPECT_EQ(openai.result, "Hello ✓!");

  const Outcome anthropic = read_whole(Format::kAnthropic, transcripts::kAnthropic);
  EXPECT_EQ(anthropic.pieces, (Pieces{{"Hi", "Hi"}, {" there", "Hi there"}}));
  EXPECT_EQ(anthropic.result, "Hi there");

  const Outcome gemini = read_whole(Format::kGemini, transcripts::kGemini);
  EXPECT_EQ(gemini.pieces, (Pieces{{"<think>x</think>Hel", "<think>x</think>Hel"},
                                   {"lo", "<think>x</think>Hello"},
                                   {" ", "<think>x</think>Hello "}}));
  EXPECT_EQ(gemini.result, "Hello") << "reasoning removed and trimmed in the result only";
}

TEST(StreamReaders, EverySplitGivesTheSameEvents) {
  const std::pair<Format, const std::string*> cases[] = {{Format::kService, &transcripts::kService},
                                                         {Format::kOpenAi, &transcripts::kOpenAi},
                                                         {Format::kAnthropic, &transcripts::kAnthropic},
                                                         {Format::kGemini, &transcripts::kGemini}};
  for (const auto& [format, text] : cases) {
    const std::string_view s = *text;
    const Outcome whole = read_whole(format, s);
    ASSERT_FALSE(whole.pieces.empty());
    for (std::size_t i = 0; i <= s.size(); ++i) {
      ASSERT_EQ(read(format, {s.substr(0, i), s.substr(i)}), whole) << "split at " << i;
    }
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < s.size(); ++i) bytes.push_back(s.substr(i, 1));
    EXPECT_EQ(read(format, bytes), whole) << "one byte per piece";
    for (std::size_t i = 0; i + 7 <= s.size(); i += 7) {
      const std::size_t j = (i * 31) % (s.size() - i) + i;
      ASSERT_EQ(read(format, {s.substr(0, i), s.substr(i, j - i), "", s.substr(j)}), whole) << i << "," << j;
    }
  }
}

TEST(StreamReaders, ServiceErrorsAndEndings) {
  Outcome o = read_whole(Format::kService,
                         "data: {\"chunk\":\"a\"}\n\ndata: {\"error\":\"Out of credits\"}\n\n"
                         "data: {\"chunk\":\"never\"}\n\n");
  EXPECT_EQ(o.failure, "Out of credits");
  EXPECT_EQ(o.pieces.size(), 1u) << "shown text is not withdrawn";
  EXPECT_EQ(o.result, "") << "the answer is discarded";

  o = read_whole(Format::kService, "data: {\"chunk\":\"x\",\"error\":\"bad\"}\n\n");
  EXPECT_EQ(o.pieces, (Pieces{{"x", "x"}})) << "the piece first, then the failure";
  EXPECT_EQ(o.failure, "bad");

  o = read_whole(Format::kService, "data: {\"error\":\"\"}\n\n");
  EXPECT_EQ(o.failure, "") << "blank: the caller words it";

  o = read_whole(Format::kService, "event: x\n: comment\n\n");
  EXPECT_TRUE(o.pieces.empty());
  EXPECT_FALSE(o.failure);

  o = read_whole(Format::kService,
                 "data: {\"chunk\":\"a\"}\n\ndata: {\"done\":false,\"creditsRemaining\":3}\n\n"
                 "data: {\"creditsRemaining\":4}\n\ndata: {\"done\":true,\"creditsRemaining\":\"5\"}\n\n"
                 "data: {\"chunk\":\"b\"}\ndata: {\"chunk\":\"c\"}\n\n");
  EXPECT_EQ(o.credits, std::nullopt);
  EXPECT_EQ(o.result, "abc") << "several data lines in one block, each on its own";

  o = read_whole(Format::kService,
                 "data: {\"chunk\":\"a\"}\n\ndata: {\"done\":true,\"creditsRemaining\":8589934597}\n\n"
                 "data: {\"chunk\":\"cut mid-li");
  EXPECT_EQ(o.credits, 5);
  EXPECT_EQ(o.result, "a");
}

TEST(StreamReaders, ErrorObjectsInsideASuccessfulStream) {
  Outcome o =
      read_whole(Format::kAnthropic,
                 "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"type\":"
                 "\"text_delta\",\"text\":\"Hi\"}}\n\nevent: error\ndata: {\"type\":\"error\",\"error\":{\"type\":"
                 "\"overloaded_error\",\"message\":\"Overloaded\"}}\n\n");
  EXPECT_EQ(o.failure, "Overloaded");
  EXPECT_EQ(o.pieces.size(), 1u);

  o = read_whole(Format::kOpenAi,
                 "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"
                 "data: {\"id\":\"x\",\"error\":{\"code\":502,\"message\":\"Upstream error\"},\"choices\":[{\"delta\":"
                 "{\"content\":\"\"},\"finish_reason\":\"error\"}]}\n\n"
                 "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n\n");
  EXPECT_EQ(o.failure, "Upstream error");
  EXPECT_EQ(o.pieces.size(), 1u);

  o = read_whole(Format::kGemini, "data: {\"error\":{\"code\":500,\"status\":\"INTERNAL\"}}\r\n\r\n");
  EXPECT_EQ(o.failure, "");

  o = read_whole(Format::kOpenAi, "data: {\"error\":\"a string is no error object\"}\n");
  EXPECT_FALSE(o.failure);

  o = read_whole(Format::kOpenAi,
                 "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n"
                 "data: {\"error\":{\"message\":\"last line without its end\"}}");
  EXPECT_EQ(o.failure, "last line without its end");
}

TEST(StreamReaders, CompatibleServersReportErrorsInTheirOtherForms) {
  const std::string two_chunks =
      "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"
      "data:{\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n\n";
  struct Row {
    std::string name;
    Format format;
    std::string tail;
    std::optional<std::string> failure;
  };
  const Row rows[] = {
      {"flat error object", Format::kOpenAi,
       "data: {\"object\":\"error\",\"message\":\"model not found\",\"type\":\"NotFoundError\",\"code\":404}\n\n",
       "model not found"},
      {"flat error object, blank message", Format::kOpenAi, "data: {\"object\":\"error\",\"message\":\"\"}\n\n", ""},
      {"error line", Format::kOpenAi,
       "error: {\"code\":500,\"message\":\"out of memory\",\"type\":\"server_error\"}\n\n", "out of memory"},
      {"error line without the space, nested", Format::kOpenAi, "error:{\"error\":{\"message\":\"busy\"}}\n", "busy"},
      {"error line with a JSON string", Format::kOpenAi, "error: \"overloaded\"\n", "overloaded"},
      {"error line of plain text", Format::kOpenAi, "  error: upstream closed  \n", "upstream closed"},
      {"error line, last without its end", Format::kOpenAi, "error: {\"message\":\"cut\"}", "cut"},
      {"an object that is no error", Format::kOpenAi,
       "data: {\"object\":\"chat.completion.chunk\",\"message\":\"m\",\"choices\":[{\"delta\":{\"content\":"
       "\"c\"}}]}\n",
       std::nullopt},
      {"Anthropic has no flat form", Format::kAnthropic, "data: {\"object\":\"error\",\"message\":\"m\"}\n",
       std::nullopt},
      {"Gemini has no error lines", Format::kGemini, "error: {\"message\":\"m\"}\n", std::nullopt},
  };
  for (const auto& row : rows) {
    // A tail without its line end is the last line; otherwise a piece follows.
    const std::string after = row.tail.ends_with('\n') ? "data: {\"choices\":[{\"delta\":{\"content\":\"z\"}}]}\n" : "";
    const Outcome o = read_whole(row.format, two_chunks + row.tail + after);
    EXPECT_EQ(o.failure, row.failure) << row.name;
    if (row.failure && row.format == Format::kOpenAi) {
      EXPECT_EQ(o.pieces.size(), 2u) << row.name << ": nothing read after the error";
    }
  }
}

TEST(StreamReaders, ServiceDataLinesTakeAtMostOneSpace) {
  const Outcome o =
      read_whole(Format::kService,
                 "data:{\"chunk\":\"a\"}\n\ndata: {\"chunk\":\"b\"}\n\ndata:  {\"chunk\":\"c\"}\n\n"
                 "data:\t{\"chunk\":\"d\"}\n\n data: {\"chunk\":\"not data\"}\n\nDATA: {\"chunk\":\"x\"}\n\n");
  EXPECT_EQ(o.result, "abcd") << "the JSON may start with more white space; the field name is exact";
}

TEST(SseLineDecoder, AnOverlongLineIsDroppedAndNeverHeld) {
  using V = std::vector<std::string>;
  const std::string big(kMaxSseLineBytes + 1, 'x');
  const std::string most(kMaxSseLineBytes, 'y');
  EXPECT_EQ(lines_of({"a\n" + big + "\nb\n"}), (V{"a", "b"}));
  EXPECT_EQ(lines_of({"a\n", big.substr(0, 10), big.substr(10, 1000), big.substr(1010), "\r\nb\n"}), (V{"a", "b"}));
  std::optional<std::string> tail;
  EXPECT_EQ(lines_of({"a\n", most.substr(0, 5), most.substr(5) + "\n"}), (V{"a", most})) << "at the limit: kept";
  EXPECT_EQ(lines_of({"a\n", big}, &tail), (V{"a"}));
  EXPECT_EQ(tail, std::nullopt) << "an overlong last line is dropped too";
}

// Large bodies in network-sized pieces: a 100 MB line is dropped without
// being held, and a long run of events (10 MB) reads like a short one.
TEST(StreamReaders, LargeBodies) {
  constexpr std::size_t kHundredMb = std::size_t{100} << 20;
  constexpr std::size_t kPiece = 16384;
  auto feed_all = [](StreamReader& r, std::string_view body) {
    for (std::size_t i = 0; i < body.size(); i += kPiece) {
      if (!r.feed(body.substr(i, kPiece))) return;
    }
    r.finish();
  };
  {
    std::string body = "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\ndata: {\"x\":\"";
    body.append(kHundredMb, 'x');
    body += "\"}\ndata: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n";
    ProviderStreamReader r(ProviderStreamFormat::kOpenAiCompatible, nullptr);
    feed_all(r, body);
    EXPECT_EQ(r.result(), "ab");
    EXPECT_FALSE(r.failure());
  }
  {
    const std::string event = "data: {\"chunk\":\"w\"}\r\n: keep-alive\r\n\r\n";
    std::string body;
    std::size_t events = 0;
    while (body.size() < kHundredMb / 10) {
      body += event;
      ++events;
    }
    std::size_t pieces = 0;
    ServiceStreamReader r([&](std::string_view, const std::string&) { ++pieces; });
    feed_all(r, body);
    EXPECT_EQ(pieces, events);
    EXPECT_EQ(r.text().size(), events);
  }
}

TEST(StreamReaders, ProviderLineRules) {
  Outcome o = read_whole(Format::kOpenAi,
                         "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n"
                         "data: {bad json}\n"
                         "data:{\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n"
                         "\tdata: {\"choices\":[{\"delta\":{\"content\":\"c\"}}]}\t\n"
                         "data: {\"choices\":[{\"delta\":{\"content\":\"cut");
  EXPECT_EQ(o.result, "abc") << "\"data:\" without the space is a data line; a stream ending mid-line: that "
                                "line does not parse";
  o = read_whole(Format::kAnthropic, "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":7}}\n");
  EXPECT_TRUE(o.pieces.empty());
  o = read_whole(Format::kGemini,
                 "data: {\"candidates\":[{\"content\":{\"parts\":[]}}]}\n"
                 "data: {\"promptFeedback\":{\"blockReason\":\"SAFETY\"}}\n");
  EXPECT_TRUE(o.pieces.empty());
  EXPECT_FALSE(o.failure);
}

}  // namespace
}  // namespace twk::ai
