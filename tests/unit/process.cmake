vorel_unit_test(process_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/process_test.cpp
  LIBS vorel_process)
