// Known folders of the user. Each can be absent on its own; callers fall
// back as their owners say.
#pragma once

#include <filesystem>
#include <optional>

namespace twk::platform {

namespace fs = std::filesystem;

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  // Roaming application data: $XDG_CONFIG_HOME, else ~/.config.
  virtual std::optional<fs::path> roaming_app_data() const = 0;
  // The user's downloads folder (XDG user dirs), when it exists.
  virtual std::optional<fs::path> downloads() const = 0;
  virtual std::optional<fs::path> documents() const = 0;
  virtual std::optional<fs::path> profile() const = 0;
  // Programs started at sign-in: ~/.config/autostart here.
  virtual std::optional<fs::path> startup() const = 0;
  // A private per-user folder for short-lived files: $XDG_RUNTIME_DIR, else
  // the cache folder.
  virtual std::optional<fs::path> private_runtime() const = 0;
};

// The folders of the current user, from the XDG variables and user-dirs.dirs.
class XdgFolders final : public KnownFolders {
 public:
  std::optional<fs::path> roaming_app_data() const override;
  std::optional<fs::path> downloads() const override;
  std::optional<fs::path> documents() const override;
  std::optional<fs::path> profile() const override;
  std::optional<fs::path> startup() const override;
  std::optional<fs::path> private_runtime() const override;
};

// Folders set by hand; tests point every root at a temporary folder.
class FixedFolders final : public KnownFolders {
 public:
  std::optional<fs::path> roaming;
  std::optional<fs::path> downloads_dir;
  std::optional<fs::path> documents_dir;
  std::optional<fs::path> profile_dir;
  std::optional<fs::path> startup_dir;
  std::optional<fs::path> runtime_dir;

  // Every folder under `root` (roaming/, Downloads/, Documents/, home/,
  // autostart/, runtime/); created on first use by the code that needs them.
  static FixedFolders under(const fs::path& root);

  std::optional<fs::path> roaming_app_data() const override { return roaming; }
  std::optional<fs::path> downloads() const override { return downloads_dir; }
  std::optional<fs::path> documents() const override { return documents_dir; }
  std::optional<fs::path> profile() const override { return profile_dir; }
  std::optional<fs::path> startup() const override { return startup_dir; }
  std::optional<fs::path> private_runtime() const override { return runtime_dir; }
};

}  // namespace twk::platform
