# libFuzzer smoke runs: the targets in fuzz/ are built with clang in their
# own folder (what `make fuzz` does), then each runs for a few seconds.
# Longer runs are made by hand: build/fuzz/fuzz_NAME -max_total_time=600
find_program(FUZZ_CLANGXX clang++)
if(FUZZ_CLANGXX)
  set(FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
  add_test(NAME fuzz_build
    COMMAND sh -c "'${CMAKE_COMMAND}' -S '${CMAKE_SOURCE_DIR}/fuzz' -B '${FUZZ_DIR}' -DCMAKE_CXX_COMPILER='${FUZZ_CLANGXX}' >/dev/null && '${CMAKE_COMMAND}' --build '${FUZZ_DIR}' -j 2")
  set_tests_properties(fuzz_build PROPERTIES FIXTURES_SETUP fuzz_targets TIMEOUT 3600)
  file(GLOB FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/fuzz_*.cpp)
  foreach(src ${FUZZ_SOURCES})
    get_filename_component(name ${src} NAME_WE)
    add_test(NAME ${name} COMMAND ${FUZZ_DIR}/${name} -max_total_time=5 -rss_limit_mb=2048 -print_final_stats=1)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED fuzz_targets TIMEOUT 120)
  endforeach()
endif()
