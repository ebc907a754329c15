# The page-file and browser-server tests need the embedded page (and the
# server's own sources, which live with the CLI).
if(TARGET narrafon_assets)
  foreach(t test_assets test_serve)
    if(TARGET ${t})
      target_link_libraries(${t} PRIVATE narrafon_assets)
    endif()
  endforeach()
  if(TARGET test_serve)
    foreach(part server server_state http_listener http_session http_replies
                 command_bridge event_stream http_text)
      target_sources(test_serve PRIVATE ${CMAKE_SOURCE_DIR}/src/cli/${part}.cpp)
    endforeach()
    add_dependencies(test_serve narrafon-cli)
  endif()
endif()
# The server tests run commands with the scriptable fake engine.
if(TARGET test_serve AND TARGET fake_engine)
  add_dependencies(test_serve fake_engine)
endif()
