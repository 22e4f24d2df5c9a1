#include "base/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace twk {
namespace {

TEST(ParseUrl, ReadsTheAuthorityOfAbsoluteUrls) {
  struct Case {
    std::string url;
    std::string scheme;
    std::string userinfo;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string rest;
  };
  const std::vector<Case> cases = {
      {"https://app.tarnwick.ai", "https", "", "app.tarnwick.ai", std::nullopt, ""},
      {"http://127.0.0.1:8080/x?y", "http", "", "127.0.0.1", 8080, "/x?y"},
      // Upper case: the scheme is lower-cased, the host kept as written.
      {"HTTPS://App.Tarnwick.AI:443/Path", "https", "", "App.Tarnwick.AI", 443, "/Path"},
      {"http://user:pw@host.test:1/", "http", "user:pw", "host.test", 1, "/"},
      {"http://user@host.test", "http", "user", "host.test", std::nullopt, ""},
      {"http://@h/", "http", "", "h", std::nullopt, "/"},
      {"http://h:/", "http", "", "h", std::nullopt, "/"},  // an empty port is no port
      {"http://h:0", "http", "", "h", 0, ""},
      {"http://h:65535", "http", "", "h", 65535, ""},
      {"http://host.test?q=a@b:c", "http", "", "host.test", std::nullopt, "?q=a@b:c"},  // "@" after the authority
      {"http://host.test#f/g", "http", "", "host.test", std::nullopt, "#f/g"},
      {"https://host.test./", "https", "", "host.test.", std::nullopt, "/"},
      {"https://xn--bcher-kva.example/", "https", "", "xn--bcher-kva.example", std::nullopt, "/"},
      {"https://bücher.example/", "https", "", "bücher.example", std::nullopt, "/"},  // UTF-8 as typed
      {"ftp://x.test/", "ftp", "", "x.test", std::nullopt, "/"},  // any scheme; callers choose theirs
      {"svn+ssh://x.test", "svn+ssh", "", "x.test", std::nullopt, ""},
      // IPv6 literals keep their brackets and lose their zone.
      {"http://[::1]:8080/a", "http", "", "[::1]", 8080, "/a"},
      {"http://[::1]", "http", "", "[::1]", std::nullopt, ""},
      {"http://[fe80::1%25eth0]/", "http", "", "[fe80::1]", std::nullopt, "/"},
      {"http://[::ffff:1.2.3.4]/", "http", "", "[::ffff:1.2.3.4]", std::nullopt, "/"},
      {"http://[2001:db8:0:0:0:0:0:1]", "http", "", "[2001:db8:0:0:0:0:0:1]", std::nullopt, ""},
      {"http://[2001:DB8::]:1", "http", "", "[2001:DB8::]", 1, ""},
      {"http://u@[::]:2/", "http", "u", "[::]", 2, "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const std::optional<UrlParts> parts = parse_url(c.url);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->scheme, c.scheme);
    EXPECT_EQ(parts->userinfo, c.userinfo);
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->port, c.port);
    EXPECT_EQ(parts->rest, c.rest);
  }
}

TEST(ParseUrl, RefusesWhatIsNotAnAbsoluteUrlWithAHost) {
  const std::vector<std::string> cases = {
      "",
      "garbage",
      "app.tarnwick.ai",  // no scheme
      "app.tarnwick.ai/x",
      "app.tarnwick.ai:443",  // reads as scheme "app.tarnwick.ai" without "//"
      "//host.test/x",
      "http:/host.test",
      "javascript:alert(1)",
      "mailto:a@b.test",
      "file:///etc/passwd",  // no host
      "http://",
      "http:///x",
      "http://?q",
      "1http://host.test",  // a scheme starts with a letter
      "ht tp://host.test",
      "http://a b/",
      "http://host.test/a b",  // a space anywhere
      "http://h\t/",
      "http://host.test/\n",
      "http://host\x7f.test",
      "http://h@/",
      "http://a@b@c/",
      "http://h\\x/y",
      "http://h%41st.test/",
      "http://h;x/",
      "http://h:abc/",
      "http://h:-1/",
      "http://h:65536/",
      "http://h:99999/",
      "http://h:1:2/",
      "http://[::1",
      "http://[::1]x/",
      "http://[::1]:x",
      "http://[]/",
      "http://[zz::1]/",
      "http://[1.2.3.4]/",
      "http://[1:2:3:4:5:6:7:8:9]/",
      "http://[1:2:3:4:5:6:7]/",  // seven groups and no "::"
      "http://[1::2::3]/",
      "http://[::12345]/",
      "http://[:1:2:3:4:5:6:7]/",
      "http://[1:2:3:4:5:6:7::8]/",  // "::" must stand for a group at least
      "http://[::1.2.3]/",
      "http://[::256.1.1.1]/",
      "http://[1.2.3.4::]/",
  };
  for (const auto& url : cases) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(parse_url(url).has_value());
  }
}

}  // namespace
}  // namespace twk
