// twk_peer: the loopback peer as a program, for tests that drive the system
// from outside (pages in a browser).
//
//   twk_peer [--port N] [--cors] [--account] [--script FILE]
//
// --account answers the own service's account routes as a signed-in
// account would (peers/account_routes.h).
// Prints "listening on http://127.0.0.1:PORT" and serves until SIGINT,
// SIGTERM or the end of standard input. The control routes are on:
//   POST /__peer/script   {"method":"POST","path":"/api/x","always":false,"replies":[{...}]}
//   GET  /__peer/requests every recorded request as JSON
//   POST /__peer/reset    forget scripts and requests
//   POST /__peer/release  send the held replies ("held":true), close the hangs
// A script FILE holds a JSON array of such script objects, loaded at start.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include "peers/account_routes.h"
#include "peers/peer.h"

namespace {

void load_script(twk::peers::Peer& peer, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_array()) {
    std::cerr << "twk_peer: " << path << " is not a JSON array\n";
    std::exit(2);
  }
  for (const auto& s : j) {
    const std::string method = s.value("method", std::string("GET"));
    const std::string route = s.value("path", std::string("/"));
    const bool always = s.value("always", false);
    for (const auto& r : s.value("replies", nlohmann::json::array())) {
      if (always) {
        peer.always(method, route, twk::peers::Peer::reply_from_json(r));
      } else {
        peer.script(method, route, twk::peers::Peer::reply_from_json(r));
      }
    }
  }
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): a peer that throws ends loudly; its test sees it
int main(int argc, char** argv) {
  twk::peers::Peer::Options options;
  options.control = true;
  std::string script;
  bool account = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      options.port = std::atoi(argv[++i]);
    } else if (a == "--cors") {
      options.cors = true;
    } else if (a == "--account") {
      account = true;
    } else if (a == "--script" && i + 1 < argc) {
      script = argv[++i];
    } else {
      std::cerr << "usage: twk_peer [--port N] [--cors] [--account] [--script FILE]\n";
      return 2;
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  twk::peers::Peer peer(options);
  if (account) twk::peers::install_account_routes(peer);
  if (!script.empty()) load_script(peer, script);
  std::cout << "listening on " << peer.origin() << std::endl;

  // Ends on a signal or when standard input closes (the parent went away).
  std::thread stdin_watch([] {
    char buf[256];
    while (::read(0, buf, sizeof(buf)) > 0) {
    }
    ::kill(::getpid(), SIGTERM);
  });
  stdin_watch.detach();
  int sig = 0;
  sigwait(&set, &sig);
  peer.stop();
  return 0;
}
