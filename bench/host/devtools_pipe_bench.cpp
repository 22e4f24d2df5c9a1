// One DevTools command and its reply over the pipe, against a peer thread
// that answers at once: the driver's own share of every window operation
// that goes to the browser (the browser's share is measured by the page
// test under Xvfb).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "host/devtools_pipe.h"

namespace {

using namespace std::chrono_literals;

void BM_DevToolsRoundTrip(benchmark::State& state) {
  int to_browser[2];
  int from_browser[2];
  if (::pipe2(to_browser, O_CLOEXEC) != 0 || ::pipe2(from_browser, O_CLOEXEC) != 0) {
    state.SkipWithError("no pipe");
    return;
  }
  // Answers every command with an empty result, by its id.
  std::thread peer([in = to_browser[0], out = from_browser[1]] {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::read(in, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      for (std::size_t end; (end = buffer.find('\0')) != std::string::npos;) {
        auto command = twk::parse_json(buffer.substr(0, end));
        buffer.erase(0, end + 1);
        if (!command) continue;
        const std::string reply = R"({"id":)" + twk::dump_compact((*command)["id"]) + R"(,"result":{}})";
        (void)!::write(out, reply.c_str(), reply.size() + 1);  // with its NUL
      }
    }
    ::close(in);
    ::close(out);
  });
  {
    twk::host::DevToolsPipe pipe(to_browser[1], from_browser[0], {}, {});
    twk::Json bounds = twk::Json::object();
    bounds["windowId"] = 101;
    bounds["bounds"] = {{"left", 100}, {"top", 80}, {"width", 700}, {"height", 560}, {"windowState", "normal"}};
    for (auto _ : state) {
      auto r = pipe.call("Browser.setWindowBounds", bounds, 5s);
      if (!r) state.SkipWithError(r.error().c_str());
    }
  }
  peer.join();
}
BENCHMARK(BM_DevToolsRoundTrip)->UseRealTime();

}  // namespace
