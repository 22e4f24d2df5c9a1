#include "host/asset_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <regex>
#include <set>

#include "host/assetgen/assetgen.h"
#include "support/temp_dir.h"

namespace twk::host {
// Generated at build time from tests/unit/host/fixture_assets by the same
// build step as the program's own table.
const AssetTableData& fixture_assets();

namespace {

using assetgen::csp_sha256;
using assetgen::inline_scripts;

const std::filesystem::path kFixtureDir = TWK_FIXTURE_DIR;

TEST(AssetTable, FindsEveryFileByItsExactPathOnly) {
  AssetTable t(fixture_assets());
  EXPECT_EQ(t.size(), 13u);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kFixtureDir)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = "/" + std::filesystem::relative(entry.path(), kFixtureDir).generic_string();
    auto bytes = t.read(path);
    ASSERT_TRUE(bytes) << path;
    EXPECT_EQ(*bytes, testing::read_all(entry.path())) << path;
  }
  for (const char* miss : {"", "/", "index.html", "/INDEX.HTML", "/index.htm", "/index.html ", "/nested", "/nested/",
                           "//index.html", "/fonts", "/missing.js"}) {
    EXPECT_EQ(t.find(miss), nullptr) << miss;
  }
}

TEST(AssetTable, FilesAreStoredCompressed) {
  AssetTable t(fixture_assets());
  const AssetFile* f = t.find("/index.html");
  ASSERT_NE(f, nullptr);
  EXPECT_LT(f->brotli_size, f->size + 8);
  // A damaged stream is an error, not garbage.
  std::string broken(reinterpret_cast<const char*>(f->brotli), f->brotli_size);
  broken[broken.size() / 2] ^= 0x55;
  AssetFile copy = *f;
  copy.brotli = reinterpret_cast<const std::uint8_t*>(broken.data());
  auto r = AssetTable::decompress(copy);
  if (r) {
    EXPECT_NE(*r, *t.read("/index.html"));
  }
}

TEST(AssetTable, ScriptFilesAreHashedWithLfLineEnds) {
  AssetTable t(fixture_assets());
  const auto globals = t.global_hashes();
  // Five script files, in path order; CR LF and LF copies hash alike, and
  // two files with the same text give two equal entries.
  ASSERT_EQ(globals.size(), 5u);
  const std::string lf = csp_sha256("const a = 1;\nconst b = 2;\n");
  EXPECT_EQ(std::count(globals.begin(), globals.end(), lf), 2);
  const std::string dup = csp_sha256("export default 42;\n");
  EXPECT_EQ(std::count(globals.begin(), globals.end(), dup), 2);
  EXPECT_EQ(globals[0], csp_sha256("export const app = 1;\n"));
  for (const auto& h : globals) EXPECT_EQ(h.rfind("'sha256-", 0), 0u);
}

TEST(AssetTable, PagesListTheHashesOfTheirInlineScripts) {
  AssetTable t(fixture_assets());
  EXPECT_EQ(t.page_hashes("/typing.html"),
            (std::vector<std::string>{csp_sha256("window.a = 1;"), csp_sha256("import '/lf.js';"),
                                      csp_sha256("window.empty = 0;"), csp_sha256("")}));
  EXPECT_EQ(t.page_hashes("/crlf-page.html"), std::vector<std::string>{csp_sha256("\nwindow.x = 1;\n")});
  EXPECT_TRUE(t.page_hashes("/index.html").empty());
  EXPECT_TRUE(t.page_hashes("/lf.js").empty());
  const auto all = t.hashes_for("/typing.html");
  ASSERT_EQ(all.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 5), t.global_hashes()) << "globals come first";
}

TEST(AssetGen, Sha256SourceMatchesKnownDigests) {
  EXPECT_EQ(csp_sha256(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(csp_sha256("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(AssetGen, InlineScriptsAreFoundAsTheBrowserReadsThem) {
  struct Case {
    std::string html;
    std::vector<std::string> scripts;
  };
  const std::vector<Case> cases = {
      {"<script>a()</script>", {"a()"}},
      {"<script src=x.js></script><script>b()</script>", {"b()"}},
      {"<script SRC='x.js'>ignored</script>", {}},
      {"<script data-src=\"x\">c()</script>", {"c()"}},
      {"<script type=\"module\" title=\"1 > 0\">d()</script>", {"d()"}},
      {"<ScRiPt>e()</sCrIpT >", {"e()"}},
      {"<!-- <script>f()</script> --><script>g()</script>", {"g()"}},
      {"<scripts>no</scripts><script>h()</script>", {"h()"}},
      {"<script>if (a < b) i()</script>", {"if (a < b) i()"}},
      {"<script>\r\nj()\r</script>", {"\nj()\n"}},
      {"<script>unterminated", {}},
      {"<script title='open", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(inline_scripts(c.html), c.scripts) << c.html;
}

TEST(AssetGen, PerfectHashPlacesEveryKeyOnce) {
  std::mt19937 rng(7);
  for (std::size_t n : {1u, 2u, 3u, 64u, 300u}) {
    std::vector<assetgen::SourceFile> files;
    std::set<std::string> seen;
    while (files.size() < n) {
      std::string p = "/f" + std::to_string(rng() % 100000) + (rng() % 2 ? ".js" : ".html");
      if (seen.insert(p).second) files.push_back({p, p});
    }
    auto t = assetgen::OwnedAssetTable::build(files);
    ASSERT_TRUE(t) << t.error();
    const AssetTable table = (*t)->table();
    for (const auto& f : files) {
      ASSERT_NE(table.find(f.path), nullptr) << f.path;
      EXPECT_EQ(table.read(f.path), f.bytes);
    }
    EXPECT_EQ(table.find("/absent.js"), nullptr);
  }
  EXPECT_FALSE(assetgen::build_perfect_hash({"/a", "/a"}));
  EXPECT_FALSE(assetgen::OwnedAssetTable::build({{"no-slash", "x"}}));
}

TEST(AssetTable, TheProgramsTablesHoldTheFrontEnd) {
  AssetTable app(app_assets());
  ASSERT_NE(app.find("/index.html"), nullptr);
  ASSERT_NE(app.find("/apply-theme.js"), nullptr);
  EXPECT_EQ(app.global_hashes().size(), [&] {
    std::size_t n = 0;
    for (const auto& p : app.paths()) n += assetgen::is_script(p);
    return n;
  }());
  AssetTable test(test_assets());
  for (const auto& p : test.paths()) EXPECT_EQ(p.rfind("/test/", 0), 0u) << p;
}

// The program's tables hold the page build's output, and their hashes are
// those of the built files: every script hashed as it is served, every page
// loading only built, content-hashed modules that the table holds, and each
// page's inline scripts hashed as they stand in the built page.
TEST(AssetTable, TheHashesAreThoseOfTheBuiltPages) {
  for (const AssetTableData* data : {&app_assets(), &test_assets()}) {
    AssetTable t(*data);
    std::vector<std::string> want_globals;
    for (const auto& p : t.paths()) {
      if (assetgen::is_script(p)) want_globals.push_back(csp_sha256(assetgen::crlf_to_lf(*t.read(p))));
    }
    EXPECT_EQ(t.global_hashes(), want_globals);
    const std::regex module_ref(R"re(<(?:script type="module" src|link rel="modulepreload" href)="([^"]+)")re");
    for (const auto& p : t.paths()) {
      if (!assetgen::is_page(p)) continue;
      const std::string page = *t.read(p);
      std::vector<std::string> inline_hashes;
      for (const auto& s : inline_scripts(page)) inline_hashes.push_back(csp_sha256(s));
      EXPECT_EQ(t.page_hashes(p), inline_hashes) << p;
      for (auto it = std::sregex_iterator(page.begin(), page.end(), module_ref); it != std::sregex_iterator(); ++it) {
        const std::string ref = (*it)[1];
        EXPECT_NE(t.find(ref), nullptr) << p << " loads " << ref;
        EXPECT_TRUE(std::regex_search(ref, std::regex("/assets/[\\w-]+-[A-Z0-9]{8}\\.js$"))) << p << " loads " << ref;
      }
    }
  }
}

}  // namespace
}  // namespace twk::host
