// Recorded stream bodies of the four formats, with the awkward parts real
// servers send: comments and field lines, CRLF and lone CR framing, a byte-
// order mark, multi-byte characters, chunks after the end marker, a last
// block or line without its line end. Shared by the decoder tests, the peer
// tests and the benchmark.
#pragma once

#include <string>

namespace twk::ai::transcripts {

// The own service. Expected pieces: "Hel", "lo" (no space after "data:"), " ",
// "€😀", "" (empty chunk), " wörld", "!" (after done); credits 41; the last
// block (no blank line) is dropped.
inline const std::string kService =
    ": keep-alive comment\n"
    "event: message\n"
    "id: 1\n"
    "data: {\"chunk\":\"Hel\"}\n"
    "\n"
    "data:{\"chunk\":\"lo\"}\n"
    "  data: {\"chunk\":\"leading spaces: ignored\"}\n"
    "data: {not json}\n"
    "data: {\"chunk\":\" \"}\n"
    "data: {\"chunk\":\"\xE2\x82\xAC\xF0\x9F\x98\x80\"}\r\n"
    "\r\n"
    "data: {\"chunk\":\"\"}\r"
    "\r"
    "data: {\"error\":{\"message\":\"not a string: ignored\"}}\n"
    "data: {\"chunk\":\" w\xC3\xB6rld\"}\n\n"
    "data: {\"done\":true,\"creditsRemaining\":41}\n\n"
    "data: {\"done\":true,\"creditsRemaining\":5.0}\n\n"
    "data: {\"chunk\":\"!\"}\n\n"
    "data: {\"chunk\":\"dropped: no blank line\"}\n";

// OpenAI-compatible (OpenRouter's keep-alive comments, a BOM, [DONE] with a
// line after it). Expected pieces: "", "Hel", "lo", " " (no space after
// "data:"), "✓", "!".
inline const std::string kOpenAi =
    "\xEF\xBB\xBF: OPENROUTER PROCESSING\n\n"
    "data: "
    "{\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\","
    "\"content\":\"\"},\"finish_reason\":null}]}\n\n"
    "data: "
    "{\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hel\"},"
    "\"finish_reason\":null}]}\n\n"
    ": OPENROUTER PROCESSING\n\n"
    "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":null},\"finish_reason\":null}]}\n\n"
    "   data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"lo\"}}]}   \n\n"
    "data:{\"choices\":[{\"delta\":{\"content\":\" \"}}]}\n\n"
    "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"\xE2\x9C\x93\"}}]}\r\n\r\n"
    "data: {\"id\":\"c1\",\"choices\":[],\"usage\":{\"prompt_tokens\":5}}\n\n"
    "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
    "data: [DONE]\n\n"
    "data: {\"choices\":[{\"delta\":{\"content\":\"!\"}}]}";

// Anthropic. Expected pieces: "Hi", " there".
inline const std::string kAnthropic =
    "event: message_start\n"
    "data: {\"type\":\"message_start\",\"message\":{\"id\":\"m1\",\"role\":\"assistant\",\"content\":[]}}\n\n"
    "event: content_block_start\n"
    "data: "
    "{\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"thinking\",\"thinking\":\"\"}}\n\n"
    "event: content_block_delta\n"
    "data: "
    "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"thinking_delta\",\"thinking\":\"hmm\"}}\n\n"
    "event: content_block_delta\n"
    "data: "
    "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"signature_delta\",\"signature\":\"x\"}}\n\n"
    "event: ping\n"
    "data: {\"type\": \"ping\"}\n\n"
    "event: content_block_delta\n"
    "data: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"text_delta\",\"text\":\"Hi\"}}\n\n"
    "event: content_block_delta\n"
    "data: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"text_delta\",\"text\":\" there\"}}\n\n"
    "event: content_block_stop\n"
    "data: {\"type\":\"content_block_stop\",\"index\":1}\n\n"
    "event: message_delta\n"
    "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":5}}\n\n"
    "event: message_stop\n"
    "data: {\"type\":\"message_stop\"}\n\n";

// Gemini (CRLF framing, spaces inside the JSON, no end marker). Expected
// pieces: "<think>x</think>Hel", "lo", " " ; result "Hello".
inline const std::string kGemini =
    "data: {\"candidates\": [{\"content\": {\"parts\": [{\"text\": \"<think>x</think>Hel\"}],\"role\": "
    "\"model\"},\"index\": 0}],\"usageMetadata\": {\"promptTokenCount\": 5}}\r\n\r\n"
    "data: {\"candidates\": [{\"content\": {\"parts\": [{\"text\": \"lo\"},{\"text\": \"!\"}],\"role\": "
    "\"model\"},\"index\": 0}]}\r\n\r\n"
    "data: {\"candidates\": []}\r\n\r\n"
    "data: {\"candidates\": [{\"content\": {\"role\": \"model\"},\"finishReason\": \"STOP\",\"index\": 0}]}\r\n\r\n"
    "data: {\"candidates\": [{\"content\": {\"parts\": [{\"text\": \" \"}]},\"finishReason\": \"STOP\",\"index\": "
    "0}]}\r\n\r\n";

}  // namespace twk::ai::transcripts
