# The page's type check and unit tests (Vitest), run from ui/ with the
# packages installed from its lock file (make deps-npm).
find_program(NPM_EXECUTABLE npm)
if(NPM_EXECUTABLE AND EXISTS ${CMAKE_SOURCE_DIR}/ui/package.json)
  add_test(NAME ui_check COMMAND ${NPM_EXECUTABLE} run check
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
  add_test(NAME ui_unit COMMAND ${NPM_EXECUTABLE} test
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
  set_tests_properties(ui_check ui_unit PROPERTIES TIMEOUT 600 LABELS ui)
endif()
