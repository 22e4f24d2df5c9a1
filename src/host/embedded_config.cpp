// Kept apart from build_config.cpp: the build tool links the reader but
// generates the embedded data itself.
#include "host/build_config.h"

namespace twk::host {

Result<BuildConfig> load_build_config() { return parse_build_config(embedded_app_config(), embedded_capability()); }

}  // namespace twk::host
