// The workflow readers and the export name on arbitrary bytes: nothing
// crashes; whatever the file reader accepts, the value reader accepts alike
// and survives the file form; a cleaned export name is always one safe file
// name.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "workflows/markdown_export.h"
#include "workflows/workflow_json.h"

using namespace twk;
using namespace twk::workflows;

namespace {

void check_export_name(std::string_view text) {
  const std::string name = clean_export_name(text);
  if (name.empty() || name == "." || name == ".." || name.size() > kMaxExportStemBytes) std::abort();
  if (!utf8::valid(name) || utf8::has_control(name)) std::abort();
  if (name.find_first_of("\\/:*?\"<>|") != std::string::npos) std::abort();
  if (name.front() == '.' || name.back() == '.') std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_export_name(text);

  const auto from_text = workflows_from_text(text);
  const auto parsed = parse_json(text);
  if (parsed) {
    const auto from_value = workflows_from_json(*parsed);
    (void)step_results_from_json(*parsed);
    // The text reader refuses only more (a repeated field), never less.
    if (from_text && text.substr(0, 3) != "\xEF\xBB\xBF") {
      if (!from_value || workflows_file_text(*from_value) != workflows_file_text(*from_text)) std::abort();
    }
  }
  if (!from_text) return 0;
  const std::string file = workflows_file_text(*from_text);
  const auto again = workflows_from_text(file);
  if (!again || workflows_file_text(*again) != file) std::abort();
  const auto reply = parse_json(dump_compact(workflows_reply(*from_text)));
  if (!reply) std::abort();
  const auto from_reply = workflows_from_json(*reply);
  if (!from_reply || workflows_file_text(*from_reply) != file) std::abort();
  return 0;
}
