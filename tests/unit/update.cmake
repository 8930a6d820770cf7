vorel_unit_test(update_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/update_test.cpp
  LIBS vorel_update vorel_fake_shell)
