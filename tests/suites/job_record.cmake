# The job record's reader lives in the command line's library.
if(TARGET test_job_record AND TARGET narrafon_cli)
  target_link_libraries(test_job_record PRIVATE narrafon_cli)
endif()
