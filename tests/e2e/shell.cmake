# The GTK backend on a real display: every case runs the application in a child process of
# its own, all inside one sandbox with Xvfb.
vorel_sandbox_program(shell_gtk_test SOURCES ${VOREL_E2E_DIR}/native/shell_gtk_test.cpp
  LIBS vorel_shell_gtk vorel_config PkgConfig::GLIB PkgConfig::GTK PkgConfig::WEBKIT)
vorel_sandbox_test(shell_gtk TIMEOUT 300 SANDBOX --display COMMAND $<TARGET_FILE:shell_gtk_test>)
