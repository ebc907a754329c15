# The CLI's own pieces, tested without running it.
if(TARGET test_json_input)
  target_sources(test_json_input PRIVATE ${CMAKE_SOURCE_DIR}/src/cli/json_input.cpp)
endif()
