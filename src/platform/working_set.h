// The process's resident set at rest.
#pragma once

#include <cstddef>

namespace twk::platform {

// Drops this process's mappings of its own program code (the executable's
// read-only, executable segments), as a tray program trims its working set
// once started. Start-up runs code spread over the whole program once (every
// command's registration, every subsystem's wiring), which leaves most of it
// mapped though little of it runs again while the program waits: about 4 MB
// of a resident set near 21 MB. The pages stay in the system's page cache,
// and code that runs later maps its page back with a minor fault. Nothing
// written is touched: data, heap and stacks stay as they are. Skipped while
// a debugger is attached (its breakpoints live in private copies of code
// pages). Returns the bytes of code whose mappings were dropped.
std::size_t release_program_code_pages();

}  // namespace twk::platform
