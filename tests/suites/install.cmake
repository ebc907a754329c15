# The installed product: icon files, `cmake --install` into a DESTDIR, the
# Debian package and the installed desktop program
# (tests/install/check_install.sh).
set(check_install ${CMAKE_CURRENT_SOURCE_DIR}/install/check_install.sh)
add_test(NAME install_icons COMMAND ${check_install} icons ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
if(TARGET tts_engine)
  foreach(mode tree package)
    add_test(NAME install_${mode} COMMAND ${check_install} ${mode} ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
    set_tests_properties(install_${mode} PROPERTIES TIMEOUT 600)
  endforeach()
  find_program(XVFB Xvfb)
  if(TARGET narrafon AND XVFB)
    add_test(NAME install_desktop COMMAND ${check_install} desktop ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
    set_tests_properties(install_desktop PROPERTIES TIMEOUT 240 RESOURCE_LOCK xvfb)
  endif()
endif()
