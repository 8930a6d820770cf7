vorel_unit_test(shared_signin_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/shared_signin_test.cpp
  LIBS vorel_shared_signin)
