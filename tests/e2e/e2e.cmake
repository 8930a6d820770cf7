# End-to-end scenarios: each runs in a sandbox of its own (see tests/e2e/README.md).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(VOREL_E2E_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VOREL_SANDBOX_RUN ${VOREL_E2E_DIR}/sandbox-run)

# vorel_e2e_test(name script [SHELL] [TIMEOUT s] [ARGS ...] [LABELS ...] [ENV NAME=VALUE ...])
# SHELL: the scenario starts the shell; registered only once its target exists.
# ENV: more environment for the scenario, after (and so over) the defaults.
function(vorel_e2e_test name script)
  cmake_parse_arguments(T "SHELL" "TIMEOUT" "ARGS;LABELS;ENV" ${ARGN})
  if(T_SHELL AND NOT TARGET vorel_quorvantis)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 180)
  endif()
  # The scenario's own bound fires first, so its logs are printed before CTest kills it.
  math(EXPR inner "${T_TIMEOUT} - 20")
  set(env
    "VOREL_PANEL_HOST=${VOREL_PANEL_HOST}"
    "VOREL_PANEL_DOMAIN=${VOREL_PANEL_DOMAIN}"
    "VOREL_GRANT_SECOND_HOST=${VOREL_GRANT_SECOND_HOST}"
    "VOREL_E2E_TIMEOUT=${inner}")
  if(TARGET vorel_quorvantis)
    list(APPEND env "VOREL_SHELL=$<TARGET_FILE:vorel_quorvantis>")
  endif()
  list(APPEND env ${T_ENV})
  add_test(NAME e2e.${name}
    COMMAND ${Python3_EXECUTABLE} ${VOREL_E2E_DIR}/${script} ${T_ARGS}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(e2e.${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT} SKIP_RETURN_CODE 77 LABELS "e2e;${T_LABELS}" ENVIRONMENT "${env}")
endfunction()

vorel_e2e_test(harness_selftest scenarios/harness_selftest.py TIMEOUT 120)
vorel_e2e_test(start_default scenarios/start_default.py SHELL)
vorel_e2e_test(start_address scenarios/start_address.py SHELL TIMEOUT 300)
vorel_e2e_test(boot_language scenarios/boot_language.py SHELL)
add_test(NAME e2e.sandbox_run
  COMMAND ${VOREL_SANDBOX_RUN} --server-script ${VOREL_E2E_DIR}/scenarios/data/sandbox_run_routes.py
          -- sh ${VOREL_E2E_DIR}/scenarios/data/sandbox_run_check.sh)
set_tests_properties(e2e.sandbox_run PROPERTIES TIMEOUT 60 SKIP_RETURN_CODE 77 LABELS e2e
  ENVIRONMENT "VOREL_PANEL_HOST=${VOREL_PANEL_HOST};VOREL_PANEL_DOMAIN=${VOREL_PANEL_DOMAIN}")
