#include "host/updater.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include "base/json.h"
#include "core/log.h"

namespace twk::host {
namespace {

using core::commands::Reply;

std::string os_error(int err) { return std::generic_category().message(err); }

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> number_part(std::string_view s) {
  // No leading zeros, as the standard asks ("0" itself is fine).
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

std::string without_blanks(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') out += c;
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The parts of a signature file that the checks read.
struct Signature {
  bool prehashed = false;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

constexpr const char* kUnreadable = "The update's signature could not be read.";

Result<Signature> read_signature(std::string_view signature_base64) {
  const auto file = decode_base64(without_blanks(signature_base64));
  if (!file) return fail(kUnreadable);
  std::vector<std::string> lines;
  for (std::string_view line : split(*file, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
  }
  if (lines.size() < 4 || !starts_with(lines[0], "untrusted comment:")) return fail(kUnreadable);
  constexpr std::string_view kTrusted = "trusted comment: ";
  const auto raw = decode_base64(lines[1]);
  const auto global = decode_base64(lines[3]);
  if (!raw || raw->size() != 74 || !starts_with(lines[2], kTrusted) || !global || global->size() != 64) {
    return fail(kUnreadable);
  }
  Signature s;
  const std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  if (algorithm == "ED") {
    s.prehashed = true;
  } else if (algorithm != "Ed") {
    return fail(kUnreadable);
  }
  std::memcpy(s.key_id.data(), raw->data() + 2, 8);
  std::memcpy(s.signature.data(), raw->data() + 10, 64);
  s.trusted_comment = lines[2].substr(kTrusted.size());
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

bool ed25519_verifies(const std::array<unsigned char, 64>& sig, std::string_view message, const UpdaterKey& key) {
  return crypto_sign_verify_detached(sig.data(), reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     key.public_key.data()) == 0;
}

// A GET within the package limit that writes the body to `fd`.
Status fetch_to_file(const UpdateFetch& fetch, const std::string& url, int fd) {
  std::uintmax_t written = 0;
  std::string write_error;
  bool too_big = false;
  Status got = fetch(url, kPackageTime, [&](std::string_view bytes) {
    written += bytes.size();
    if (written > kPackageLimit) {
      too_big = true;
      return false;
    }
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        write_error = os_error(errno);
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  });
  if (too_big) return fail("The update is larger than 1 GB.");
  if (!write_error.empty()) return fail("The update could not be saved: " + write_error);
  if (!got) return got;
  if (::fsync(fd) != 0) return fail("The update could not be saved: " + os_error(errno));
  return {};
}

Status verify_file(const std::filesystem::path& path, std::string_view signature_base64, const UpdaterKey& key) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("The update could not be read back: " + os_error(errno));
  std::string error;
  Status verified = verify_release_signature(
      [fd, &error](std::string& chunk) -> Result<bool> {
        chunk.resize(1 << 20);
        for (;;) {
          const ssize_t n = ::read(fd, chunk.data(), chunk.size());
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) return fail("The update could not be read back: " + os_error(errno));
          chunk.resize(static_cast<std::size_t>(n));
          return n > 0;
        }
      },
      signature_base64, key);
  ::close(fd);
  return verified;
}

bool secure_enough(std::string_view url, bool allow_plain_http) {
  return starts_with(url, "https://") || (allow_plain_http && starts_with(url, "http://"));
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  if (const auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  std::string_view core_part = text;
  std::string_view pre;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    core_part = text.substr(0, dash);
    pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
  }
  const auto numbers = split(core_part, '.');
  if (numbers.size() != 3) return std::nullopt;
  Version v;
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto n = number_part(numbers[i]);
    if (!n) return std::nullopt;
    *fields[i] = *n;
  }
  if (!pre.empty()) {
    for (std::string_view id : split(pre, '.')) {
      if (id.empty()) return std::nullopt;
      const bool fits = std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      });
      if (!fits || (all_digits(id) && !number_part(id))) return std::nullopt;
      v.pre_release.emplace_back(id);
    }
  }
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  auto order = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = order(a.major, b.major)) return c;
  if (int c = order(a.minor, b.minor)) return c;
  if (int c = order(a.patch, b.patch)) return c;
  // A release comes after its pre-releases.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    return order(a.pre_release.empty() ? 1 : 0, b.pre_release.empty() ? 1 : 0);
  }
  for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    const bool xn = all_digits(x);
    const bool yn = all_digits(y);
    int c = 0;
    if (xn && yn) {
      c = order(*number_part(x), *number_part(y));
    } else if (xn != yn) {
      c = xn ? -1 : 1;  // numeric identifiers come first
    } else {
      c = x.compare(y) < 0 ? -1 : (x == y ? 0 : 1);
    }
    if (c != 0) return c;
  }
  return order(a.pre_release.size(), b.pre_release.size());
}

Result<ReleaseManifest> parse_release_manifest(std::string_view json) {
  const auto parsed = parse_json(json);
  if (!parsed || !parsed->is_object()) return fail("The update manifest is not a JSON object.");
  const Json& j = *parsed;
  ReleaseManifest m;
  const auto version = get_string(j, "version");
  if (!version || version->empty()) return fail("The update manifest has no version.");
  m.version = *version;
  m.notes = get_string(j, "notes").value_or("");
  m.pub_date = get_string(j, "pub_date").value_or("");
  const Json* package = &j;
  if (auto p = j.find("platforms"); p != j.end() && p->is_object()) {
    if (auto mine = p->find(std::string(kUpdateTarget)); mine != p->end() && mine->is_object()) package = &*mine;
  }
  const auto url = get_string(*package, "url");
  const auto signature = get_string(*package, "signature");
  if (!url || url->empty() || !signature || signature->empty()) {
    return fail("The update manifest names no package for this system.");
  }
  m.url = *url;
  m.signature = *signature;
  return m;
}

Status verify_release_signature(const ChunkReader& read, std::string_view signature_base64, const UpdaterKey& key) {
  if (!sodium_ready()) return fail("The update's signature could not be checked.");
  auto sig = read_signature(signature_base64);
  if (!sig) return fail(sig.error());
  if (!std::equal(sig->key_id.begin(), sig->key_id.end(), key.key_id.begin())) {
    return fail("The update was signed with another key.");
  }
  // The signature and its trusted comment are signed together.
  std::string global_message(reinterpret_cast<const char*>(sig->signature.data()), sig->signature.size());
  global_message += sig->trusted_comment;
  if (!ed25519_verifies(sig->global_signature, global_message, key)) {
    return fail("The update's signature does not match its comment.");
  }
  crypto_generichash_state hash;
  crypto_generichash_init(&hash, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::string whole;  // the package itself, for the older form that signs it unhashed
  std::string chunk;
  for (;;) {
    auto more = read(chunk);
    if (!more) return fail(more.error());
    if (!*more) break;
    if (sig->prehashed) {
      crypto_generichash_update(&hash, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
    } else {
      whole += chunk;
    }
  }
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&hash, digest.data(), digest.size());
  const std::string_view message =
      sig->prehashed ? std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()) : whole;
  if (!ed25519_verifies(sig->signature, message, key)) return fail("The update's signature does not match it.");
  return {};
}

Status verify_release_signature(std::string_view data, std::string_view signature_base64, const UpdaterKey& key) {
  bool given = false;
  return verify_release_signature(
      [&](std::string& chunk) -> Result<bool> {
        if (given) return false;
        given = true;
        chunk.assign(data);
        return true;
      },
      signature_base64, key);
}

Updater::Updater(UpdaterSettings settings, UpdateFetch fetch)
    : settings_(std::move(settings)), fetch_(std::move(fetch)) {
  if (settings_.program.empty()) return;
  staged_path_ = settings_.program.parent_path() / ("." + settings_.program.filename().string() + ".update");
  // A package downloaded by an earlier run and never installed.
  std::error_code ec;
  std::filesystem::remove(staged_path_, ec);
}

Updater::~Updater() = default;

Result<std::optional<ReleaseManifest>> Updater::check() {
  std::lock_guard g(m_);
  if (settings_.endpoint.empty()) return fail("This build has no update address.");
  std::string body;
  bool too_big = false;
  Status got = fetch_(settings_.endpoint, kManifestTime, [&](std::string_view bytes) {
    too_big = body.size() + bytes.size() > kManifestLimit;
    if (!too_big) body.append(bytes);
    return !too_big;
  });
  if (too_big) return fail("The update manifest is larger than 1 MB.");
  if (!got) return fail(got.error());
  auto manifest = parse_release_manifest(body);
  if (!manifest) return fail(manifest.error());
  const auto offered = parse_version(manifest->version);
  const auto running = parse_version(settings_.running_version);
  if (!offered) return fail("The update manifest's version is not a version.");
  if (!running || compare_versions(*offered, *running) <= 0) {
    offered_.reset();
    drop_staged();
    return std::optional<ReleaseManifest>();
  }
  if (!secure_enough(manifest->url, settings_.allow_plain_http)) return fail("The update's address is not secure.");
  if (!offered_ || offered_->version != manifest->version || offered_->url != manifest->url ||
      offered_->signature != manifest->signature) {
    drop_staged();
  }
  offered_ = *manifest;
  return std::optional<ReleaseManifest>(*manifest);
}

void Updater::drop_staged() {
  if (!staged_) return;
  staged_ = false;
  std::error_code ec;
  std::filesystem::remove(staged_path_, ec);
}

Status Updater::download() {
  std::lock_guard g(m_);
  return download_locked();
}

Status Updater::download_locked() {
  if (!offered_) return fail("No update has been found yet.");
  if (staged_) return {};
  if (settings_.program.empty()) return fail("The program's own file cannot be found.");
  const int fd = ::open(staged_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
  if (fd < 0) return fail("The update could not be saved beside the program: " + os_error(errno));
  Status saved = fetch_to_file(fetch_, offered_->url, fd);
  ::close(fd);
  if (saved) saved = verify_file(staged_path_, offered_->signature, settings_.key);
  if (saved) {
    // The program's own mode, so that the new file runs as the old one did.
    struct stat st {};
    const mode_t mode = ::stat(settings_.program.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
    if (::chmod(staged_path_.c_str(), mode) != 0) saved = fail("The update could not be saved: " + os_error(errno));
  }
  if (!saved) {
    std::error_code ec;
    std::filesystem::remove(staged_path_, ec);
    core::write_log_line("[updater] download of " + offered_->version + " failed: " + saved.error());
    return saved;
  }
  staged_ = true;
  core::write_log_line("[updater] " + offered_->version + " downloaded and its signature verified");
  return {};
}

Status Updater::install() {
  std::lock_guard g(m_);
  return install_locked();
}

Status Updater::install_locked() {
  if (!staged_) return fail("No update has been downloaded yet.");
  // The same folder: the rename swaps the files in one step, and the running
  // program keeps its own (now unnamed) file until it ends.
  if (::rename(staged_path_.c_str(), settings_.program.c_str()) != 0) {
    const std::string error = "The update could not replace the program: " + os_error(errno);
    core::write_log_line("[updater] " + error);
    return fail(error);
  }
  staged_ = false;
  core::write_log_line("[updater] " + offered_->version + " installed");
  return {};
}

Status Updater::download_and_install() {
  std::lock_guard g(m_);
  if (Status got = download_locked(); !got) return got;
  return install_locked();
}

void register_updater_operations(HostOperations& operations, std::shared_ptr<Updater> updater,
                                 BackgroundRunner background) {
  auto add = [&](std::string op, std::function<Reply(Updater&)> work) {
    operations.add_async(std::move(op), [updater, background, work = std::move(work)](
                                            const std::string&, const Json&, const HostOperations::Done& done) {
      auto job = [updater, work, done] { done(work(*updater)); };
      if (!background(job)) done(fail("The app is shutting down."));
    });
  };
  auto status = [](const Status& s) -> Reply {
    if (!s) return fail(s.error());
    return OrderedJson(nullptr);
  };
  add("updater.check", [](Updater& u) -> Reply {
    auto found = u.check();
    if (!found) {
      core::write_log_line("[updater] check failed: " + found.error());
      return fail(found.error());
    }
    if (!*found) return OrderedJson(nullptr);
    OrderedJson j = OrderedJson::object();
    j["version"] = (*found)->version;
    j["currentVersion"] = u.running_version();
    j["body"] = (*found)->notes;
    j["date"] = (*found)->pub_date;
    return j;
  });
  add("updater.download", [status](Updater& u) { return status(u.download()); });
  add("updater.install", [status](Updater& u) { return status(u.install()); });
  add("updater.download_and_install", [status](Updater& u) { return status(u.download_and_install()); });
}

}  // namespace twk::host
