vorel_unit_test(shell_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/shell_test.cpp
  LIBS vorel_shell vorel_fake_shell vorel_config)
