// The configuration fixed when the program is built (config/app.json and
// config/capability.json, embedded by the build step): identity, the one
// window the host creates by itself, the content security policy of every
// page, the link scheme, the updater's endpoint and public key, and the
// capability. Nothing in it changes at run time.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "host/capability.h"

namespace twk::host {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
};

struct MainWindowConfig {
  std::string label;
  std::string page;
  std::string title;
  double width = 0, height = 0;
  double min_width = 0, min_height = 0;
  bool center = true;
  bool create_at_start = true;
  bool visible = false;
  bool decorations = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool focus = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  Rgba background;
};

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
  bool operator==(const CspDirective&) const = default;
};
using CspPolicy = std::vector<CspDirective>;

struct BuildConfig {
  Identity identity;
  MainWindowConfig main_window;
  bool global_script_interface = true;
  // The base policy with the build's origins filled in; "{bridge}" and
  // "{bridge_http}" stay until the page server knows its port.
  CspPolicy csp;
  std::map<std::string, std::string> origins;  // service, analytics_ingest, ...
  std::string link_scheme;
  std::vector<std::string> updater_endpoints;
  std::string updater_public_key;  // base64 of the signing tool's two-line key file
  std::vector<std::string> icons;
  Capability capability;
};

// The embedded configuration (generated at build time).
std::string_view embedded_app_config();
std::string_view embedded_capability();

Result<BuildConfig> parse_build_config(std::string_view app_json, std::string_view capability_json);
// The configuration of this build; an error means start-up must end (exit 101).
Result<BuildConfig> load_build_config();

// The policy for pages served on 127.0.0.1:port: "{bridge}" becomes
// ws://127.0.0.1:port and "{bridge_http}" http://127.0.0.1:port.
CspPolicy csp_for_port(const CspPolicy& base, std::uint16_t port);
// "default-src 'self'; script-src 'self' 'unsafe-inline'; ..."
std::string render_csp(const CspPolicy& policy);

// The updater's public key decoded: the comment line and the Ed25519 key of
// the release-signing tool's key file ("Ed", 8-byte key id, 32-byte key).
struct UpdaterKey {
  std::string comment;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};
Result<UpdaterKey> decode_updater_key(std::string_view base64_text);

// Strict standard base64 (padding required); nullopt for anything else.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace twk::host
