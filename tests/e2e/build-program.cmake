# Configures and builds ordra-quarry for the end-to-end tests: the site domain points at the
# local test site. Run with -DSOURCE_DIR=... -DBINARY_DIR=... [-DGENERATOR=...].
set(settings
  -DCMAKE_BUILD_TYPE=Release
  -DORDRA_BUILD_TESTS=OFF
  -DORDRA_SANITIZE=OFF
  -DORDRA_SITE_DOMAIN=ordra.test
  -DORDRA_PLATFORM_HOST=platform.ordra-hosting.test
  -DORDRA_STORAGE_DOMAIN=storage.ordra-store.test)
# The tests need root (run-e2e.sh); without it they are skipped, and so is this build.
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT uid STREQUAL "0")
  message("e2e build skipped: the end-to-end tests need root")
  return()
endif()
if(NOT GENERATOR)
  set(GENERATOR Ninja)
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G ${GENERATOR} ${settings}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the end-to-end program failed")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target ordra-quarry
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the end-to-end program failed")
endif()
