// twk_embed: the build step that carries ui/ and config/ into the program.
//
//   twk_embed assets --root DIR [--prefix /test] --function NAME --out FILE
//                    [--file /key=PATH ...] rel/path ...
//   twk_embed assets --built DIR --function NAME --out FILE [--file /key=PATH ...]
//       compresses each file, hashes scripts and inline scripts, builds the
//       perfect hash of the paths and writes the C++ table. --built takes
//       the output of the page build (scripts/build-pages.mjs) and fails,
//       naming the page, when its sources changed after that build. --file
//       adds a file from outside the root under the given key (the fonts,
//       copied from the installed npm packages).
//   twk_embed config --app FILE --capability FILE --out FILE [--set key=value ...]
//       checks the build-time configuration and the capability (the same
//       reader the program uses), applies the build settings given with
//       --set (origins.*, updater.endpoint, updater.public_key) and writes
//       them as embedded JSON.
//
// The output is written only when it changed, so an unchanged front end
// does not rebuild the program.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "host/assetgen/assetgen.h"
#include "host/assetgen/page_build.h"
#include "host/build_config.h"

namespace fs = std::filesystem;
using namespace twk;

namespace {

int usage() {
  std::fputs(
      "usage: twk_embed assets --root DIR [--prefix P] --function NAME --out FILE [--file /key=PATH]... FILES...\n"
      "       twk_embed assets --built DIR --function NAME --out FILE [--file /key=PATH]...\n"
      "       twk_embed config --app FILE --capability FILE --out FILE [--set key=value]...\n",
      stderr);
  return 2;
}

bool read_file(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool write_if_changed(const fs::path& p, const std::string& text) {
  std::string old;
  if (read_file(p, old) && old == text) return true;
  fs::create_directories(p.parent_path());
  const fs::path tmp = p.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(tmp, p, ec);
  return !ec;
}

int run_assets(const std::vector<std::string>& args) {
  std::string root, built, prefix, function, out;
  std::vector<std::string> rel;
  std::vector<std::pair<std::string, fs::path>> outside;  // key, file
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto next = [&](std::string& v) {
      if (i + 1 >= args.size()) return false;
      v = args[++i];
      return true;
    };
    if (args[i] == "--root") {
      if (!next(root)) return usage();
    } else if (args[i] == "--built") {
      if (!next(built)) return usage();
    } else if (args[i] == "--prefix") {
      if (!next(prefix)) return usage();
    } else if (args[i] == "--function") {
      if (!next(function)) return usage();
    } else if (args[i] == "--out") {
      if (!next(out)) return usage();
    } else if (args[i] == "--file") {
      std::string v;
      if (!next(v)) return usage();
      const auto eq = v.find('=');
      if (eq == std::string::npos || eq == 0 || v[0] != '/' || eq + 1 == v.size()) return usage();
      outside.emplace_back(v.substr(0, eq), fs::path(v.substr(eq + 1)));
    } else {
      rel.push_back(args[i]);
    }
  }
  if (root.empty() == built.empty() || function.empty() || out.empty()) return usage();
  std::vector<host::assetgen::SourceFile> files;
  if (!built.empty()) {
    if (!rel.empty() || !prefix.empty()) return usage();
    auto read = host::assetgen::read_page_build(built);
    if (!read) {
      std::fprintf(stderr, "twk_embed: %s\n", read.error().c_str());
      return 1;
    }
    files = std::move(read).value();
    root = built;
  }
  for (const std::string& r : rel) {
    fs::path p = fs::path(r).is_absolute() ? fs::path(r) : fs::path(root) / r;
    const std::string key = prefix + "/" + fs::relative(p, root).generic_string();
    host::assetgen::SourceFile f;
    f.path = key;
    if (!read_file(p, f.bytes)) {
      std::fprintf(stderr, "twk_embed: cannot read %s\n", p.c_str());
      return 1;
    }
    files.push_back(std::move(f));
  }
  for (const auto& [key, p] : outside) {
    host::assetgen::SourceFile f;
    f.path = prefix + key;
    if (!read_file(p, f.bytes)) {
      std::fprintf(stderr, "twk_embed: cannot read %s\n", p.c_str());
      return 1;
    }
    files.push_back(std::move(f));
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  auto table = host::assetgen::build_table(files);
  if (!table) {
    std::fprintf(stderr, "twk_embed: %s\n", table.error().c_str());
    return 1;
  }
  if (!write_if_changed(out, host::assetgen::emit_cpp(*table, function, fs::path(root).filename().string() + "/"))) {
    std::fprintf(stderr, "twk_embed: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}

int run_config(const std::vector<std::string>& args) {
  std::string app, capability, out;
  std::vector<std::pair<std::string, std::string>> sets;
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto next = [&](std::string& v) {
      if (i + 1 >= args.size()) return false;
      v = args[++i];
      return true;
    };
    std::string v;
    if (args[i] == "--app") {
      if (!next(app)) return usage();
    } else if (args[i] == "--capability") {
      if (!next(capability)) return usage();
    } else if (args[i] == "--out") {
      if (!next(out)) return usage();
    } else if (args[i] == "--set") {
      if (!next(v)) return usage();
      const auto eq = v.find('=');
      if (eq == std::string::npos) return usage();
      // An empty value keeps what config/ says.
      if (eq + 1 < v.size()) sets.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else {
      return usage();
    }
  }
  if (app.empty() || capability.empty() || out.empty()) return usage();
  std::string app_text, cap_text;
  if (!read_file(app, app_text) || !read_file(capability, cap_text)) {
    std::fputs("twk_embed: cannot read the configuration\n", stderr);
    return 1;
  }
  auto app_json = parse_json(app_text);
  auto cap_json = parse_json(cap_text);
  if (!app_json || !cap_json) {
    std::fputs("twk_embed: the configuration is not valid JSON\n", stderr);
    return 1;
  }
  for (const auto& [key, value] : sets) {
    if (key.rfind("origins.", 0) == 0) {
      (*app_json)["origins"][key.substr(8)] = value;
    } else if (key == "updater.endpoint") {
      (*app_json)["updater"]["endpoints"] = Json::array({value});
    } else if (key == "updater.public_key") {
      (*app_json)["updater"]["public_key"] = value;
    } else {
      std::fprintf(stderr, "twk_embed: unknown build setting %s\n", key.c_str());
      return 1;
    }
  }
  const std::string app_final = dump_compact(*app_json);
  const std::string cap_final = dump_compact(*cap_json);
  auto checked = host::parse_build_config(app_final, cap_final);
  if (!checked) {
    std::fprintf(stderr, "twk_embed: invalid build configuration: %s\n", checked.error().c_str());
    return 1;
  }
  std::string o = "// Generated at build time from config/. Do not edit.\n#include <string_view>\n\n";
  o += "namespace twk::host {\n\n";
  o += "std::string_view embedded_app_config() {\n  return " + host::assetgen::c_string_literal(app_final, 100) +
       ";\n}\n\n";
  o += "std::string_view embedded_capability() {\n  return " + host::assetgen::c_string_literal(cap_final, 100) +
       ";\n}\n\n";
  o += "}  // namespace twk::host\n";
  if (!write_if_changed(out, o)) {
    std::fprintf(stderr, "twk_embed: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (mode == "assets") return run_assets(args);
  if (mode == "config") return run_config(args);
  return usage();
}
