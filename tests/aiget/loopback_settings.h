// The pack settings the tests hand in: the test pack's manifest, a 2 s request time-out and a
// 10 ms wait tick.
#pragma once

#include "aiget/settings.h"

namespace aiget::testing {

PackSettings loopback_pack_settings();

}  // namespace aiget::testing
