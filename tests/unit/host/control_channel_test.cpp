// The test control channel's address on the host: open only in test mode,
// under the bridge's Host and Origin rules and a secret of its own; once
// admitted, each message gets its endpoint's one reply.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/build_config.h"
#include "host/host.h"
#include "host/random.h"
#include "support/data_dir.h"
#include "unit/host/support/host_fixture.h"
#include "unit/host/support/raw_ws.h"

namespace twk::host {
namespace {

using testing::RawWs;

class EchoEndpoint final : public ControlEndpoint {
 public:
  bool accept(std::string_view secret) const override { return constant_time_equal(secret, "s3cret"); }
  std::string handle(std::string_view message) override { return "echo:" + std::string(message); }
};

struct Rig {
  explicit Rig(bool test_mode, bool with_endpoint) {
    HostSettings s;
    s.port = 0;
    s.test_mode = test_mode;
    s.data_dir = data.data_dir();
    host = std::make_unique<Host>(testing::shipped_build_config(), loop.loop(), rig.dispatcher(), s);
    if (with_endpoint) host->set_control_endpoint(&endpoint);
    EXPECT_TRUE(host->start());
    origin = "http://127.0.0.1:" + std::to_string(host->port());
  }
  ~Rig() {
    host->stop();
    loop.stop();
  }
  testing::DataDirScope data;
  testing::LoopThread loop;
  testing::CommandRig rig;
  EchoEndpoint endpoint;
  std::unique_ptr<Host> host;
  std::string origin;
};

TEST(ControlChannel, IsAdmittedOnlyInTestModeWithOurOriginAndItsSecret) {
  struct Case {
    const char* what;
    bool test_mode;
    bool endpoint;
    std::string target;
    bool our_origin;
    int status;
  };
  const std::vector<Case> cases = {
      {"outside test mode the address does not exist", false, true, "/__twk/control?s=s3cret", true, 404},
      {"test mode without an endpoint", true, false, "/__twk/control?s=s3cret", true, 404},
      {"no secret", true, true, "/__twk/control", true, 403},
      {"empty secret", true, true, "/__twk/control?s=", true, 403},
      {"wrong secret", true, true, "/__twk/control?s=s3creT", true, 403},
      {"secret of another address", true, true, "/__twk/controls?s=s3cret", true, 404},
      {"another origin", true, true, "/__twk/control?s=s3cret", false, 403},
      {"admitted", true, true, "/__twk/control?x=1&s=s3cret", true, 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r(c.test_mode, c.endpoint);
    RawWs ws = RawWs::connect(r.host->port(), c.target, c.our_origin ? r.origin : "http://evil.test");
    EXPECT_EQ(ws.status(), c.status) << ws.response();
  }
}

TEST(ControlChannel, AnswersEachMessageOnItsConnectionAndLeavesTheBridgeAlone) {
  Rig r(true, true);
  RawWs ws = RawWs::connect(r.host->port(), "/__twk/control?s=s3cret", r.origin);
  ASSERT_EQ(ws.status(), 101);
  // No bridge hello: the control connection is not a window's page.
  ws.send_text(R"({"id":1,"op":"state"})");
  EXPECT_EQ(ws.read_text(), R"(echo:{"id":1,"op":"state"})");
  ws.send_text("second");
  EXPECT_EQ(ws.read_text(), "echo:second");
  EXPECT_FALSE(r.host->bridge().connected("main"));
  EXPECT_EQ(r.host->bridge().connection_count(), 0u);
}

}  // namespace
}  // namespace twk::host
