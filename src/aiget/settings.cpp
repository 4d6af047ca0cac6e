#include "aiget/settings.h"

#include "aiget_values.h"

namespace aiget {

std::string_view compiled_manifest() {
  return {reinterpret_cast<const char*>(values::kManifest), sizeof values::kManifest};
}

long request_timeout_ms() {
  return values::kRequestTimeoutMs;
}

long wait_tick_ms() {
  return values::kWaitTickMs;
}

}  // namespace aiget
