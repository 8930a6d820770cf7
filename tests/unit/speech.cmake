vorel_unit_test(speech_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/speech_test.cpp
  LIBS vorel_speech vorel_fake_shell)
