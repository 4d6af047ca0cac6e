// The headless driver whose updater asks the loopback stand-in and trusts the test key, in
// place of the program's endpoint and key.
#include "driver.h"

int main(int argc, char** argv) {
  ordra::Options options = ordra::compiled_options();
  options.context.updater.endpoints = {ORDRA_TEST_UPDATE_ENDPOINT};
  options.context.updater.pubkey = ORDRA_TEST_UPDATE_PUBKEY;
  return ordra::testing::run_headless_driver(argc, argv, std::move(options));
}
