# Installing: `cmake --install build --prefix P` (DESTDIR honoured) and the
# Debian package (`cpack`, or `make package` at the top).
#
#   P/lib/narrafon/      narrafon, narrafon-cli, tts_engine side by side: the
#                        core looks for the engine beside its own real file
#   P/bin/               relative links to the two programs
#   P/share/applications, icons/hicolor, metainfo, man/man1, doc/narrafon
set(NARRAFON_APP_ID com.narrafon.tts)
set(NARRAFON_LIBDIR lib/narrafon)
set(NARRAFON_PACKAGE_VERSION 3.0.0)

set(NARRAFON_PROGRAMS narrafon-cli)
if(TARGET narrafon)
  list(APPEND NARRAFON_PROGRAMS narrafon)
endif()
install(TARGETS ${NARRAFON_PROGRAMS} RUNTIME DESTINATION ${NARRAFON_LIBDIR})
if(TARGET tts_engine)
  install(TARGETS tts_engine RUNTIME DESTINATION ${NARRAFON_LIBDIR})
endif()

# Relative links keep the tree movable (DESTDIR, the package's staging).
install(CODE "
  set(bindir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(MAKE_DIRECTORY \"\${bindir}\")
  foreach(program ${NARRAFON_PROGRAMS})
    message(STATUS \"Installing: \${bindir}/\${program} -> ../${NARRAFON_LIBDIR}/\${program}\")
    file(CREATE_LINK \"../${NARRAFON_LIBDIR}/\${program}\" \"\${bindir}/\${program}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${bindir}/\${program}\")
  endforeach()
")

set(packaging ${CMAKE_SOURCE_DIR}/packaging)
install(FILES ${packaging}/${NARRAFON_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${packaging}/${NARRAFON_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/icons/hicolor/ DESTINATION share/icons/hicolor)
install(FILES ${CMAKE_SOURCE_DIR}/icons/${NARRAFON_APP_ID}.svg
  DESTINATION share/icons/hicolor/scalable/apps)

# Manual pages and the changelog go in compressed, without a time stamp in
# the gzip header, so two builds give the same files.
file(GLOB NARRAFON_MAN_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.1)
set(compressed_docs)
foreach(page ${NARRAFON_MAN_PAGES} ${packaging}/changelog)
  get_filename_component(name ${page} NAME)
  set(gz ${CMAKE_BINARY_DIR}/share/${name}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/share
    COMMAND gzip -9n -c ${page} > ${gz}
    DEPENDS ${page} VERBATIM)
  list(APPEND compressed_docs ${gz})
  if(page STREQUAL ${packaging}/changelog)
    install(FILES ${gz} DESTINATION share/doc/narrafon)
  else()
    install(FILES ${gz} DESTINATION share/man/man1)
  endif()
endforeach()
add_custom_target(narrafon_docs ALL DEPENDS ${compressed_docs})
# Everything installed, for `make install` to build without the tests.
add_custom_target(narrafon_installed DEPENDS ${NARRAFON_PROGRAMS} narrafon_docs)
if(TARGET tts_engine)
  add_dependencies(narrafon_installed tts_engine)
endif()
install(FILES ${packaging}/copyright DESTINATION share/doc/narrafon)

# The Debian package. cpack installs what is built and builds nothing
# itself: `make package` builds everything first, and the package test runs
# after the build.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME narrafon)
set(CPACK_PACKAGE_VERSION ${NARRAFON_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR Narrafon)
set(CPACK_PACKAGE_CONTACT "Narrafon <packages@narrafon.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "text-to-speech studio for voice-overs and podcasts")
# Continuation lines of the long description, wrapped for dpkg's 80 columns.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Narrafon TTS turns a script of any length into one MP3 voice-over with SRT"
  "and WebVTT subtitles, spoken by a voice of your choice at the rate, pitch and"
  "volume you set. A podcast page makes a scripted conversation between several"
  "characters, each with its own voice, into one MP3. A voice library lets you"
  "browse the voices and hear each one.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://narrafon.com/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The engine opens espeak-ng itself when an offline voice first speaks, and
# GIO loads glib-networking's TLS module for the first secure connectivity
# check, so the shared-library scan sees neither; the package's other
# dependencies come from the scan and are added after these.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libespeak-ng1 (>= 1.51), glib-networking")
# The web view plays MP3 through GStreamer's decoders.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-plugins-good")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
