# Shared sign-in against the fake maker server and a real keyring, each inside a sandbox of its
# own (see README.md). The test programs are built here, not as unit tests: they must never run
# outside the sandbox.
set(signin_sandbox_run ${CMAKE_CURRENT_LIST_DIR}/sandbox-run)

add_executable(shared_signin_net_test ${CMAKE_SOURCE_DIR}/tests/unit/shared_signin_net_test.cpp)
target_link_libraries(shared_signin_net_test PRIVATE vorel_shared_signin GTest::gtest GTest::gtest_main)
add_test(NAME e2e.signin_server_calls
  COMMAND ${signin_sandbox_run} --timeout 240 -- $<TARGET_FILE:shared_signin_net_test>)
set_tests_properties(e2e.signin_server_calls PROPERTIES
  TIMEOUT 270 SKIP_RETURN_CODE 77 LABELS e2e
  ENVIRONMENT "VOREL_PANEL_HOST=${VOREL_PANEL_HOST};VOREL_PANEL_DOMAIN=${VOREL_PANEL_DOMAIN}")

add_executable(vault_keyring_test ${CMAKE_SOURCE_DIR}/tests/unit/vault_keyring_test.cpp)
target_link_libraries(vault_keyring_test PRIVATE vorel_vault vorel_process PkgConfig::LIBSECRET
  PkgConfig::GLIB GTest::gtest GTest::gtest_main)
add_test(NAME e2e.signin_vault_keyring
  COMMAND ${signin_sandbox_run} --keyring --timeout 100 -- $<TARGET_FILE:vault_keyring_test>
          --gtest_filter=-*Locked*:*FileBackend*)
# A locked keyring stays locked in its sandbox, so that case has one of its own; the library
# picks its backend once per process, so the file-backend case has one too.
add_test(NAME e2e.signin_vault_locked
  COMMAND ${signin_sandbox_run} --keyring --timeout 100 -- $<TARGET_FILE:vault_keyring_test>
          --gtest_filter=*Locked*)
add_test(NAME e2e.signin_vault_file_backend
  COMMAND ${signin_sandbox_run} --keyring --timeout 100 -- $<TARGET_FILE:vault_keyring_test>
          --gtest_filter=*FileBackend*)
set_tests_properties(e2e.signin_vault_keyring e2e.signin_vault_locked
  e2e.signin_vault_file_backend PROPERTIES
  TIMEOUT 120 SKIP_RETURN_CODE 77 LABELS e2e
  ENVIRONMENT "VOREL_PANEL_HOST=${VOREL_PANEL_HOST};VOREL_PANEL_DOMAIN=${VOREL_PANEL_DOMAIN}")

add_executable(cli_modes_probe ${CMAKE_SOURCE_DIR}/tests/unit/cli_modes_probe.cpp)
target_link_libraries(cli_modes_probe PRIVATE vorel_cli_modes)
add_test(NAME e2e.signin_cli_modes
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/signin_cli_modes.py
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set(signin_cli_env
  "VOREL_PANEL_HOST=${VOREL_PANEL_HOST}" "VOREL_PANEL_DOMAIN=${VOREL_PANEL_DOMAIN}"
  "VOREL_E2E_TIMEOUT=160" "VOREL_CLI_PROBE=$<TARGET_FILE:cli_modes_probe>"
  "VOREL_SHELL=$<TARGET_FILE:vorel_quorvantis>")
set_tests_properties(e2e.signin_cli_modes PROPERTIES
  TIMEOUT 180 SKIP_RETURN_CODE 77 LABELS e2e ENVIRONMENT "${signin_cli_env}")
