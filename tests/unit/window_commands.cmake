vorel_unit_test(window_commands_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/window_commands_test.cpp
  LIBS vorel_window_commands vorel_fake_shell)
