// The own service's account routes with standing answers of a signed-in
// account, for tests that drive the whole program (pages, benchmarks):
// device sign-in that approves at the first check, credits, modes,
// shortcuts, workflows, sync stamps that never change, feedback and score.
// Scripted replies queued on a route still come first.
#pragma once

#include "peers/peer.h"

namespace twk::peers {

// The token the device check hands out.
inline constexpr const char* kAccountToken = "peer-token";

void install_account_routes(Peer& peer);

}  // namespace twk::peers
