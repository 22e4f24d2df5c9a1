#include "clipboard/image_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace twk::clipboard {
namespace {

inline constexpr int kNameTries = 1000;

std::string system_message(int err) { return std::generic_category().message(err); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

ImageFolder::ImageFolder(std::optional<fs::path> root) : root_(std::move(root)), write_(&::write) {}

fs::path ImageFolder::path() const { return root_ ? *root_ / kImageFolderName : fs::path(kImageFolderName); }

Result<int> ImageFolder::open_checked_folder() const {
  const fs::path folder = path();
  auto refuse = [&folder](const std::string& reason) -> Result<int> {
    return fail("Could not create " + folder.string() + ": " + reason);
  };
  if (!root_) return refuse("there is no private folder for short-lived files");
  std::error_code ec;
  fs::create_directories(*root_, ec);
  if (ec) return refuse(ec.message());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return refuse(system_message(errno));
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP || err == ENOTDIR) return refuse("something else than a private folder is in its place");
    return refuse(system_message(err));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return refuse(system_message(err));
  }
  if (st.st_uid != ::geteuid()) {
    ::close(fd);
    return refuse("the folder belongs to another user");
  }
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    const int err = errno;
    ::close(fd);
    return refuse(system_message(err));
  }
  return fd;
}

Status ImageFolder::prepare() const {
  auto opened = open_checked_folder();
  if (!opened) return fail(opened.error());
  ::close(*opened);
  return {};
}

Result<fs::path> ImageFolder::write_new_file(std::int64_t wall_ms, std::span<const std::uint8_t> bytes) const {
  auto opened = open_checked_folder();
  if (!opened) return fail(opened.error());
  const Fd dir(*opened);
  std::int64_t ms = wall_ms < 0 ? 0 : wall_ms;
  std::string name;
  int fd = -1;
  for (int attempt = 0; attempt < kNameTries && fd < 0; ++attempt, ++ms) {
    name = std::to_string(ms) + ".jpg";
    fd = ::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  const fs::path file = path() / name;
  if (fd < 0) return fail("Could not write " + file.string() + ": " + system_message(errno));
  const Fd out(fd);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write_(out.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::unlinkat(dir.get(), name.c_str(), 0);
      return fail("Could not write " + file.string() + ": " + system_message(err));
    }
    done += static_cast<std::size_t>(n);
  }
  return file;
}

}  // namespace twk::clipboard
