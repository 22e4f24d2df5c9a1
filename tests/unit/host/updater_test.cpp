#include "host/updater.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "unit/host/support/release_key.h"

namespace twk::host {
namespace {

namespace fs = std::filesystem;

TEST(UpdaterVersions, OrderAsSemanticVersionsNotAsTexts) {
  // Each version comes strictly before the next.
  const std::vector<std::string> ascending = {"0.9.9",      "1.7.6-alpha",  "1.7.6-alpha.1", "1.7.6-alpha.beta",
                                              "1.7.6-beta", "1.7.6-beta.2", "1.7.6-beta.11", "1.7.6-rc.1",
                                              "1.7.6",      "v1.7.7",       "1.9.0",         "1.10.0",
                                              "2.0.0",      "10.0.0-rc.1"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    const auto a = parse_version(ascending[i]);
    const auto b = parse_version(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " / " << ascending[i + 1];
    EXPECT_LT(compare_versions(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare_versions(*b, *a), 0) << ascending[i + 1] << " > " << ascending[i];
  }
  // One leading "v" and build metadata do not count.
  EXPECT_EQ(compare_versions(*parse_version("v1.7.6"), *parse_version("1.7.6+build.5")), 0);
  for (const char* bad :
       {"", "1.7", "1.7.6.1", "01.7.6", "1.7.x", "1.7.6-", "1.7.6-a..b", "1.7.6-01", "vv1.7.6", "1.7.6-ä"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

TEST(UpdaterManifest, ThisSystemsPackageComesFromItsPlatformEntryOrTheTopLevel) {
  auto m = parse_release_manifest(
      R"({"version":"1.8.0","notes":"- a","platforms":{"windows-x86_64":{"url":"https://w","signature":"W"},)"
      R"("linux-x86_64":{"url":"https://l","signature":"L"}}})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "1.8.0");
  EXPECT_EQ(m->notes, "- a");
  EXPECT_EQ(m->url, "https://l");
  EXPECT_EQ(m->signature, "L");
  m = parse_release_manifest(R"({"version":"1.8.0","url":"https://t","signature":"T"})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->url, "https://t");
  EXPECT_EQ(m->notes, "");

  const std::pair<const char*, const char*> bad[] = {
      {"[]", "not a JSON object"},
      {R"({"url":"https://t","signature":"T"})", "has no version"},
      {R"({"version":"1.8.0","platforms":{"windows-x86_64":{"url":"https://w","signature":"W"}}})",
       "no package for this system"},
      {R"({"version":"1.8.0","url":"https://t"})", "no package for this system"},
  };
  for (const auto& [json, error] : bad) {
    auto r = parse_release_manifest(json);
    ASSERT_FALSE(r) << json;
    EXPECT_NE(r.error().find(error), std::string::npos) << json << ": " << r.error();
  }
}

using testing::base64;
using testing::ReleaseKey;

TEST(UpdaterSignature, OnlyTheReleaseKeysSignatureOfTheseVeryBytesPasses) {
  const ReleaseKey release;
  ReleaseKey other;
  other.key_id = release.key_id;  // the same id, another key: only the signature tells
  ReleaseKey renamed = release;
  renamed.key_id = "KEYID-02";
  const std::string data = "the program, version 1.8.0";
  const std::string good = release.sign(data);

  // A signature file whose trusted comment was edited after signing.
  auto file = *decode_base64(good);
  file.replace(file.find("timestamp:1"), 11, "timestamp:2");
  const std::string edited_comment = base64(file);

  struct Case {
    const char* name;
    std::string data;
    std::string signature;
    const char* error;  // nullptr: verifies
  } cases[] = {
      {"prehashed", data, good, nullptr},
      {"the older unhashed form", data, release.sign(data, false), nullptr},
      {"other bytes", data + "!", good, "does not match it"},
      {"cut short", data.substr(0, 10), good, "does not match it"},
      {"another key with the same id", data, other.sign(data), "does not match"},
      {"another key id", data, renamed.sign(data), "signed with another key"},
      {"an edited trusted comment", data, edited_comment, "does not match its comment"},
      {"not base64", data, "%%%", "could not be read"},
      {"two lines only", data, base64("untrusted comment: x\nRUQ=\n"), "could not be read"},
      {"empty", data, "", "could not be read"},
  };
  for (const Case& c : cases) {
    const Status s = verify_release_signature(c.data, c.signature, release.key());
    if (c.error == nullptr) {
      EXPECT_TRUE(s) << c.name << ": " << s.error();
    } else {
      ASSERT_FALSE(s) << c.name;
      EXPECT_NE(s.error().find(c.error), std::string::npos) << c.name << ": " << s.error();
    }
  }
}

// A temporary folder with a program file, and a release server in memory.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("twk-updater-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    program_ = dir_ / "tarnwick";
    write(program_, "old program");
    fs::permissions(program_, fs::perms(0755));
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::unique_ptr<Updater> updater(std::string running = "1.7.6", bool plain_http = false) {
    UpdaterSettings s;
    s.endpoint = "https://releases.test/latest.json";
    s.key = release_.key();
    s.running_version = std::move(running);
    s.program = program_;
    s.allow_plain_http = plain_http;
    return std::make_unique<Updater>(std::move(s),
                                     [this](const std::string& url, std::chrono::milliseconds,
                                            const std::function<bool(std::string_view)>& sink) -> Status {
                                       fetched_.push_back(url);
                                       auto it = files_.find(url);
                                       if (it == files_.end()) return fail("The server answered 404 Not Found.");
                                       // In pieces, as the network hands them over.
                                       for (std::size_t at = 0; at < it->second.size(); at += 4096) {
                                         if (!sink(std::string_view(it->second).substr(at, 4096)))
                                           return fail("stopped");
                                       }
                                       return {};
                                     });
  }

  void publish(const std::string& version, const std::string& package, const std::string& signature,
               const std::string& url = "https://releases.test/tarnwick.pkg") {
    files_["https://releases.test/latest.json"] = R"({"version":")" + version +
                                                  R"(","notes":"- faster","platforms":{"linux-x86_64":{"url":")" + url +
                                                  R"(","signature":")" + signature + R"("}}})";
    files_[url] = package;
  }

  ReleaseKey release_;
  fs::path dir_;
  fs::path program_;
  std::map<std::string, std::string> files_;
  std::vector<std::string> fetched_;
};

TEST_F(UpdaterTest, ANewerSignedReleaseIsOfferedDownloadedBesideTheProgramAndInstalledOverIt) {
  const std::string package = "new program";
  publish("1.8.0", package, release_.sign(package));
  auto u = updater();
  auto found = u->check();
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "1.8.0");
  EXPECT_EQ((*found)->notes, "- faster");

  ASSERT_TRUE(u->download());
  EXPECT_EQ(read(u->staged_path()), package);
  EXPECT_EQ(u->staged_path().parent_path(), dir_);
  EXPECT_EQ(read(program_), "old program") << "a download alone changes nothing";

  ASSERT_TRUE(u->install());
  EXPECT_EQ(read(program_), package);
  EXPECT_EQ(fs::status(program_).permissions() & fs::perms::all, fs::perms(0755)) << "the new file runs as the old did";
  EXPECT_FALSE(fs::exists(u->staged_path()));
  const auto again = u->install();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "No update has been downloaded yet.");
}

TEST_F(UpdaterTest, TheSameOrAnOlderVersionIsNotOfferedAndNothingCanBeDownloaded) {
  for (const char* version : {"1.7.6", "v1.7.6", "1.7.5", "1.7.6-rc.1"}) {
    publish(version, "p", release_.sign("p"));
    auto u = updater();
    auto found = u->check();
    ASSERT_TRUE(found) << version << ": " << found.error();
    EXPECT_FALSE(*found) << version;
    const auto got = u->download();
    ASSERT_FALSE(got) << version;
    EXPECT_EQ(got.error(), "No update has been found yet.");
  }
  EXPECT_EQ(std::count(fetched_.begin(), fetched_.end(), "https://releases.test/tarnwick.pkg"), 0);
}

TEST_F(UpdaterTest, ABadPackageIsRemovedAndTheProgramFileStays) {
  const std::string package = "new program";
  ReleaseKey stranger;
  const std::pair<std::string, std::string> bad[] = {
      {package.substr(0, 5), release_.sign(package)},  // cut short
      {package, stranger.sign(package)},               // another key
  };
  for (const auto& [body, signature] : bad) {
    publish("1.8.0", body, signature);
    auto u = updater();
    ASSERT_TRUE(u->check());
    EXPECT_FALSE(u->download());
    EXPECT_FALSE(fs::exists(u->staged_path()));
    const auto both = u->download_and_install();
    ASSERT_FALSE(both);
    EXPECT_NE(both.error().find("The update"), std::string::npos) << both.error();
    EXPECT_FALSE(u->install());
    EXPECT_EQ(read(program_), "old program");
  }
}

TEST_F(UpdaterTest, ManifestsThatCannotBeTrustedOrReadFailTheCheck) {
  // Over the size limit: refused before it is read whole.
  files_["https://releases.test/latest.json"] = std::string(kManifestLimit + 1, ' ');
  auto r = updater()->check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The update manifest is larger than 1 MB.");

  // A package address without TLS, unless plain http is allowed (the page tests' loopback server).
  publish("1.8.0", "p", release_.sign("p"), "http://releases.test/tarnwick.pkg");
  r = updater()->check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The update's address is not secure.");
  auto loopback = updater("1.7.6", true);
  ASSERT_TRUE(loopback->check());
  EXPECT_TRUE(loopback->download_and_install());

  publish("next", "p", release_.sign("p"));
  r = updater()->check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The update manifest's version is not a version.");

  files_.clear();
  r = updater()->check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The server answered 404 Not Found.");
}

TEST_F(UpdaterTest, ANewerOrAWithdrawnReleaseDropsTheDownloadedPackage) {
  publish("1.8.0", "eight", release_.sign("eight"));
  auto u = updater();
  ASSERT_TRUE(u->check());
  ASSERT_TRUE(u->download());
  publish("1.9.0", "nine", release_.sign("nine"));
  ASSERT_TRUE(u->check());
  EXPECT_FALSE(fs::exists(u->staged_path()));
  ASSERT_TRUE(u->download_and_install());
  EXPECT_EQ(read(program_), "nine");
  // A release withdrawn after its download: the package goes too.
  publish("2.0.0", "two", release_.sign("two"));
  ASSERT_TRUE(u->check());
  ASSERT_TRUE(u->download());
  ASSERT_TRUE(fs::exists(u->staged_path()));
  publish("1.7.0", "old", release_.sign("old"));
  auto found = u->check();
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
  EXPECT_FALSE(fs::exists(u->staged_path()));
  EXPECT_FALSE(u->install());
}

}  // namespace
}  // namespace twk::host
