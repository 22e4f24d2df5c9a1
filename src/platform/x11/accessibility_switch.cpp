#include "platform/x11/accessibility_switch.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>

#include "platform/diag.h"

namespace twk::platform::x11 {
namespace {

constexpr const char* kStatusBus = "org.a11y.Bus";
constexpr const char* kStatusPath = "/org/a11y/bus";
constexpr const char* kStatusInterface = "org.a11y.Status";

// The session bus (or the one at `address`), each call on it bounded by
// `timeout`; null when it cannot be reached.
sd_bus* open_bus(const std::string& address, std::chrono::milliseconds timeout) {
  const auto usec = static_cast<std::uint64_t>(
      std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count(), 1));
  sd_bus* bus = nullptr;
  if (address.empty()) {
    if (sd_bus_open_user(&bus) < 0) return nullptr;
    sd_bus_set_method_call_timeout(bus, usec);
    return bus;
  }
  if (sd_bus_new(&bus) < 0) return nullptr;
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_set_method_call_timeout(bus, usec) < 0 || sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

std::optional<bool> read_enabled(sd_bus* bus) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int enabled = 0;
  const int r =
      sd_bus_get_property_trivial(bus, kStatusBus, kStatusPath, kStatusInterface, "IsEnabled", &error, 'b', &enabled);
  sd_bus_error_free(&error);
  if (r < 0) return std::nullopt;
  return enabled != 0;
}

bool write_enabled(sd_bus* bus, bool on) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r = sd_bus_set_property(bus, kStatusBus, kStatusPath, kStatusInterface, "IsEnabled", &error, "b",
                                    static_cast<int>(on));
  sd_bus_error_free(&error);
  return r >= 0;
}

bool write_record(const std::filesystem::path& record) {
  std::ofstream out(record, std::ios::trunc);
  out << "The desktop's accessibility (org.a11y.Status IsEnabled) was off and process " << ::getpid()
      << " switched it on; it is switched off again at the program's quit.\n";
  out.flush();
  return out.good();
}

}  // namespace

AccessibilitySwitch::AccessibilitySwitch(const std::filesystem::path& records, std::string bus_address)
    : bus_(std::move(bus_address)) {
  if (!records.empty()) record_ = records / kAccessibilityRecordName;
  std::error_code ec;
  const bool recorded = !record_.empty() && std::filesystem::exists(record_, ec);
  sd_bus* bus = open_bus(bus_, kSwitchStartTimeout);
  if (bus == nullptr) {
    // Nothing can be switched now; a record stays for a start that can.
    ours_ = recorded;
    return;
  }
  const std::optional<bool> enabled = read_enabled(bus);
  if (enabled && *enabled) {
    // On: the person's own setting, unless a run that did not end left it on.
    ours_ = recorded;
    if (recorded) diag("[a11y] accessibility was left on by a run that did not end: switched off again at quit");
  } else if (enabled) {
    if (record_.empty() || !write_record(record_)) {
      diag("[a11y] accessibility is off and stays off: the change cannot be recorded in the data folder");
    } else if (write_enabled(bus, true)) {
      ours_ = true;
      diag(
          "[a11y] accessibility was off: switched on for this session (applications started before now expose "
          "their text once restarted)");
    } else {
      std::filesystem::remove(record_, ec);
      diag("[a11y] accessibility is off and could not be switched on");
    }
  } else {
    ours_ = recorded;
  }
  sd_bus_flush_close_unref(bus);
}

void AccessibilitySwitch::end(DesktopEnding how, Instant deadline) {
  if (!ours_.exchange(false)) return;
  if (how == DesktopEnding::kRestart) {
    diag("[a11y] accessibility stays on for the program's next start");
    return;
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  sd_bus* bus = open_bus(bus_, std::clamp(left, std::chrono::milliseconds(1), kSwitchEndTimeout));
  const bool off = bus != nullptr && write_enabled(bus, false);
  if (bus != nullptr) sd_bus_flush_close_unref(bus);
  if (!off) {
    // The record stays: the next start switches it back.
    diag("[a11y] accessibility could not be switched off again; the next start does it");
    return;
  }
  std::error_code ec;
  if (!record_.empty()) std::filesystem::remove(record_, ec);
  diag("[a11y] accessibility switched off again, as it was before the start");
}

}  // namespace twk::platform::x11
