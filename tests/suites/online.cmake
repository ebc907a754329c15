# The online voices: the real engine against the stand-in service
# (tests/tool_speech_service.cpp), over ws:// and TLS with a throwaway
# certificate authority made by openssl at test time.
if(TARGET test_online)
  if(TARGET tts_engine)
    add_dependencies(test_online tts_engine)
  endif()
  add_dependencies(test_online speech_service)
  # The voices table is judged as narrafon-cli prints it.
  if(TARGET narrafon-cli)
    add_dependencies(test_online narrafon-cli)
  endif()
endif()
