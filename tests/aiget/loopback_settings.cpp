/*
 * Loads the test pack's manifest from its build-time path into pack settings, throwing when the
 * file cannot be read.
 */
#include "loopback_settings.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace aiget::testing {

PackSettings loopback_pack_settings() {
  std::ifstream in(ORDRA_TEST_PACK_MANIFEST, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) throw std::runtime_error("cannot read " ORDRA_TEST_PACK_MANIFEST);
  return {text.str(), PackTiming{2000, 10}};
}

}  // namespace aiget::testing
