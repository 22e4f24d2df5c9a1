#include "ai/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "ai/cloud_ai.h"
#include "ai/curl_library.h"
#include "unit/ai/ai_fixture.h"

namespace twk::ai {
namespace {

using namespace testing;
using namespace std::chrono_literals;

HttpRequest post(const std::string& url, std::string body) {
  HttpRequest r;
  r.method = "POST";
  r.url = url;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

TEST(HttpClient, SendsTheRequestExactlyAsBuilt) {
  PeerFixture f;
  f.peer.always("POST", "/api/x", Reply::json(200, R"({"ok":true})"));
  HttpRequest r = post(f.peer.origin() + "/api/x?code=a%26b", R"({"b":1,"a":"ü"})");
  r.headers.push_back({"x-desktop-token", ""});  // sent even when empty
  r.headers.push_back({"Authorization", "Bearer sk-%41 b"});
  HttpOutcome o = f.http->send(r);
  ASSERT_TRUE(o.ok()) << o.error->description;
  EXPECT_EQ(o.response.status, 200);
  EXPECT_EQ(o.response.body, R"({"ok":true})");
  EXPECT_EQ(o.response.header("content-type"), "application/json");

  const auto req = f.only_request();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/api/x");
  EXPECT_EQ(req.query, "code=a%26b");
  EXPECT_EQ(req.body, R"({"b":1,"a":"ü"})");
  EXPECT_EQ(req.header("x-desktop-token"), "");
  EXPECT_EQ(req.header("authorization"), "Bearer sk-%41 b");
  EXPECT_EQ(req.header_count("Content-Type"), 1u);
  EXPECT_EQ(req.header("Expect"), std::nullopt);
}

TEST(HttpClient, BodilessRequestsCarryNoInventedContentType) {
  PeerFixture f;
  f.peer.always("POST", "/api/auth/device/init", Reply::json(200, "{}"));
  f.peer.always("DELETE", "/api/modes", Reply::empty(204));
  HttpRequest init;
  init.method = "POST";
  init.url = f.peer.origin() + "/api/auth/device/init";
  ASSERT_TRUE(f.http->send(init).ok());
  HttpRequest del;
  del.method = "DELETE";
  del.url = f.peer.origin() + "/api/modes?id=1%26x%3Dy";
  ASSERT_TRUE(f.http->send(del).ok());

  const auto reqs = f.peer.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("Content-Length"), "0");
  EXPECT_EQ(reqs[0].header("Content-Type"), std::nullopt);
  EXPECT_EQ(reqs[1].method, "DELETE");
  EXPECT_EQ(reqs[1].query, "id=1%26x%3Dy");
  EXPECT_EQ(reqs[1].header("Content-Type"), std::nullopt);
  EXPECT_EQ(reqs[1].body, "");
}

TEST(HttpClient, RefusesOtherSchemesBadUrlsAndHeaderInjection) {
  PeerFixture f;
  const int port = f.peer.port();
  const std::string bad_urls[] = {
      "file:///etc/passwd",
      "ftp://127.0.0.1:" + std::to_string(port) + "/x",
      "gopher://127.0.0.1:" + std::to_string(port) + "/x",
      "127.0.0.1:" + std::to_string(port) + "/no-scheme",
      "http://127.0.0.1:" + std::to_string(port) + "/with space",
      "",
  };
  for (const auto& url : bad_urls) {
    HttpOutcome o = f.http->send(post(url, "{}"));
    ASSERT_FALSE(o.ok()) << url;
    EXPECT_EQ(o.error->kind, NetErrorKind::kInvalidRequest) << url;
    EXPECT_FALSE(o.got_reply());
  }
  HttpRequest injected = post(f.peer.origin() + "/x", "{}");
  injected.headers.push_back({"x-api-key", "k\r\nX-Evil: 1"});
  EXPECT_EQ(f.http->send(injected).error->kind, NetErrorKind::kInvalidRequest);
  EXPECT_EQ(f.peer.count(), 0u);
}

TEST(HttpClient, RedirectsAreFollowedOnlyWhenAsked) {
  PeerFixture f;
  Reply redirect = Reply::empty(302);
  redirect.header("Location", f.peer.origin() + "/elsewhere");
  f.peer.always("GET", "/start", redirect);
  f.peer.always("GET", "/elsewhere", Reply::json(200, "{}"));
  HttpRequest r;
  r.url = f.peer.origin() + "/start";
  r.headers = {{"x-api-key", "secret"}};
  HttpOutcome o = f.http->send(r);
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o.response.status, 302);
  EXPECT_EQ(f.peer.count(), 1u);

  r.headers.clear();
  r.follow_redirects = true;
  o = f.http->send(r);
  EXPECT_EQ(o.response.status, 200);
  EXPECT_EQ(f.peer.requests_to("GET", "/elsewhere").size(), 1u);
}

TEST(HttpClient, RedirectToAnotherSchemeIsRefused) {
  PeerFixture f;
  Reply redirect = Reply::empty(302);
  redirect.header("Location", "file:///etc/passwd");
  f.peer.always("GET", "/start", redirect);
  HttpRequest r;
  r.url = f.peer.origin() + "/start";
  r.follow_redirects = true;
  HttpOutcome o = f.http->send(r);
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error->kind, NetErrorKind::kInvalidRequest);
}

TEST(HttpClient, FailureKindsOfRequestsThatGetNoReply) {
  keep_loopback_off_proxies();
  Peer tls(Peer::Options{.tls = true});
  Peer hang;
  hang.always("POST", "/x", Reply::hang());
  Peer closer;
  closer.always("POST", "/x", Reply::close_no_reply());
  // Only the hang should run out of time: the others get a generous limit,
  // so a slow TLS handshake under a sanitizer is not mistaken for one.
  auto http = client_for("http://unused");
  auto quick_http = client_for("http://unused", hang_limits());

  struct Case {
    std::string url;
    NetErrorKind kind;
    bool quick = false;
  };
  const Case cases[] = {
      {tls.origin() + "/x", NetErrorKind::kTls},
      {"http://127.0.0.1:" + std::to_string(peers::closed_port()) + "/x", NetErrorKind::kConnect},
      {"http://nonexistent.invalid/x", NetErrorKind::kResolve},
      {hang.origin() + "/x", NetErrorKind::kTimeout, true},
      {closer.origin() + "/x", NetErrorKind::kOther},
  };
  for (const auto& c : cases) {
    HttpOutcome o = (c.quick ? quick_http : http)->send(post(c.url, "{}"));
    ASSERT_FALSE(o.ok()) << c.url;
    EXPECT_EQ(o.error->kind, c.kind) << c.url << ": " << o.error->description;
    EXPECT_FALSE(o.error->after_headers) << c.url;
    EXPECT_FALSE(o.error->description.empty());
    EXPECT_EQ(o.error->description.find("/x"), std::string::npos) << "no URL in the description";
  }
  hang.release_hangs();
}

TEST(HttpClient, BodyFailuresAfterTheStatusCountAsAReplyWithAnEmptyBody) {
  PeerFixture f;
  Reply truncated = Reply::json(200, R"({"result":"long answer"})");
  truncated.truncate_at = 5;
  f.peer.script("POST", "/x", truncated);
  Reply stalled = Reply::sse({Piece{"data: 1\n\n"}});
  stalled.fault = Reply::Fault::kHangAfterPieces;
  f.peer.script("POST", "/x", stalled);
  auto stalls = client_for(f.peer.origin(), hang_limits());

  for (int i = 0; i < 2; ++i) {
    TextReply r = exchange_text(i == 0 ? *f.http : *stalls, post(f.peer.origin() + "/x", "{}"));
    EXPECT_FALSE(r.no_reply) << i;
    EXPECT_EQ(r.status, 200) << i;
    EXPECT_EQ(r.body, "") << i;
    ASSERT_TRUE(r.cut) << i << ": the broken body is reported, not hidden";
    ASSERT_NE(r.lost(), nullptr) << i;
    EXPECT_EQ(r.lost()->kind, i == 0 ? NetErrorKind::kOther : NetErrorKind::kTimeout) << r.lost()->description;
  }
  f.peer.release_hangs();
}

TEST(HttpClient, IdleLimitCountsTheQuietTimeNotTheWholeExchange) {
  PeerFixture f;
  std::vector<Piece> slow;
  for (int i = 0; i < 8; ++i) slow.push_back(Piece{"x", 100ms});  // 800 ms in all, never quiet for 400 ms
  f.peer.script("POST", "/slow", Reply::sse(slow));
  Reply stall = Reply::sse({Piece{"x"}});
  stall.fault = Reply::Fault::kHangAfterPieces;
  f.peer.script("POST", "/stall", stall);
  f.peer.script("POST", "/silent", Reply::hang());

  HttpRequest r = post(f.peer.origin() + "/slow", "{}");
  r.timeout = Millis(20000);
  r.idle_timeout = Millis(400);
  std::string got;
  HttpOutcome o = f.http->send(r, [&](int, std::string_view b) {
    got.append(b);
    return true;
  });
  EXPECT_TRUE(o.ok()) << o.error->description;
  EXPECT_EQ(got, "xxxxxxxx");

  for (const std::string path : {"/stall", "/silent"}) {
    r.url = f.peer.origin() + path;
    const auto start = std::chrono::steady_clock::now();
    o = f.http->send(r, [](int, std::string_view) { return true; });
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(o.ok()) << path;
    EXPECT_EQ(o.error->kind, NetErrorKind::kTimeout) << path;
    EXPECT_TRUE(o.error->description.starts_with("Timeout was reached: no data received for 400 milliseconds"))
        << o.error->description;
    EXPECT_EQ(o.error->after_headers, path == "/stall");
    EXPECT_LT(took, *r.timeout) << path << ": the idle limit ended it, not the total one";
  }
  f.peer.release_hangs();
}

// The body goes quiet after its first piece: only the heartbeats, the fifth
// of which cancels the exchange, end it.
TEST(HttpClient, HeartbeatRunsWhileTheBodyIsQuiet) {
  PeerFixture f;
  Reply quiet = Reply::sse({Piece{"a"}});
  quiet.fault = Reply::Fault::kHangAfterPieces;
  f.peer.always("POST", "/s", quiet);
  HttpRequest r = post(f.peer.origin() + "/s", "{}");
  r.cancel = std::make_shared<std::atomic<bool>>(false);
  std::string got;
  int beats_after_a = 0;
  r.heartbeat = [&] {
    if (!got.empty() && ++beats_after_a == 5) r.cancel->store(true);
  };
  HttpOutcome o = f.http->send(r, [&](int, std::string_view b) {
    got.append(b);
    return true;
  });
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error->kind, NetErrorKind::kAborted) << o.error->description;
  EXPECT_EQ(got, "a");
  EXPECT_EQ(beats_after_a, 5);
  f.peer.release_hangs();
}

TEST(HttpClient, StreamedBodyArrivesPieceByPieceWithItsStatus) {
  PeerFixture f;
  f.peer.always("POST", "/s", Reply::sse({Piece{"one"}, Piece{"two", 30ms}, Piece{"three", 30ms}}));
  std::vector<std::string> got;
  std::vector<int> statuses;
  HttpOutcome o = f.http->send(post(f.peer.origin() + "/s", "{}"), [&](int status, std::string_view bytes) {
    statuses.push_back(status);
    got.emplace_back(bytes);
    return true;
  });
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o.response.body, "");
  std::string all;
  for (const auto& g : got) all += g;
  EXPECT_EQ(all, "onetwothree");
  EXPECT_GE(got.size(), 3u) << "the delays keep the pieces apart";
  for (int s : statuses) EXPECT_EQ(s, 200);
}

TEST(HttpClient, SinkAndCancelFlagStopAnExchange) {
  PeerFixture f;
  Reply endless = Reply::sse({Piece{"a"}});
  endless.fault = Reply::Fault::kHangAfterPieces;
  f.peer.always("POST", "/s", endless);
  HttpOutcome o = f.http->send(post(f.peer.origin() + "/s", "{}"), [](int, std::string_view) { return false; });
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error->kind, NetErrorKind::kAborted);

  // Cancelled from another thread while the exchange waits for more: a
  // limit would end it as a time-out, not as aborted.
  HttpRequest r = post(f.peer.origin() + "/s", "{}");
  r.cancel = std::make_shared<std::atomic<bool>>(false);
  std::thread canceller([&f, flag = r.cancel] {
    f.peer.wait_for_requests(2);
    flag->store(true);
  });
  o = f.http->send(r, [](int, std::string_view) { return true; });
  canceller.join();
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error->kind, NetErrorKind::kAborted) << o.error->description;
  f.peer.release_hangs();
}

TEST(HttpClient, MultipartPartsInOrderWithTheFileNameEscaped) {
  PeerFixture f;
  f.peer.always("POST", "/up", Reply::json(200, "{}"));
  HttpRequest r;
  r.method = "POST";
  r.url = f.peer.origin() + "/up";
  const std::string audio("\x00\x01\xff\r\n--x", 8);
  r.form = {
      MultipartPart{"model", "whisper-1", std::nullopt, std::nullopt, nullptr},
      MultipartPart{"file", audio, std::string("a\"\r\nX: y.webm"), std::string("application/octet-stream"), nullptr},
      MultipartPart{"language", " de ", std::nullopt, std::nullopt, nullptr}};
  ASSERT_TRUE(f.http->send(r).ok());
  const auto req = f.only_request();
  ASSERT_EQ(req.parts.size(), 3u);
  EXPECT_EQ(req.parts[0].name, "model");
  EXPECT_EQ(req.parts[0].data, "whisper-1");
  EXPECT_EQ(req.parts[1].name, "file");
  EXPECT_EQ(req.parts[1].filename, "a%22%0D%0AX: y.webm");
  EXPECT_EQ(req.parts[1].content_type, "application/octet-stream");
  EXPECT_EQ(req.parts[1].data, audio);
  ASSERT_EQ(req.parts[1].headers.size(), 2u) << "no header injected by the file name";
  EXPECT_EQ(req.parts[2].data, " de ");
  EXPECT_TRUE(req.header("Content-Type")->starts_with("multipart/form-data; boundary="));
}

// A part read from a shared buffer: every byte arrives, each send reads it
// from the start, and the client lets go of the buffer afterwards.
TEST(HttpClient, SharedBytesPartIsStreamedWhole) {
  PeerFixture f;
  f.peer.always("POST", "/up", Reply::json(200, "{}"));
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(3u * 1024 * 1024 + 17);
  for (std::size_t i = 0; i < bytes->size(); ++i) bytes->at(i) = static_cast<std::uint8_t>((i * 131) ^ (i >> 9));
  HttpRequest r;
  r.method = "POST";
  r.url = f.peer.origin() + "/up";
  r.form = {MultipartPart{"audio", "ignored", std::string("a.wav"), std::string("audio/wav"), bytes},
            MultipartPart{"n", "1", std::nullopt, std::nullopt, nullptr}};
  ASSERT_TRUE(f.http->send(r).ok());
  ASSERT_TRUE(f.http->send(r).ok());
  r.form.clear();
  EXPECT_EQ(bytes.use_count(), 1);
  const auto reqs = f.peer.requests();
  ASSERT_EQ(reqs.size(), 2u);
  const std::string want(bytes->begin(), bytes->end());
  for (const auto& req : reqs) {
    ASSERT_EQ(req.parts.size(), 2u);
    EXPECT_EQ(req.parts[0].data.size(), want.size());
    EXPECT_TRUE(req.parts[0].data == want);
    EXPECT_EQ(req.parts[0].content_type, "audio/wav");
    EXPECT_EQ(req.parts[1].data, "1");
  }
}

TEST(HttpClient, StatusTextHostAndPercentEncoding) {
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(529), "529 <unknown status code>");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(percent_encode("a/b?c#d e"), "a%2Fb%3Fc%23d%20e");
  EXPECT_EQ(percent_encode("gemini-3.6-flash_x~"), "gemini-3.6-flash_x~");
  EXPECT_EQ(percent_encode("ü&="), "%C3%BC%26%3D");
}

// The host names messages show; a text that is no URL is shown as it is.
TEST(HttpClient, HostOfAUrl) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://app.tarnwick.ai", "app.tarnwick.ai"},
      {"http://127.0.0.1:8080/x?y", "127.0.0.1"},
      {"HTTPS://App.Tarnwick.AI:443/Path", "App.Tarnwick.AI"},
      {"https://user:secret@app.tarnwick.ai/", "app.tarnwick.ai"},  // the user part never shows
      {"http://[::1]:40712/api", "[::1]"},
      {"http://[fe80::1%25eth0]/", "[fe80::1]"},
      {"app.tarnwick.ai", "app.tarnwick.ai"},  // no scheme: the text itself
      {"app.tarnwick.ai:443", "app.tarnwick.ai:443"},
      {"not a url", "not a url"},
      {"http://h:99999/", "http://h:99999/"},
      {"", ""},
  };
  for (const auto& [url, host] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(host_of(url), host);
  }
}

// The transfer library is found by its soname, every entry point checked;
// anything else is a reason in words, never a crash at the first call.
TEST(CurlLibrary, LoadsTheLibraryOrSaysWhyNot) {
  const CurlLibrary& curl = curl_library();
  ASSERT_TRUE(curl.usable()) << curl.error;
  EXPECT_NE(curl.easy_init, nullptr);
  EXPECT_NE(curl.free, nullptr);
  EXPECT_GE(curl.version_info(CURLVERSION_NOW)->version_num, kCurlOldestVersion);

  const CurlLibrary missing = load_curl_library("libcurl-not-installed.so.4");
  EXPECT_FALSE(missing.usable());
  EXPECT_THAT(missing.error, ::testing::HasSubstr("the transfer library could not be loaded"));
  EXPECT_THAT(missing.error, ::testing::HasSubstr("libcurl-not-installed.so.4"));
  EXPECT_EQ(missing.easy_init, nullptr);

  // A library that is there but is not libcurl.
  const CurlLibrary wrong = load_curl_library("libc.so.6");
  EXPECT_FALSE(wrong.usable());
  EXPECT_EQ(wrong.error, "the transfer library libc.so.6 lacks curl_global_init");
  EXPECT_EQ(wrong.handle, nullptr);
  EXPECT_EQ(wrong.easy_init, nullptr);
}

TEST(ClassifyNetworkError, EachRuleInOrder) {
  auto err = [](NetErrorKind kind, std::vector<std::string> causes, std::string desc = "desc") {
    NetError e;
    e.kind = kind;
    e.causes = std::move(causes);
    e.description = std::move(desc);
    return e;
  };
  const std::string host = "app.tarnwick.ai";
  struct Case {
    NetError error;
    std::string expected;
  };
  const Case cases[] = {
      {err(NetErrorKind::kTimeout, {"operation timed out", "dns"}),
       "Timed out reaching app.tarnwick.ai. A firewall or proxy is most likely dropping the connection."},
      {err(NetErrorKind::kResolve, {"dns error: failed to look up the host name"}),
       "Could not resolve app.tarnwick.ai. DNS is being blocked or filtered on this network."},
      {err(NetErrorKind::kOther, {"Name or Service not known"}),
       "Could not resolve app.tarnwick.ai. DNS is being blocked or filtered on this network."},
      {err(NetErrorKind::kTls, {"tls handshake error", "SSL peer certificate was not OK"}),
       "TLS handshake failed. This network inspects HTTPS traffic and its root certificate is not trusted here."},
      {err(NetErrorKind::kConnect, {"tcp connect error", "proxy refused the tunnel (407)"}),
       "A proxy is refusing the connection. It probably requires sign-in, which Tarnwick cannot do automatically."},
      {err(NetErrorKind::kConnect, {"tcp connect error", "Couldn't connect to server"}),
       "Connection to app.tarnwick.ai was refused or blocked. This is usually a firewall or proxy."},
      {err(NetErrorKind::kOther, {"request error", "Server returned nothing"}, "Server returned nothing"),
       "Network error: Server returned nothing"},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_network_error(c.error, host), c.expected);
}

TEST(ClassifyNetworkError, RealFailuresAgainstLoopback) {
  keep_loopback_off_proxies();
  Peer tls(Peer::Options{.tls = true});
  auto http = client_for("http://unused");
  auto classify = [&](const std::string& url) {
    HttpRequest r;
    r.url = url;
    return classify_network_error(*http->send(r).error, "svc.test");
  };
  EXPECT_EQ(classify(tls.origin() + "/"),
            "TLS handshake failed. This network inspects HTTPS traffic and its root certificate is not trusted here.");
  EXPECT_EQ(classify("http://127.0.0.1:" + std::to_string(peers::closed_port()) + "/"),
            "Connection to svc.test was refused or blocked. This is usually a firewall or proxy.");
  EXPECT_EQ(classify("http://nonexistent.invalid/"),
            "Could not resolve svc.test. DNS is being blocked or filtered on this network.");
}

}  // namespace
}  // namespace twk::ai
