// The diagnostic log: one plain-text file per user, written by every
// subsystem through write_log_line. Lines are "YYYY-MM-DD HH:MM:SSZ message";
// control characters in messages are escaped so one call is one line. The
// file rotates to tarnwick.prev.log beyond 512 KiB. It is opened without
// following a link and without blocking; anything but a regular file found
// there (a link, a FIFO) is kept aside as tarnwick.log.bad and a fresh log
// begins with a "[log]" line saying so. Logging never fails its caller and
// never takes the AppState lock.
//
// Never log a key, a token, a request header or body, a URL with its query,
// or text the user typed or captured: log lengths and kinds instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/clock.h"
#include "platform/opener.h"
#include "platform/process.h"

namespace twk::core {

inline constexpr std::uint64_t kLogRotateBytes = 524288;  // 512 KiB; exactly this size is still appended to
inline constexpr std::size_t kDiagNoteChars = 300;
inline constexpr std::size_t kDiagnosticsTailLines = 200;

// The clock whose wall time stamps the lines (the real one unless set).
void set_log_clock(const platform::Clock* clock);

void write_log_line(std::string_view message);

// "=== session start === app={version} os={os} arch={arch} webview2={...} pid={pid} exe={exe}"
void log_session_start(std::string_view version, const platform::ProcessInfo& process);
// "[window] {label} frontend booted", once per label and process.
void log_frontend_booted(std::string_view label);

void log_capture(std::string_view method, std::size_t chars);
void log_ai_request(std::string_view provider, std::string_view model, std::string_view mode, std::size_t in_chars);
void log_ai_response(std::string_view provider, std::uint64_t ms, std::string_view status, std::size_t out_chars);
void log_deliver(std::string_view method, std::size_t chars);

// Bodies of the log commands.
void diag_note(std::string_view line);
Result<std::string> read_diagnostics_log();
Status open_diagnostics_log(platform::Opener& opener);

// "2025-03-04 07:05:09Z" for a wall time in ms; times before 1970 give
// 1970-01-01 00:00:00Z. Writes 20 bytes, no allocation (the crash path uses it).
void format_log_timestamp(std::int64_t wall_ms, char out[20]);
std::string log_timestamp(std::int64_t wall_ms);

// --- crash filter ---
// The crash line for an exception code and address:
// "[crash] code=0x{8 hex} ({description}) address=0x{hex} - process is terminating".
std::string crash_line(std::uint32_t code, std::uintptr_t address);
// Installs the fatal-signal filter that writes the crash line, then writes
// "[crash] handler installed".
void install_crash_filter();
// What the filter does inside the signal handler: never waits for the log
// lock (a bounded try, then a direct write) and never allocates.
void write_crash_line(std::uint32_t code, std::uintptr_t address) noexcept;

// Tests: closes the open file so the next line opens the current data folder.
void reset_log_for_tests();
// Tests: the lock every line is written under.
std::mutex& log_mutex_for_tests();

}  // namespace twk::core
