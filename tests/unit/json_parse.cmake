vorel_unit_test(json_parse_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/json_parse_test.cpp
  LIBS vorel_shell)
