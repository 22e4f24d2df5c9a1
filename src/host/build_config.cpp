#include "host/build_config.h"

#include <optional>
#include <regex>

#include "base/json.h"
#include "base/strings.h"

namespace twk::host {
namespace {

std::optional<Rgba> parse_colour(const std::string& s) {
  // "#rrggbb" or "#rrggbbaa"
  if ((s.size() != 7 && s.size() != 9) || s[0] != '#') return std::nullopt;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::uint8_t v[4] = {0, 0, 0, 255};
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    const int hi = hex(s[i + 1]);
    const int lo = hex(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    v[i / 2] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return Rgba{v[0], v[1], v[2], v[3]};
}

bool is_semver(const std::string& v) {
  static const std::regex re(R"(^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$)");
  return std::regex_match(v, re);
}

// An origin the pages may reach: https, or plain http on the loopback
// interface (test builds point the services at local peers).
bool is_origin(const std::string& o) {
  static const std::regex https(R"(^https://[a-z0-9]([a-z0-9.-]*[a-z0-9])?(:[0-9]{1,5})?$)");
  static const std::regex loopback(R"(^http://(127\.0\.0\.1|localhost)(:[0-9]{1,5})?$)");
  return std::regex_match(o, https) || std::regex_match(o, loopback);
}

bool is_scheme(const std::string& s) {
  static const std::regex re(R"(^[a-z][a-z0-9+.-]*$)");
  return std::regex_match(s, re);
}

struct Reader {
  const Json& obj;
  std::string where;
  std::string error;

  const Json* get(const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) {
      if (error.empty()) error = where + "." + key + " is missing";
      return nullptr;
    }
    return &*it;
  }
  std::string str(const char* key) {
    const Json* v = get(key);
    if (v == nullptr) return {};
    if (!v->is_string()) {
      if (error.empty()) error = where + "." + key + " must be a string";
      return {};
    }
    return v->get<std::string>();
  }
  bool flag(const char* key) {
    const Json* v = get(key);
    if (v == nullptr) return false;
    if (!v->is_boolean()) {
      if (error.empty()) error = where + "." + key + " must be true or false";
      return false;
    }
    return v->get<bool>();
  }
  double number(const char* key) {
    const Json* v = get(key);
    if (v == nullptr) return 0;
    if (!v->is_number() || v->get<double>() <= 0) {
      if (error.empty()) error = where + "." + key + " must be a positive number";
      return 0;
    }
    return v->get<double>();
  }
};

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        // Padding only at the very end, and at most two.
        if (i + 4 != text.size() || k < 2) return std::nullopt;
        ++pad;
        v[k] = 0;
      } else {
        if (pad > 0) return std::nullopt;
        v[k] = value(c);
        if (v[k] < 0) return std::nullopt;
      }
    }
    const unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>((n >> 16) & 0xff);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(n & 0xff);
  }
  return out;
}

Result<UpdaterKey> decode_updater_key(std::string_view base64_text) {
  auto file = decode_base64(base64_text);
  if (!file) return fail("the updater public key is not base64");
  const auto first_nl = file->find('\n');
  if (first_nl == std::string::npos) return fail("the updater public key file has no key line");
  UpdaterKey k;
  k.comment = file->substr(0, first_nl);
  if (k.comment.rfind("untrusted comment:", 0) != 0) return fail("the updater public key file has no comment line");
  std::string line = file->substr(first_nl + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  auto raw = decode_base64(line);
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) {
    return fail("the updater public key is not an Ed25519 key");
  }
  std::copy(raw->begin() + 2, raw->begin() + 10, k.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), k.public_key.begin());
  return k;
}

Result<BuildConfig> parse_build_config(std::string_view app_json, std::string_view capability_json) {
  auto parsed = parse_json(app_json);
  if (!parsed || !parsed->is_object()) return fail("build configuration: not a JSON object");
  const Json& j = *parsed;
  BuildConfig c;

  if (!j.contains("identity") || !j["identity"].is_object()) return fail("build configuration: identity is missing");
  Reader id{j["identity"], "identity", {}};
  c.identity = {id.str("product_name"), id.str("version"), id.str("identifier"), id.str("package_name")};
  if (!id.error.empty()) return fail(id.error);
  if (!is_semver(c.identity.version)) return fail("identity.version must be major.minor.patch");

  if (!j.contains("main_window") || !j["main_window"].is_object()) return fail("main_window is missing");
  Reader w{j["main_window"], "main_window", {}};
  MainWindowConfig& m = c.main_window;
  m.label = w.str("label");
  m.page = w.str("page");
  m.title = w.str("title");
  m.width = w.number("width");
  m.height = w.number("height");
  m.min_width = w.number("min_width");
  m.min_height = w.number("min_height");
  m.center = w.flag("center");
  m.create_at_start = w.flag("create_at_start");
  m.visible = w.flag("visible");
  m.decorations = w.flag("decorations");
  m.resizable = w.flag("resizable");
  m.maximizable = w.flag("maximizable");
  m.minimizable = w.flag("minimizable");
  m.closable = w.flag("closable");
  m.focus = w.flag("focus");
  m.transparent = w.flag("transparent");
  m.always_on_top = w.flag("always_on_top");
  m.skip_taskbar = w.flag("skip_taskbar");
  m.shadow = w.flag("shadow");
  const std::string colour = w.str("background");
  if (!w.error.empty()) return fail(w.error);
  auto bg = parse_colour(colour);
  if (!bg) return fail("main_window.background must be #rrggbb or #rrggbbaa");
  m.background = *bg;
  if (m.min_width > m.width || m.min_height > m.height) return fail("main_window is smaller than its minimum");

  auto gsi = j.find("global_script_interface");
  if (gsi == j.end() || !gsi->is_boolean()) return fail("global_script_interface must be true or false");
  c.global_script_interface = gsi->get<bool>();

  if (!j.contains("origins") || !j["origins"].is_object()) return fail("origins is missing");
  for (const auto& [name, value] : j["origins"].items()) {
    if (!value.is_string() || !is_origin(value.get<std::string>())) {
      return fail("origins." + name + " must be an https origin (or http on the loopback interface)");
    }
    c.origins[name] = value.get<std::string>();
  }

  if (!j.contains("csp") || !j["csp"].is_array() || j["csp"].empty()) return fail("csp must be a list of directives");
  for (const auto& d : j["csp"]) {
    if (!d.is_array() || d.size() != 2 || !d[0].is_string() || !d[1].is_array()) {
      return fail("each csp entry is [directive, [sources]]");
    }
    CspDirective dir;
    dir.name = d[0].get<std::string>();
    for (const auto& s : d[1]) {
      if (!s.is_string()) return fail("csp sources are strings");
      std::string src = s.get<std::string>();
      if (src.size() > 2 && src.front() == '{' && src.back() == '}') {
        const std::string name = src.substr(1, src.size() - 2);
        if (name != "bridge" && name != "bridge_http") {
          auto it = c.origins.find(name);
          if (it == c.origins.end()) return fail("csp names an unknown origin " + src);
          src = it->second;
        }
      }
      dir.sources.push_back(std::move(src));
    }
    c.csp.push_back(std::move(dir));
  }

  auto scheme = j.find("link_scheme");
  if (scheme == j.end() || !scheme->is_string() || !is_scheme(scheme->get<std::string>())) {
    return fail("link_scheme must be a URL scheme");
  }
  c.link_scheme = scheme->get<std::string>();

  if (!j.contains("updater") || !j["updater"].is_object()) return fail("updater is missing");
  const Json& u = j["updater"];
  if (!u.contains("endpoints") || !u["endpoints"].is_array() || u["endpoints"].empty()) {
    return fail("updater.endpoints must list at least one URL");
  }
  for (const auto& e : u["endpoints"]) {
    if (!e.is_string() || e.get<std::string>().rfind("https://", 0) != 0) {
      return fail("updater.endpoints must be https URLs");
    }
    c.updater_endpoints.push_back(e.get<std::string>());
  }
  if (!u.contains("public_key") || !u["public_key"].is_string()) return fail("updater.public_key is missing");
  c.updater_public_key = u["public_key"].get<std::string>();
  if (auto key = decode_updater_key(c.updater_public_key); !key) return fail(key.error());

  if (j.contains("icons") && j["icons"].is_array()) {
    for (const auto& i : j["icons"]) {
      if (i.is_string()) c.icons.push_back(i.get<std::string>());
    }
  }

  auto cap = parse_capability(capability_json);
  if (!cap) return fail(cap.error());
  c.capability = std::move(cap).value();
  if (!c.capability.knows_label(m.label)) return fail("the main window's label is not in the capability");
  if (c.capability.page_of(m.label) != m.page) return fail("the main window's page differs from the capability's");
  return c;
}

CspPolicy csp_for_port(const CspPolicy& base, std::uint16_t port) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  CspPolicy out = base;
  for (auto& d : out) {
    for (auto& s : d.sources) {
      if (s == "{bridge}") s = "ws://" + host;
      if (s == "{bridge_http}") s = "http://" + host;
    }
  }
  return out;
}

std::string render_csp(const CspPolicy& policy) {
  std::string out;
  for (const auto& d : policy) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
  }
  return out;
}

}  // namespace twk::host
