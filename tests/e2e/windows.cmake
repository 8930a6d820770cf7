# Window commands, the launcher scope guard and the error page, end to end.
vorel_e2e_test(windows_ctl windows_ctl.py TIMEOUT 240)
vorel_e2e_test(windows_open windows_open.py TIMEOUT 240)
vorel_e2e_test(windows_guard windows_guard.py TIMEOUT 240)
vorel_e2e_test(gate_page gate_page.py TIMEOUT 300)
vorel_e2e_test(gate_timer gate_timer.py TIMEOUT 240)
vorel_e2e_test(gate_declined gate_declined.py TIMEOUT 180)
# The shell as built, but waiting 3 s instead of 30 s for the server's response.
add_executable(vorel_quorvantis_short_wait ${VOREL_E2E_DIR}/native/short_wait_main.cpp)
target_link_libraries(vorel_quorvantis_short_wait PRIVATE vorel_shell_main)
vorel_e2e_test(gate_timeout gate_timeout.py TIMEOUT 180
  ENV "VOREL_SHELL=$<TARGET_FILE:vorel_quorvantis_short_wait>")
