// Commands that exist only when the program runs with --test-mode, for the
// page tests: they let a test page reach each road of the bridge (a reply,
// an argument error, an async reply, an event from the back end, a window of
// another label) without depending on any subsystem's commands.
#pragma once

#include "core/commands/command_table.h"
#include "host/host.h"

namespace twk::host {

void register_test_commands(core::commands::CommandTable& table, Host& host);

// A window as the tests read it: {"exists": false}, or its flags, outer
// position, inner size, scale, whether its page finished loading, and its
// X11 window id ("native", null without real windows).
OrderedJson window_state_json(Host& host, const std::string& label);

}  // namespace twk::host
