# Window commands, the launcher scope guard and the error page, end to end.
if(COMMAND vorel_e2e_test)
  vorel_e2e_test(windows_ctl windows_ctl.py SHELL TIMEOUT 240)
  vorel_e2e_test(windows_open windows_open.py SHELL TIMEOUT 240)
  vorel_e2e_test(windows_guard windows_guard.py SHELL TIMEOUT 240)
  vorel_e2e_test(gate_page gate_page.py SHELL TIMEOUT 300)
  vorel_e2e_test(gate_timer gate_timer.py SHELL TIMEOUT 240)
endif()
