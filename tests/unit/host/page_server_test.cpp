#include "host/page_server.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "host/assetgen/assetgen.h"
#include "host/build_config.h"
#include "host/host.h"
#include "support/temp_dir.h"

namespace twk::host {
const AssetTableData& fixture_assets();

namespace {

const CspPolicy kBase = {{"default-src", {"'self'"}},
                         {"script-src", {"'self'", "'unsafe-inline'"}},
                         {"style-src", {"'self'", "'unsafe-inline'"}},
                         {"connect-src", {"{bridge}"}},
                         {"object-src", {"'none'"}}};

PageServer make_server(const AssetTableData& table = fixture_assets(), const AssetTableData* test = nullptr) {
  PageServer s(table, test, kBase);
  s.set_port(5555);
  return s;
}

HttpRequest get(std::string target) {
  HttpRequest r;
  r.method = "GET";
  r.target = std::move(target);
  r.host = "127.0.0.1:5555";
  return r;
}

std::vector<std::string> all(const std::string& text, const std::string& pattern) {
  std::vector<std::string> out;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

// The blank-window watchdog counts the main page as loading from its
// request. The window's address carries its secret in the fragment
// (index.html#twk=...), which the browser keeps to itself: the request is
// the bare path, and it is the main page's all the same.
TEST(PageServer, TheMainPagesRequestIsKnownByItsPathAlone) {
  struct Case {
    const char* target;
    bool main;
  } cases[] = {
      {"/index.html", true},  // as a browser sends the address
      {"/index.html?lang=ar", true},
      {"/index.html#twk=00ff", true},  // as issued (never sent so)
      {"/clipboard.html", false},      // another window's page
      {"/main/index.html", false},
      {"/index.htm", false},
      {"/index.html.map", false},
      {"index.html", false},
      {"/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_main_page_request(c.target, "index.html"), c.main) << c.target;
  EXPECT_FALSE(is_main_page_request("/", ""));
}

TEST(PageServer, PathsFallBackToHtmlThenIndexThenTheRootPage) {
  PageServer s = make_server();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/workflows", "/workflows.html"},
      {"/workflows.html", "/workflows.html"},
      {"/nested", "/nested/index.html"},
      {"/nested/", "/nested/index.html"},
      {"/missing.js", "/index.html"},
      {"/assets/gone-12345678.js", "/index.html"},
      {"/lf.js", "/lf.js"},
      {"/fonts/x.woff2", "/fonts/x.woff2"},
  };
  for (const auto& [path, served] : cases) {
    auto r = s.resolve(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->path, served) << path;
  }
  // Without a root page a missing path has nowhere to go.
  auto lone = assetgen::OwnedAssetTable::build({{"/a.js", "a"}});
  ASSERT_TRUE(lone);
  PageServer bare = make_server((*lone)->data());
  auto missing = bare.resolve("/b.js");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "asset not found: /b.js");
  EXPECT_EQ(bare.serve(get("/b.js")).status, 404);
  EXPECT_EQ(bare.serve(get("/a.js")).body, "a");
}

TEST(PageServer, EveryNoncePlaceholderGetsItsOwnFreshNumber) {
  PageServer s = make_server();
  std::set<std::string> seen;
  for (int load = 0; load < 3; ++load) {
    auto r = s.resolve("/index.html");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body.find(kStyleNoncePlaceholder), std::string::npos);
    const auto in_page = all(r->body, R"re(nonce="([0-9]+)")re");
    ASSERT_EQ(in_page.size(), 2u);
    EXPECT_NE(in_page[0], in_page[1]);
    // The policy names exactly this response's nonces, in style-src.
    ASSERT_TRUE(r->csp);
    EXPECT_EQ(all(*r->csp, R"('nonce-([0-9]+)')"), in_page);
    EXPECT_NE(r->csp->find("style-src 'self' 'unsafe-inline' 'nonce-" + in_page[0] + "' 'nonce-" + in_page[1] + "';"),
              std::string::npos);
    for (const auto& n : in_page) EXPECT_TRUE(seen.insert(n).second) << "nonce reused: " << n;
  }
}

TEST(PageServer, PolicyAddsNoncesThenHashesAndLeavesOtherDirectivesAsConfigured) {
  const CspPolicy p = policy_for_page(kBase, {"11"}, {"'sha256-A'", "'sha256-B'"}, {"22", "33"});
  EXPECT_EQ(p[1].sources,
            (std::vector<std::string>{"'self'", "'unsafe-inline'", "'nonce-11'", "'sha256-A'", "'sha256-B'"}));
  EXPECT_EQ(p[2].sources, (std::vector<std::string>{"'self'", "'unsafe-inline'", "'nonce-22'", "'nonce-33'"}));
  EXPECT_EQ(p[0], kBase[0]);
  EXPECT_EQ(p[4], kBase[4]);
  // Nothing to add: the directive stays exactly as configured.
  EXPECT_EQ(policy_for_page(kBase, {}, {}, {}), kBase);

  std::string page = "<a n=\"__TWK_SCRIPT_NONCE__\"></a><b n=\"__TWK_SCRIPT_NONCE__\">";
  std::uint64_t next = 100;
  const auto nonces = fill_nonces(page, kScriptNoncePlaceholder, [&] { return next++; });
  EXPECT_EQ(nonces, (std::vector<std::string>{"100", "101"}));
  EXPECT_EQ(page, "<a n=\"100\"></a><b n=\"101\">");
}

TEST(PageServer, PagePolicyCarriesTheScriptHashesAndThePort) {
  PageServer s = make_server();
  auto typing = s.resolve("/typing.html");
  ASSERT_TRUE(typing && typing->csp);
  const AssetTable t(fixture_assets());
  std::string expected = "script-src 'self' 'unsafe-inline'";
  for (const auto& h : t.hashes_for("/typing.html")) expected += " " + h;
  EXPECT_NE(typing->csp->find(expected + ";"), std::string::npos) << *typing->csp;
  EXPECT_NE(typing->csp->find("connect-src ws://127.0.0.1:5555;"), std::string::npos);
  // Other files carry no policy of their own.
  EXPECT_FALSE(s.resolve("/lf.js")->csp);
}

TEST(PageServer, RequestsMustComeToOurAddressFromOurOrigin) {
  PageServer s = make_server();
  struct Case {
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::optional<std::string> site;
    bool upgrade;
    bool allowed;
  };
  const std::optional<std::string> none;
  const Case cases[] = {
      {"127.0.0.1:5555", none, none, false, true},
      {"127.0.0.1:5555", "http://127.0.0.1:5555", "same-origin", false, true},
      {"127.0.0.1:5555", none, "none", false, true},
      {"127.0.0.1:5555", "http://127.0.0.1:5555", none, true, true},
      {none, none, none, false, false},
      {"localhost:5555", none, none, false, false},
      {"127.0.0.1:5556", none, none, false, false},
      {"127.0.0.1", none, none, false, false},
      {"evil.test:5555", none, none, false, false},
      {"127.0.0.1:5555", "http://localhost:5555", none, false, false},
      {"127.0.0.1:5555", "https://127.0.0.1:5555", none, false, false},
      {"127.0.0.1:5555", "null", none, false, false},
      {"127.0.0.1:5555", "http://evil.test", none, true, false},
      {"127.0.0.1:5555", none, none, true, false},  // an upgrade must say where it comes from
      {"127.0.0.1:5555", none, "cross-site", false, false},
      {"127.0.0.1:5555", none, "same-site", false, false},
  };
  for (const auto& c : cases) {
    HttpRequest r = get("/");
    r.host = c.host;
    r.origin = c.origin;
    r.sec_fetch_site = c.site;
    r.websocket_upgrade = c.upgrade;
    auto refusal = s.check_request(r);
    EXPECT_EQ(!refusal.has_value(), c.allowed) << c.host.value_or("-") << " " << c.origin.value_or("-");
    if (refusal) {
      EXPECT_EQ(refusal->status, 403);
    }
  }
  // Our own values, but one of the guarded headers came twice: refused before
  // any value is judged.
  HttpRequest twice = get("/");
  twice.host = "127.0.0.1:5555";
  twice.repeated_guard_header = true;
  auto refusal = s.check_request(twice);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->status, 400);
}

TEST(PageServer, ServesWithTypesAndHeadersAndRefusesOtherMethods) {
  PageServer s = make_server();
  const std::vector<std::pair<std::string, std::string>> types = {
      {"/index.html", "text/html; charset=utf-8"}, {"/lf.js", "text/javascript; charset=utf-8"},
      {"/style.css", "text/css; charset=utf-8"},   {"/fonts/x.woff2", "font/woff2"},
      {"/noext", "text/html; charset=utf-8"},
  };
  for (const auto& [path, type] : types) {
    HttpResponse r = s.serve(get(path));
    EXPECT_EQ(r.status, 200) << path;
    ASSERT_NE(r.header("Content-Type"), nullptr);
    EXPECT_EQ(*r.header("Content-Type"), type) << path;
    EXPECT_EQ(*r.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(*r.header("Cache-Control"), "no-store");
  }
  EXPECT_EQ(PageServer::content_type("/x.bin", "\x89PNG\r\n\x1a\nrest"), "image/png");
  EXPECT_EQ(PageServer::content_type("/x.bin", std::string("\0\1\2", 3)), "application/octet-stream");
  EXPECT_EQ(PageServer::content_type("/x", "plain words"), "text/plain; charset=utf-8");

  EXPECT_EQ(s.serve(get("/index.html?lang=de#top")).status, 200);
  EXPECT_NE(s.serve(get("/index.html")).header("Content-Security-Policy"), nullptr);
  EXPECT_EQ(s.serve(get("/work%66lows")).body, s.serve(get("/workflows")).body);

  HttpRequest post = get("/index.html");
  post.method = "POST";
  EXPECT_EQ(s.serve(post).status, 405);
  EXPECT_EQ(s.serve(get("http://127.0.0.1:5555/index.html")).status, 400);
  EXPECT_EQ(s.serve(get("/bad%zzpath")).status, 400);
  EXPECT_EQ(s.serve(get("/nul%00.html")).status, 400);
  EXPECT_EQ(s.serve(get(std::string(kBridgePath))).status, 426);
}

// The ready window's empty page takes the colour it is asked for, only as
// six hex digits: nothing else from the address reaches the page.
TEST(PageServer, TheEmptyPageTakesOnlyAColourFromItsAddress) {
  PageServer s = make_server();
  const std::string blank(kBlankPagePath);
  const struct {
    std::string query;
    std::string body_has;  // empty: no colour at all
  } cases[] = {
      {"", ""},
      {"?bg=1b1c20", "<body bgcolor=\"#1b1c20\">"},
      {"?bg=EFF0F4#x", "<body bgcolor=\"#EFF0F4\">"},
      {"?bg=1b1c2", ""},
      {"?bg=1b1c20a", ""},
      {"?bg=\"><scr", ""},
      {"?bg=%22%3E%3Cs", ""},
      {"?x=1b1c20", ""},
  };
  for (const auto& c : cases) {
    const HttpResponse r = s.serve(get(blank + c.query));
    EXPECT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(*r.header("Content-Security-Policy"), "default-src 'none'") << c.query;
    if (c.body_has.empty()) {
      EXPECT_EQ(r.body.find("<body"), std::string::npos) << c.query;
    } else {
      EXPECT_NE(r.body.find(c.body_has), std::string::npos) << c.query;
    }
  }
}

TEST(PageServer, TestPagesOnlyWhenGiven) {
  auto test_table = assetgen::OwnedAssetTable::build({{"/test/probe.html", "<script>p()</script>"}});
  ASSERT_TRUE(test_table);
  PageServer plain = make_server();
  EXPECT_EQ(plain.resolve("/test/probe.html")->path, "/index.html");
  PageServer testing = make_server(fixture_assets(), &(*test_table)->data());
  auto probe = testing.resolve("/test/probe");
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->path, "/test/probe.html");
  EXPECT_NE(probe->csp->find(assetgen::csp_sha256("p()")), std::string::npos);
}

// The development switch: a folder of unbundled pages answers first and is
// read on every request; the embedded table answers what it lacks.
TEST(PageServer, AFolderOfPagesAnswersFirstAndShowsEditsAtOnce) {
  testing::TempDir dir;
  const std::filesystem::path root = dir / "ui";
  auto write = [](const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  };
  write(root / "index.html", "<!doctype html><script>window.a = 1;</script><p>from disk</p>");
  write(root / "assets/m.js", "export const v = 1;");
  write(dir / "secret.txt", "outside the folder");
  PageServer s = make_server();
  s.serve_from_disk(root);

  EXPECT_EQ(s.resolve("/assets/m.js")->body, "export const v = 1;");
  write(root / "assets/m.js", "export const v = 2;");
  EXPECT_EQ(s.resolve("/assets/m.js")->body, "export const v = 2;") << "read anew on every request";
  EXPECT_EQ(s.resolve("/fonts/x.woff2")->path, "/fonts/x.woff2") << "what the folder lacks comes from the table";
  EXPECT_NE(s.resolve("/gone.js")->body.find("from disk"), std::string::npos) << "the fallback page too";

  auto page = s.resolve("/index.html");
  ASSERT_TRUE(page->csp);
  EXPECT_NE(page->csp->find(assetgen::csp_sha256("window.a = 1;")), std::string::npos);
  write(root / "index.html", "<!doctype html><script>window.a = 2;</script><p>from disk</p>");
  page = s.resolve("/index.html");
  EXPECT_NE(page->csp->find(assetgen::csp_sha256("window.a = 2;")), std::string::npos) << "hashed as it is now";
  EXPECT_EQ(page->csp->find(assetgen::csp_sha256("window.a = 1;")), std::string::npos);

  for (const std::string escape : {"/../secret.txt", "/assets/../../secret.txt", "/./../secret.txt", "//secret.txt",
                                   "/assets\\..\\..\\secret.txt"}) {
    auto r = s.resolve(escape);
    ASSERT_TRUE(r.ok()) << escape;
    EXPECT_EQ(r->body.find("outside the folder"), std::string::npos) << escape;
  }
}

}  // namespace
}  // namespace twk::host
