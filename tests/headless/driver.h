// The headless driver's whole run, for a driver program built with given options: the
// program's own, or a test's (a loopback pack server or update endpoint).
//
//   ordra-headless [--cwd DIR] [-- ARG...]
#pragma once

#include "main/options.h"

namespace ordra::testing {

int run_headless_driver(int argc, char** argv, Options options);

}  // namespace ordra::testing
