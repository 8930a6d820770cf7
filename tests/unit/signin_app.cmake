# The sign-out watch: in-memory window, no network.
vorel_unit_test(signin_app_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/signin_app_test.cpp
  LIBS vorel_signin_app vorel_fake_shell)

# The restore and the sign-in commands against the fake maker server: the whole binary
# runs in one sandbox (tests/e2e/README.md) and resets the server before each case.
add_executable(signin_app_net_test ${CMAKE_CURRENT_SOURCE_DIR}/unit/signin_app_net_test.cpp)
target_link_libraries(signin_app_net_test PRIVATE vorel_signin_app vorel_fake_shell
  GTest::gtest GTest::gtest_main Threads::Threads)
# Only inside the sandbox does the sign-in origin name the fake server; outside, it skips.
add_test(NAME e2e.signin_app_net
  COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/sandbox-run --timeout 240 -- $<TARGET_FILE:signin_app_net_test>)
set_tests_properties(e2e.signin_app_net PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 270 LABELS e2e
  ENVIRONMENT "VOREL_PANEL_HOST=${VOREL_PANEL_HOST};VOREL_PANEL_DOMAIN=${VOREL_PANEL_DOMAIN};VOREL_GRANT_SECOND_HOST=${VOREL_GRANT_SECOND_HOST}")

# The store that never answers: a silent name on a session bus of its own sandbox.
add_executable(signin_silent_store_test ${CMAKE_CURRENT_SOURCE_DIR}/unit/signin_silent_store_test.cpp)
target_link_libraries(signin_silent_store_test PRIVATE vorel_signin_app vorel_fake_shell
  PkgConfig::GLIB GTest::gtest GTest::gtest_main Threads::Threads)
add_test(NAME e2e.signin_silent_store
  COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/sandbox-run --bus --timeout 100
          -- $<TARGET_FILE:signin_silent_store_test>)
set_tests_properties(e2e.signin_silent_store PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 LABELS e2e
  ENVIRONMENT "VOREL_PANEL_HOST=${VOREL_PANEL_HOST};VOREL_PANEL_DOMAIN=${VOREL_PANEL_DOMAIN};VOREL_GRANT_SECOND_HOST=${VOREL_GRANT_SECOND_HOST}")
