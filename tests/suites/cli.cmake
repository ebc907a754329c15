# The CLI's own pieces, tested without running it.
if(TARGET test_json_input AND TARGET narrafon_cli)
  target_link_libraries(test_json_input PRIVATE narrafon_cli)
endif()
if(TARGET test_json_output AND TARGET narrafon_cli)
  target_link_libraries(test_json_output PRIVATE narrafon_cli)
endif()
