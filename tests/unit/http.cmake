vorel_unit_test(http_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/http_test.cpp
  LIBS vorel_http)
