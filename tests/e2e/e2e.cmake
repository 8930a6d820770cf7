# The harness itself and the start-up scenarios.
vorel_e2e_test(harness_selftest scenarios/harness_selftest.py TIMEOUT 120)
vorel_e2e_test(start_default scenarios/start_default.py)
vorel_e2e_test(start_address scenarios/start_address.py TIMEOUT 300)
vorel_e2e_test(boot_language scenarios/boot_language.py)
add_test(NAME e2e.sandbox_run
  COMMAND ${VOREL_SANDBOX_RUN} --server-script ${VOREL_E2E_DIR}/scenarios/data/sandbox_run_routes.py
          -- sh ${VOREL_E2E_DIR}/scenarios/data/sandbox_run_check.sh)
set_tests_properties(e2e.sandbox_run PROPERTIES TIMEOUT 60 SKIP_RETURN_CODE 77 LABELS e2e
  ENVIRONMENT "VOREL_PANEL_HOST=${VOREL_PANEL_HOST};VOREL_PANEL_DOMAIN=${VOREL_PANEL_DOMAIN}")
