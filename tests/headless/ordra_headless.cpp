// The headless driver with the options compiled into the program.
#include "driver.h"

int main(int argc, char** argv) {
  return ordra::testing::run_headless_driver(argc, argv, ordra::compiled_options());
}
