# The sign-out watch: in-memory window, no network.
vorel_unit_test(signin_app_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/signin_app_test.cpp
  LIBS vorel_signin_app vorel_fake_shell)
