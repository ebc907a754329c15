# The desktop program: pure bridge decisions as unit tests, and the real
# window under a virtual X server (tests/desktop/run_desktop.sh).
if(TARGET test_shell_bridge)
  target_sources(test_shell_bridge PRIVATE ${CMAKE_SOURCE_DIR}/src/shell/gtk/bridge_protocol.cpp)
endif()

# The drawing workarounds' decisions are plain functions, tested without GTK.
if(TARGET test_graphics_workarounds)
  target_sources(test_graphics_workarounds PRIVATE
    ${CMAKE_SOURCE_DIR}/src/shell/gtk/graphics_facts.cpp
    ${CMAKE_SOURCE_DIR}/src/shell/gtk/workaround_software_gl.cpp
    ${CMAKE_SOURCE_DIR}/src/shell/gtk/workaround_nvidia_dmabuf.cpp
    ${CMAKE_SOURCE_DIR}/src/shell/gtk/javascript_tiers.cpp)
endif()

if(TARGET narrafon_shell)
  add_executable(desktop_probe ${CMAKE_CURRENT_SOURCE_DIR}/desktop/probe.cpp)
  target_link_libraries(desktop_probe PRIVATE narrafon_shell)
  set_target_properties(desktop_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

  find_program(XVFB Xvfb)
  if(XVFB)
    foreach(mode smoke rendering bridge player layout)
      add_test(NAME desktop_${mode}
        COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/desktop/run_desktop.sh ${mode} ${CMAKE_BINARY_DIR})
      # Each run has a display of its own (tests/with_display.sh); one at a
      # time all the same, as two web views starting together on two cores
      # make each other's timings meaningless.
      set_tests_properties(desktop_${mode} PROPERTIES TIMEOUT 240 RESOURCE_LOCK xvfb)
    endforeach()
    # The bridge check times an event from a worker thread against the page's
    # script; beside the browser suite on two cores the page can start late.
    set_tests_properties(desktop_bridge PROPERTIES RUN_SERIAL TRUE)
  endif()
endif()

if(TEST desktop_layout)
  # Three windows, each through every page in both themes; the player
  # loads a 45-minute file whole before it plays.
  set_tests_properties(desktop_layout PROPERTIES TIMEOUT 600)
  set_tests_properties(desktop_player PROPERTIES TIMEOUT 420)
endif()

# The desktop entry passes the validator without even a hint: a second main
# menu category (a hint only) puts the program in two menus.
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
if(DESKTOP_FILE_VALIDATE)
  add_test(NAME desktop_entry
    COMMAND sh -c "out=$(\"$0\" \"$1\" 2>&1); [ -z \"$out\" ] || { echo \"$out\"; exit 1; }"
            ${DESKTOP_FILE_VALIDATE} ${CMAKE_SOURCE_DIR}/packaging/com.narrafon.tts.desktop)
endif()
