vorel_unit_test(cli_modes_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/cli_modes_test.cpp
  LIBS vorel_cli_modes)
