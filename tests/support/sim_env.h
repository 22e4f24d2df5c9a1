// A simulated desktop on a fake clock for tests, with a spawner whose
// threads take part in simulated time, and a small key-script reader:
// key_script("+Ctrl +A -A -Ctrl U+00E9") gives the events of one batch
// (+ press, - release, U+XXXX a Unicode press and release).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/input.h"
#include "platform/keys.h"
#include "platform/sim/fake_clock.h"
#include "platform/sim/sim_desktop.h"
#include "platform/threads.h"
#include "platform/us_keyboard.h"

namespace twk::testing {

struct SimEnv {
  platform::FakeClock clock;
  platform::ThreadSpawner threads{clock};
  platform::sim::SimDesktop desk{clock};

  SimEnv() { desk.journal_sleeps(clock); }
  // Ends every thread still waiting on the clock (hook loops, detections
  // that outlived their caller) before the desktop goes.
  ~SimEnv() {
    clock.shutdown();
    threads.wait_all_ended();
  }
  std::int64_t now_ms() const { return clock.elapsed_ms(); }
};

inline std::uint32_t key_by_name(std::string_view name) {
  for (std::uint32_t vk = 1; vk < 256; ++vk) {
    if (platform::vk_name(vk) == name) return vk;
  }
  throw std::invalid_argument("unknown key name " + std::string(name));
}

inline std::vector<platform::KeyInput> key_script(std::string_view script) {
  std::vector<platform::KeyInput> out;
  std::istringstream in{std::string(script)};
  std::string token;
  while (in >> token) {
    platform::KeyInput e;
    if (token.rfind("U+", 0) == 0) {
      e.scan = static_cast<std::uint16_t>(std::strtoul(token.c_str() + 2, nullptr, 16));
      e.flags = platform::key_flag::kUnicode;
      out.push_back(e);
      e.flags |= platform::key_flag::kKeyUp;
      out.push_back(e);
      continue;
    }
    if (token.size() < 2 || (token[0] != '+' && token[0] != '-')) throw std::invalid_argument("bad key token " + token);
    e.vk = static_cast<std::uint16_t>(key_by_name(token.substr(1)));
    e.scan = static_cast<std::uint16_t>(platform::us_scan_code(e.vk));
    e.flags = token[0] == '-' ? platform::key_flag::kKeyUp : 0;
    out.push_back(e);
  }
  return out;
}

}  // namespace twk::testing
