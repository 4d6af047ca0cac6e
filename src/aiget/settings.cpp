/*
 * Builds the settings from the manifest bytes compiled into the program, with default timing.
 */
#include "aiget/settings.h"

#include "aiget_values.h"

namespace aiget {

PackSettings compiled_pack_settings() {
  return {std::string(reinterpret_cast<const char*>(values::kManifest), sizeof values::kManifest),
          PackTiming{}};
}

}  // namespace aiget
