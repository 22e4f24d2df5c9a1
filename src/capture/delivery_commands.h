// The front-end commands of delivery: the paste prompt's, the result
// window's Insert and close, the review switch, and the two clipboard
// commands. Bodies that paste are blocking commands (the serial worker).
#pragma once

#include "capture/delivery_env.h"
#include "core/commands/command_table.h"

namespace twk::capture {

// `env` must outlive the table.
void register_delivery_commands(core::commands::CommandTable& table, const DeliveryEnv& env);

}  // namespace twk::capture
