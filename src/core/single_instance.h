// One instance per user and data folder, and the sign-in links that a second
// launch hands over.
//
// The first instance holds an advisory lock on "instance.lock" in its data
// folder (resolved, links followed, so every launch on that folder meets the
// same lock whatever its runtime folder) for its whole life, and listens on
// a Unix-domain socket: in $XDG_RUNTIME_DIR when that is a folder of this
// user closed to others, else in the data folder. It writes the socket's
// path into the lock file, where a second launch reads it. The socket is
// owner-only (0600) and both ends check the other's user with SO_PEERCRED.
// A lock or socket path taken by anything else (a folder, a link, another
// user's file) is refused, never worked around.
//
// A second launch finds the lock taken, connects, sends its argument list and
// working folder and waits for the running instance to have read them; only
// then, and only within its time limit, does it confirm, and the running
// instance acts on a hand-over only once confirmed. So a launch that gave up
// (and said so) is never acted on later by an instance that was merely slow.
// It ends with exit code 0. A socket left by a crashed instance is replaced:
// its lock went with the process. The socket is removed at quit.
//
// The running instance acts on the hand-over on its event loop: it opens the
// launcher, and when the first argument is a sign-in link of the product's
// scheme it stores the link's token (only a sound token, and only while
// nobody is signed in or a device sign-in of this process is polling).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "core/events.h"
#include "core/link_service.h"
#include "core/state/app_state.h"

namespace twk::core {

// What a second launch hands over: its arguments (the program first) and its
// working folder.
struct LaunchRequest {
  std::vector<std::string> args;
  std::string cwd;
  bool operator==(const LaunchRequest&) const = default;
};

// The largest hand-over a running instance reads; a larger one is refused.
inline constexpr std::size_t kMaxLaunchBytes = std::size_t{16} * 1024 * 1024;
// How long a second launch waits for a running instance that holds the lock
// but does not answer yet (it may be starting), and for its acknowledgement.
inline constexpr std::chrono::milliseconds kHandOverWait{3000};
// How long the running instance waits for a connected launch's bytes.
inline constexpr std::chrono::milliseconds kHandOverReadLimit{2000};

std::string encode_launch(const LaunchRequest& request);
// Fails on a truncated, oversized or malformed message.
Result<LaunchRequest> decode_launch(std::string_view bytes);

// The socket of the instance that keeps its data in `data_folder`:
// "$XDG_RUNTIME_DIR/tarnwick-ai-{hash of the folder}.sock", or
// "{data_folder}/instance.sock" when the runtime folder is missing, not
// this user's, open to others, or the path would be too long.
std::filesystem::path instance_socket_path(const std::filesystem::path& data_folder);

struct InstancePaths {
  std::filesystem::path lock;
  std::filesystem::path socket;
};

// The lock and the socket of the instance that keeps its data in
// `data_folder`: "{data folder, resolved}/instance.lock" and
// instance_socket_path().
InstancePaths instance_paths(const std::filesystem::path& data_folder);

// The listening end of the first instance. Owns the lock and the socket;
// the destructor stops listening and removes the socket.
class InstanceServer {
 public:
  using Handler = std::function<void(LaunchRequest)>;
  InstanceServer(int lock_fd, int listen_fd, std::filesystem::path socket);
  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

  // Starts the thread that accepts hand-overs, one at a time, and calls
  // `handler` for each (on that thread; the handler must not block). A
  // launch of another user, an oversized or malformed message is dropped
  // with a log line. Starts once.
  void start(Handler handler);
  const std::filesystem::path& socket() const { return socket_; }

 private:
  void serve();
  void serve_one(int fd);

  int lock_fd_;
  int listen_fd_;
  std::filesystem::path socket_;
  Handler handler_;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
};

struct InstanceClaim {
  // Set for the first instance.
  std::unique_ptr<InstanceServer> server;
  // Another instance runs but did not take the hand-over (it does not
  // answer within kHandOverWait, or its socket is another user's).
  std::optional<std::string> hand_over_failed;
  bool handed_over() const { return server == nullptr && !hand_over_failed; }
};

// Becomes the first instance, or hands `mine` to the running one. Fails
// when the lock or the socket cannot be made or their path is taken by
// something that is not ours.
Result<InstanceClaim> claim_single_instance(const InstancePaths& paths, const LaunchRequest& mine);
// The same with the lock beside the socket ("{socket}.lock").
Result<InstanceClaim> claim_single_instance(const std::filesystem::path& socket, const LaunchRequest& mine);

// --- sign-in links ---

inline constexpr std::string_view kLinkScheme = "zuvuzerero";
inline constexpr std::size_t kMaxLinkTokenBytes = 4096;
inline constexpr std::string_view kRelaunchLine = "[window] single-instance relaunch: summoning launcher";
inline constexpr std::string_view kLinkIgnoredLine = "[auth] sign-in link ignored: ";  // "signed in" or "invalid token"

// The decoded value of the first `token` pair of a sign-in link of the
// product's scheme; none for anything else (not a URL, another scheme, not
// a sign-in link, no query or no `token` pair).
std::optional<std::string> sign_in_link_token(std::string_view argument);
// A token worth storing: not empty, at most kMaxLinkTokenBytes, valid UTF-8
// without control characters (U+0000-001F, U+007F-009F).
bool sound_link_token(std::string_view token);

struct SecondInstanceDeps {
  SharedState& state;
  EventSink* events = nullptr;  // "auth-success"; null: not emitted
  // Starts showing the launcher and returns at once.
  std::function<void()> open_launcher{};
  // True while a device sign-in started by this process polls for its token.
  std::function<bool()> sign_in_polling{};
  std::function<void()> send_session_start_once{};
  // The host's link service, handed the arguments first; null: none.
  LinkService* links = nullptr;
};

// The running instance's answer to a second launch (on the event loop): the
// link service is handed its arguments first, then the launcher opens and a
// sign-in link is acted on.
void on_second_instance(const SecondInstanceDeps& deps, const LaunchRequest& launch);

}  // namespace twk::core
