vorel_unit_test(error_page_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/error_page_test.cpp
  LIBS vorel_error_page vorel_fake_shell vorel_process)
