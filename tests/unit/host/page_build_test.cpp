// The embed step's reading of the page build: the files it wrote under their
// served paths, and a refusal that names the page when a source changed after
// the build or a page was never built.
#include "host/assetgen/page_build.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/json.h"
#include "support/temp_dir.h"

namespace twk::host::assetgen {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A source folder with two pages sharing a module, and the output of a build
// of it as the page build writes it.
struct BuiltPages {
  testing::TempDir dir;
  fs::path root = dir / "ui";
  fs::path out = dir / "built";

  explicit BuiltPages(const std::string& prefix = "") {
    write(root / "a.html", "<p>a</p>");
    write(root / "b.html", "<p>b</p>");
    write(root / "shared.js", "export const x = 1;");
    write(root / "theme.css", "p {}");
    write(out / "a.html", "<p>a</p><script type=\"module\" src=\"" + prefix + "/assets/a-AAAAAAAA.js\"></script>");
    write(out / "b.html", "<p>b</p>");
    write(out / "assets/a-AAAAAAAA.js", "const x=1;");
    write(out / "theme.css", "p {}");
    auto source = [&](const std::string& rel) {
      std::ifstream in(root / rel, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      return Json{{"path", (root / rel).string()}, {"sha256", sha256_hex(bytes)}};
    };
    Json m;
    m["prefix"] = prefix;
    m["root"] = root.string();
    m["pages"][prefix + "/a.html"]["sources"] = Json::array({source("a.html"), source("shared.js")});
    m["pages"][prefix + "/b.html"]["sources"] = Json::array({source("b.html")});
    m["files"][prefix + "/a.html"]["page"] = true;
    m["files"][prefix + "/b.html"]["page"] = true;
    m["files"][prefix + "/assets/a-AAAAAAAA.js"]["sources"] = Json::array({source("shared.js")});
    m["files"][prefix + "/theme.css"]["sources"] = Json::array({source("theme.css")});
    write(out / "manifest.json", m.dump());
  }
};

TEST(PageBuild, AFreshBuildGivesItsFilesUnderTheirServedPaths) {
  for (const std::string prefix : {"", "/test"}) {
    BuiltPages b(prefix);
    auto files = read_page_build(b.out);
    ASSERT_TRUE(files.ok()) << files.error();
    std::vector<std::string> paths;
    for (const auto& f : *files) paths.push_back(f.path);
    EXPECT_EQ(paths, (std::vector<std::string>{prefix + "/a.html", prefix + "/assets/a-AAAAAAAA.js", prefix + "/b.html",
                                               prefix + "/theme.css"}));
    EXPECT_EQ(files->at(1).bytes, "const x=1;");
  }
}

TEST(PageBuild, AnythingNewerThanTheBuildIsRefusedWithThePageNamed) {
  struct Case {
    const char* what;
    std::function<void(BuiltPages&)> change;
    std::vector<std::string> named;      // in the message
    std::vector<std::string> not_named;  // pages that are still current
  };
  const std::vector<Case> cases = {
      {"a module of one page edited",
       [](BuiltPages& b) { write(b.root / "shared.js", "export const x = 2;"); },
       {"/a.html: ui/shared.js changed", "/assets/a-AAAAAAAA.js"},
       {"/b.html"}},
      {"a page edited",
       [](BuiltPages& b) { write(b.root / "b.html", "<p>B</p>"); },
       {"/b.html: ui/b.html changed"},
       {"/a.html"}},
      {"a page removed",
       [](BuiltPages& b) { fs::remove(b.root / "b.html"); },
       {"/b.html: ui/b.html is gone"},
       {"/a.html"}},
      {"a page added",
       [](BuiltPages& b) { write(b.root / "c.html", "<p>c</p>"); },
       {"/c.html: a page the page build never saw"},
       {"/a.html", "/b.html"}},
      {"a copied style edited",
       [](BuiltPages& b) { write(b.root / "theme.css", "p { color: red }"); },
       {"/theme.css: ui/theme.css changed"},
       {"/a.html", "/b.html"}},
  };
  for (const auto& c : cases) {
    BuiltPages b;
    c.change(b);
    auto files = read_page_build(b.out);
    ASSERT_FALSE(files.ok()) << c.what;
    EXPECT_NE(files.error().find("build the pages again"), std::string::npos) << c.what;
    for (const auto& n : c.named)
      EXPECT_NE(files.error().find(n), std::string::npos) << c.what << ": " << files.error();
    for (const auto& n : c.not_named) {
      EXPECT_EQ(files.error().find(n + ":"), std::string::npos) << c.what << ": " << files.error();
    }
  }
}

TEST(PageBuild, AMissingOrBrokenBuildIsAnError) {
  BuiltPages b;
  fs::remove(b.out / "assets/a-AAAAAAAA.js");
  auto files = read_page_build(b.out);
  ASSERT_FALSE(files.ok());
  EXPECT_NE(files.error().find("/assets/a-AAAAAAAA.js"), std::string::npos) << files.error();
  write(b.out / "manifest.json", "{not json");
  EXPECT_FALSE(read_page_build(b.out).ok());
  EXPECT_FALSE(read_page_build(b.dir / "nowhere").ok());
}

}  // namespace
}  // namespace twk::host::assetgen
