# Browser end to end: narrafon-cli serve driven by Debian's chromium through
# playwright-core (e2e/ is its own npm package; `make deps-npm` installs it).
find_program(NODE_EXECUTABLE node)
if(NODE_EXECUTABLE AND EXISTS ${CMAKE_SOURCE_DIR}/e2e/package.json)
  # node --test finds every e2e/*.test.mjs itself.
  add_test(NAME e2e
    COMMAND ${NODE_EXECUTABLE} --test --test-concurrency=1
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/e2e)
  set_tests_properties(e2e PROPERTIES
    ENVIRONMENT "NARRAFON_BUILD_DIR=${CMAKE_BINARY_DIR}"
    TIMEOUT 1800
    RUN_SERIAL TRUE)
endif()
