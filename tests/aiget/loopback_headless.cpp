// The headless driver with the test pack's settings in place of the program's.
#include "driver.h"
#include "loopback_settings.h"

int main(int argc, char** argv) {
  ordra::Options options = ordra::compiled_options();
  options.pack = aiget::testing::loopback_pack_settings();
  return ordra::testing::run_headless_driver(argc, argv, std::move(options));
}
