# The harness itself and the start-up scenarios.
vorel_e2e_test(harness_selftest harness_selftest.py TIMEOUT 120)
vorel_e2e_test(start_default start_default.py)
vorel_e2e_test(start_address start_address.py TIMEOUT 300)
vorel_e2e_test(boot_language boot_language.py)
vorel_sandbox_test(sandbox_run TIMEOUT 60
  SANDBOX --server-script ${VOREL_E2E_DIR}/scenarios/data/sandbox_run_routes.py
  COMMAND sh ${VOREL_E2E_DIR}/scenarios/data/sandbox_run_check.sh)
