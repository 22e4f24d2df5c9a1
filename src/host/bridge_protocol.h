// The messages between a page and the back end over the bridge's WebSocket.
//
// Page to back end (JSON text frames unless said otherwise):
//   {"kind":"call","id":N,"cmd":"name","args":{...}}     a program command
//   binary frame: 4-byte big-endian header length, the JSON header
//     {"kind":"call","id":N,"cmd":"name"}, then the raw payload bytes
//   {"kind":"listen","id":N,"event":"name"}              answered once live
//   {"kind":"unlisten","id":N,"event":"name"}
//   {"kind":"emit","id":N?,"event":"name","payload":...,"target":"label"?}
//   {"kind":"host","id":N,"op":"window.minimize","args":{...}}
//   {"kind":"page-load","event":"started"|"finished"}
//   {"kind":"page-theme","theme":"dark"|"light"}          the theme it shows
// Back end to page:
//   {"id":N,"ok":value} | {"id":N,"err":"text"}  one reply per call
//   {"id":null,"err":"text"}                     a message without a usable id
//   {"kind":"hello","label":"main","version":"1.7.6","acrylic":false}
//   {"kind":"event","event":"name","payload":...,"source":"label"}
//       source only on events that a page emitted; the bridge sets it
//   {"kind":"page-call","name":"updateNotification","args":[...]}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "core/commands/command_table.h"
#include "host/page_theme.h"

namespace twk::host {

enum class MessageKind { kCall, kListen, kUnlisten, kEmit, kHost, kPageLoad, kPageTheme };

enum class PageLoadEvent { kStarted, kFinished };

struct BridgeMessage {
  MessageKind kind = MessageKind::kCall;
  std::optional<std::uint64_t> id;
  std::string name;                   // command, event or host operation
  core::commands::Payload args;       // call: JSON or bytes; host and emit: JSON
  std::optional<std::string> target;  // emit to one label
  PageLoadEvent page_load = PageLoadEvent::kStarted;
  PageTheme page_theme = kDefaultPageTheme;
};

struct ReadResult {
  std::optional<BridgeMessage> message;
  std::optional<std::uint64_t> id;  // when readable, so a refusal can name it
  std::string error;                // set when message is empty
};

// Limits of what a page may send. The frame itself is limited by the server.
inline constexpr std::size_t kMaxJsonDepth = 64;
inline constexpr std::size_t kMaxNameBytes = 128;
inline constexpr std::size_t kMaxBinaryHeaderBytes = std::size_t{64} * 1024;
inline constexpr std::uint64_t kMaxId = (std::uint64_t{1} << 53) - 1;  // exact in a JS number
// Above the largest text a page has reason to send: a larger message is
// refused before it is parsed, so it costs neither the parse's time nor its
// memory; the refusal names the message's id when the message starts with
// it (the pages write it first, and refuse such a call themselves before
// sending it). The one exception is the recorded audio of
// `kLargeMessageCommand`, which keeps the server's frame limit.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{8} * 1024 * 1024;
inline constexpr std::string_view kLargeMessageCommand = "byok_transcribe";
// A call of that command this large has its audio's bytes read straight out
// of the text (see read_bridge_message); they reach the command as a JSON
// binary value, which its byte-list argument takes as well as an array.
inline constexpr std::size_t kRecordedAudioDirectBytes = std::size_t{64} * 1024;

// `readable_after`: how many bytes after `data` may be read (the server
// leaves room there so the text is read in place).
ReadResult read_bridge_message(std::string_view data, bool binary, std::size_t readable_after = 0);

// Event names: 1 to 128 bytes of letters, digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name);
// Window labels: 1 to 128 bytes of lower-case letters, digits and "-".
bool valid_label(std::string_view name);
// True when no array or object in `text` nests deeper than `limit`.
bool json_depth_within(std::string_view text, std::size_t limit);

// The same text as dump_compact, faster for long strings.
std::string write_compact(const Json& value);
std::string write_compact(const OrderedJson& value);

std::string reply_message(std::uint64_t id, core::commands::Reply reply);
std::string error_message(std::optional<std::uint64_t> id, std::string_view text);
std::string event_message(std::string_view event, const std::string& payload_json,
                          const std::optional<std::string>& source);
std::string page_call_message(std::string_view name, const OrderedJson& args);
std::string hello_message(std::string_view label, std::string_view version, bool acrylic);

}  // namespace twk::host
