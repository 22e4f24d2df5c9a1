#include "app/options.h"

#include <charconv>

namespace twk::app {
namespace {

std::optional<std::string> value_of(const std::string& arg, std::string_view name) {
  const std::string prefix = std::string(name) + "=";
  if (arg.rfind(prefix, 0) == 0) return arg.substr(prefix.size());
  return std::nullopt;
}

// Only a loopback origin: the options that take one exist for the page tests.
bool loopback_origin(const std::string& v) {
  return v.rfind("http://127.0.0.1:", 0) == 0 && v.find_first_of("/?#", 17) == std::string::npos;
}

// A loopback address with a path, for the test updater's manifest.
bool loopback_url(const std::string& v) {
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  if (v.rfind(kPrefix, 0) != 0) return false;
  const auto slash = v.find('/', kPrefix.size());
  return slash != std::string::npos && slash > kPrefix.size() &&
         v.find_first_not_of("0123456789", kPrefix.size()) == slash;
}

}  // namespace

std::string usage() {
  return "usage: tarnwick [--data-root=DIR] [--quit-after=MS] [--unregistered-commands]\n"
         "  --data-root=DIR          keep settings and logs in DIR/tarnwick-ai instead of ~/.config\n"
         "  --quit-after=MS          quit with exit code 0 after MS milliseconds\n"
         "  --unregistered-commands  print the front-end commands not registered yet, then exit\n"
         "  --ai-origin=O            (test mode) every AI origin at the loopback origin O\n"
         "  --analytics-origin=O     (test mode) the pages' analytics at the loopback origin O, with a test key\n"
         "  --updater-endpoint=URL   (test mode) the update manifest at the loopback URL\n"
         "  --updater-key=KEY        (test mode) the release key (base64 of the key file) updates must be signed "
         "with\n"
         "  --desktop=x11|sim        (test mode) run on the X11 display's desktop or the simulated one\n";
}

Result<Options> parse_options(const std::vector<std::string>& args) {
  Options o;
  for (const std::string& a : args) {
    if (auto v = value_of(a, "--data-root")) {
      if (v->empty()) return fail("--data-root needs a folder");
      o.data_root = *v;
    } else if (auto v = value_of(a, "--quit-after")) {
      const std::string_view text = *v;
      std::int64_t ms = 0;
      auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
      if (ec != std::errc() || p != text.data() + text.size() || ms < 0) return fail("--quit-after needs milliseconds");
      o.quit_after_ms = ms;
    } else if (auto v = value_of(a, "--ai-origin")) {
      if (!loopback_origin(*v)) return fail("--ai-origin needs a loopback origin such as http://127.0.0.1:8080");
      o.ai_origin = *v;
    } else if (auto v = value_of(a, "--analytics-origin")) {
      if (!loopback_origin(*v)) return fail("--analytics-origin needs a loopback origin such as http://127.0.0.1:8080");
      o.analytics_origin = *v;
    } else if (auto v = value_of(a, "--updater-endpoint")) {
      if (!loopback_url(*v)) {
        return fail("--updater-endpoint needs a loopback URL such as http://127.0.0.1:8080/latest.json");
      }
      o.updater_endpoint = *v;
    } else if (auto v = value_of(a, "--updater-key")) {
      if (v->empty()) return fail("--updater-key needs the base64 of a release key file");
      o.updater_key = *v;
    } else if (auto v = value_of(a, "--desktop")) {
      if (*v != "x11" && *v != "sim") return fail("--desktop needs x11 or sim\n" + usage());
      o.desktop = std::string(*v);
    } else if (a == "--unregistered-commands") {
      o.list_unregistered_commands = true;
    } else if (a == "--help" || a == "-h") {
      return fail(usage());
    } else if (a.rfind("--", 0) == 0) {
      return fail("unknown option " + a + "\n" + usage());
    } else {
      o.rest.push_back(a);
    }
  }
  return o;
}

}  // namespace twk::app
