vorel_unit_test(runtime_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/runtime_test.cpp
  LIBS vorel_runtime)
