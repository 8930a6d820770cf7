vorel_unit_test(shell_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/shell_test.cpp
  LIBS vorel_shell vorel_fake_shell vorel_config)

# The GTK backend on a real display: every case runs the application in a child process of
# its own, all inside one sandbox with Xvfb.
add_executable(shell_gtk_test ${CMAKE_CURRENT_SOURCE_DIR}/unit/shell_gtk_test.cpp)
target_link_libraries(shell_gtk_test PRIVATE vorel_shell_gtk vorel_config PkgConfig::GLIB
  PkgConfig::GTK PkgConfig::WEBKIT
  GTest::gtest GTest::gtest_main Threads::Threads)
add_test(NAME shell_gtk
  COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/sandbox-run --display -- $<TARGET_FILE:shell_gtk_test>)
set_tests_properties(shell_gtk PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS "e2e")
