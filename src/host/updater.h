// The program's updater: reads the release manifest from the build-time
// endpoint, offers a release only when its version is strictly newer than
// the running one, downloads the package beside the program file, and
// installs it (the package replaces the program file) only once its
// signature verifies against the build-time release key. The signature
// format is the release-signing tool's: a signature file whose second line
// holds "ED" (the package's BLAKE2b-512 hash was signed) or "Ed" (the
// package itself was signed), the key id and the Ed25519 signature, and
// whose last line signs that signature together with the trusted comment.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "host/build_config.h"
#include "host/host_ops.h"

namespace twk::host {

// A semantic version; one leading "v" is ignored, and so is build metadata
// ("+..."). Pre-release identifiers order as the standard says.
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
};
std::optional<Version> parse_version(std::string_view text);
// Negative, zero or positive as `a` comes before, with or after `b`.
int compare_versions(const Version& a, const Version& b);

// The package this build installs, as the manifest names it.
inline constexpr std::string_view kUpdateTarget = "linux-x86_64";

// What the manifest says of the newest release: its version, notes and
// date, and this platform's package (a URL and the base64 of its signature
// file). The package comes from "platforms" under kUpdateTarget, or from
// top-level "url" and "signature".
struct ReleaseManifest {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;
};
Result<ReleaseManifest> parse_release_manifest(std::string_view json);

// Checks a signature (the base64 of the signature file, as the manifest
// carries it) over data that `read` hands over piece by piece, answering
// false at its end.
using ChunkReader = std::function<Result<bool>(std::string& chunk)>;
Status verify_release_signature(const ChunkReader& read, std::string_view signature_base64, const UpdaterKey& key);
Status verify_release_signature(std::string_view data, std::string_view signature_base64, const UpdaterKey& key);

// GETs `url` within `limit` (redirects followed), handing the body to
// `sink` piece by piece; fails with a sentence when no whole 200 reply came
// or `sink` answered false.
using UpdateFetch = std::function<Status(const std::string& url, std::chrono::milliseconds limit,
                                         const std::function<bool(std::string_view)>& sink)>;

struct UpdaterSettings {
  std::string endpoint;  // empty: this build checks nowhere (every check fails)
  UpdaterKey key;
  std::string running_version;
  std::filesystem::path program;  // the file an install replaces; empty: unknown (nothing installs)
  bool allow_plain_http = false;  // the page tests' loopback server speaks http
};

inline constexpr std::size_t kManifestLimit = 1 << 20;
inline constexpr std::uintmax_t kPackageLimit = std::uintmax_t{1} << 30;
inline constexpr std::chrono::milliseconds kManifestTime{15000};
inline constexpr std::chrono::milliseconds kPackageTime{30 * 60 * 1000};

class Updater {
 public:
  Updater(UpdaterSettings settings, UpdateFetch fetch);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Each call waits on the network or the disk: call them off the event
  // loop. They run one at a time.

  // The newest release when it is newer than the running version, else
  // nullopt. A newer release than the one downloaded drops that download.
  Result<std::optional<ReleaseManifest>> check();
  // Downloads the checked release's package beside the program file and
  // keeps it once its signature verified; a bad one is removed.
  Status download();
  // Replaces the program file by the downloaded package.
  Status install();
  Status download_and_install();

  const std::filesystem::path& staged_path() const { return staged_path_; }
  const std::string& running_version() const { return settings_.running_version; }

 private:
  Status download_locked();
  // Forgets the downloaded package and removes its file.
  void drop_staged();
  Status install_locked();

  UpdaterSettings settings_;
  UpdateFetch fetch_;
  std::filesystem::path staged_path_;
  std::mutex m_;
  std::optional<ReleaseManifest> offered_;
  bool staged_ = false;  // staged_path_ holds the offered release's verified package
};

// The host operations updater.check, .download, .install and
// .download_and_install, each run by `background` (a worker pool's submit)
// and answered when done. check answers null or {version, currentVersion,
// body, date}.
using BackgroundRunner = std::function<bool(std::function<void()>)>;
void register_updater_operations(HostOperations& operations, std::shared_ptr<Updater> updater,
                                 BackgroundRunner background);

}  // namespace twk::host
