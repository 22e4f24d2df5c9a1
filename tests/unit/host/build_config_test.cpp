#include "host/build_config.h"

#include <gtest/gtest.h>

namespace twk::host {
namespace {

const BuildConfig& config() {
  static const BuildConfig c = [] {
    auto r = load_build_config();
    if (!r) throw std::runtime_error(r.error());
    return std::move(r).value();
  }();
  return c;
}

TEST(BuildConfig, IdentityAndMainWindowAreTheDeclaredOnes) {
  const BuildConfig& c = config();
  EXPECT_EQ(c.identity.product_name, "Tarnwick AI");
  EXPECT_EQ(c.identity.version, "1.7.6");
  EXPECT_EQ(c.identity.identifier, "com.morva.tarnwick-ai");
  EXPECT_EQ(c.identity.package_name, "tarnwick-ai");
  const MainWindowConfig& m = c.main_window;
  EXPECT_EQ(m.label, "main");
  EXPECT_EQ(m.page, "index.html");
  EXPECT_EQ(m.title, "Tarnwick AI");
  EXPECT_EQ(m.width, 640);
  EXPECT_EQ(m.height, 600);
  EXPECT_EQ(m.min_width, 560);
  EXPECT_EQ(m.min_height, 480);
  EXPECT_TRUE(m.center);
  EXPECT_FALSE(m.visible) << "hidden until its page or the tray shows it";
  EXPECT_FALSE(m.decorations);
  EXPECT_TRUE(m.resizable && m.maximizable && m.minimizable && m.closable && m.focus && m.shadow);
  EXPECT_FALSE(m.transparent || m.always_on_top || m.skip_taskbar);
  EXPECT_EQ(m.background, (Rgba{0x1b, 0x1c, 0x20, 255}));
  EXPECT_TRUE(c.global_script_interface);
  EXPECT_EQ(c.link_scheme, "zuvuzerero");
}

TEST(BuildConfig, PolicyHasNineDirectivesInOrderWithTheBridgeOfThePort) {
  const CspPolicy p = csp_for_port(config().csp, 4321);
  std::vector<std::string> names;
  for (const auto& d : p) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"default-src", "script-src", "style-src", "img-src", "connect-src",
                                             "media-src", "object-src", "base-uri", "frame-ancestors"}));
  EXPECT_EQ(p[1].sources, (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
  EXPECT_EQ(p[4].sources[0], "ws://127.0.0.1:4321");
  EXPECT_EQ(p[4].sources[1], "http://127.0.0.1:4321");
  EXPECT_EQ(p[4].sources.size(), 7u) << "bridge, its http form, service, two analytics, two release origins";
  for (std::size_t i = 2; i < p[4].sources.size(); ++i) EXPECT_EQ(p[4].sources[i].rfind("https://", 0), 0u);
  const std::string text = render_csp(p);
  EXPECT_EQ(text.rfind("default-src 'self'; script-src 'self' 'unsafe-inline'; style-src", 0), 0u);
  EXPECT_NE(text.find("; object-src 'none'; base-uri 'self'; frame-ancestors 'none'"), std::string::npos);
}

TEST(BuildConfig, UpdaterKeyIsTheSigningToolsTwoLineKeyFile) {
  const BuildConfig& c = config();
  ASSERT_EQ(c.updater_endpoints.size(), 1u);
  EXPECT_EQ(c.updater_endpoints[0].rfind("https://", 0), 0u);
  EXPECT_EQ(c.updater_public_key.size(), 152u);
  auto file = decode_base64(c.updater_public_key);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 114u);
  auto key = decode_updater_key(c.updater_public_key);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key->comment.rfind("untrusted comment: minisign public key: ", 0), 0u);
}

TEST(BuildConfig, Base64IsStrict) {
  EXPECT_EQ(decode_base64(""), std::string());
  EXPECT_EQ(decode_base64("Zm9v"), "foo");
  EXPECT_EQ(decode_base64("Zm8="), "fo");
  EXPECT_EQ(decode_base64("Zg=="), "f");
  for (const char* bad : {"Zm9", "Zm9v=", "Z===", "Zg=a", "Zm9v\n", "Zm-v", "=Zm9"}) {
    EXPECT_FALSE(decode_base64(bad)) << bad;
  }
}

// Each broken configuration names what is wrong, so a bad build setting
// fails the build instead of the program.
TEST(BuildConfig, RefusesBrokenConfigurations) {
  const std::string app(embedded_app_config());
  const std::string cap(embedded_capability());
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = app;
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
    return s;
  };
  struct Case {
    std::string app;
    std::string needle;
  };
  const std::vector<Case> cases = {
      {with("\"version\":\"1.7.6\"", "\"version\":\"1.7\""), "version"},
      {with("\"service\":\"https://", "\"service\":\"http://"), "origins.service"},
      {with("\"min_width\":560", "\"min_width\":700"), "minimum"},
      {with("\"background\":\"#1b1c20ff\"", "\"background\":\"black\""), "background"},
      {with("\"link_scheme\":\"zuvuzerero\"", "\"link_scheme\":\"Zu vu\""), "link_scheme"},
      {with("\"public_key\":\"dW50", "\"public_key\":\"eW50"), "public key"},
      {with("\"page\":\"index.html\"", "\"page\":\"main.html\""), "page"},
      {with("\"{service}\"", "\"{nowhere}\""), "unknown origin"},
      {"[]", "not a JSON object"},
  };
  for (const auto& c : cases) {
    auto r = parse_build_config(c.app, cap);
    ASSERT_FALSE(r) << c.needle;
    EXPECT_NE(r.error().find(c.needle), std::string::npos) << r.error();
  }
  EXPECT_TRUE(parse_build_config(app, cap));
  // A loopback service origin is accepted (test builds point it at a local peer).
  EXPECT_TRUE(parse_build_config(
      with("\"service\":\"https://api.tarnwick.ai\"", "\"service\":\"http://127.0.0.1:8123\""), cap));
}

}  // namespace
}  // namespace twk::host
