# narrafon_assets: the page's built files compiled into the executables.
# The page comes from ui/dist after `npm run build`; without it, the small
# bridge test page in src/shell/testpage stands in so the hosts still work.
# Both folders are globbed with CONFIGURE_DEPENDS, so a build notices when
# ui/dist appears, disappears or gains files, and regenerates the table.

file(GLOB_RECURSE NARRAFON_UI_DIST_FILES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/ui/dist/*)
file(GLOB_RECURSE NARRAFON_TESTPAGE_FILES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/shell/testpage/*)

if(NARRAFON_UI_DIST_FILES)
  set(NARRAFON_ASSET_DIR ${CMAKE_SOURCE_DIR}/ui/dist)
  set(NARRAFON_ASSET_FILES ${NARRAFON_UI_DIST_FILES})
else()
  set(NARRAFON_ASSET_DIR ${CMAKE_SOURCE_DIR}/src/shell/testpage)
  set(NARRAFON_ASSET_FILES ${NARRAFON_TESTPAGE_FILES})
endif()
message(STATUS "narrafon page files: ${NARRAFON_ASSET_DIR}")

set(NARRAFON_ASSET_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${NARRAFON_ASSET_CPP}
  COMMAND ${CMAKE_COMMAND}
    -DASSET_DIR=${NARRAFON_ASSET_DIR}
    -DOUTPUT=${NARRAFON_ASSET_CPP}
    -P ${CMAKE_SOURCE_DIR}/cmake/embed_generate.cmake
  DEPENDS ${NARRAFON_ASSET_FILES} ${CMAKE_SOURCE_DIR}/cmake/embed_generate.cmake
  COMMENT "Embedding page files from ${NARRAFON_ASSET_DIR}"
  VERBATIM)

add_library(narrafon_assets STATIC
  ${CMAKE_SOURCE_DIR}/src/assets/page_assets.cpp ${NARRAFON_ASSET_CPP})
target_include_directories(narrafon_assets PRIVATE ${CMAKE_SOURCE_DIR}/src/assets)
target_link_libraries(narrafon_assets PUBLIC narrafon_core)
