# Shared sign-in against the fake maker server and a real keyring, each inside a sandbox of its
# own (see README.md).
vorel_sandbox_program(shared_signin_net_test SOURCES ${VOREL_E2E_DIR}/native/shared_signin_net_test.cpp
  LIBS vorel_shared_signin)
vorel_sandbox_test(signin_server_calls TIMEOUT 270 SANDBOX --timeout 240
  COMMAND $<TARGET_FILE:shared_signin_net_test>)

vorel_sandbox_program(vault_keyring_test SOURCES ${VOREL_E2E_DIR}/native/vault_keyring_test.cpp
  LIBS vorel_vault vorel_process PkgConfig::LIBSECRET PkgConfig::GLIB)
vorel_sandbox_test(signin_vault_keyring SANDBOX --keyring --timeout 100
  COMMAND $<TARGET_FILE:vault_keyring_test> --gtest_filter=-*Locked*:*FileBackend*)
# A locked keyring stays locked in its sandbox, so that case has one of its own; the library
# picks its backend once per process, so the file-backend case has one too.
vorel_sandbox_test(signin_vault_locked SANDBOX --keyring --timeout 100
  COMMAND $<TARGET_FILE:vault_keyring_test> --gtest_filter=*Locked*)
vorel_sandbox_test(signin_vault_file_backend SANDBOX --keyring --timeout 100
  COMMAND $<TARGET_FILE:vault_keyring_test> --gtest_filter=*FileBackend*)

# The command-line modes against the fake server, through a small program and the shell.
add_executable(cli_modes_probe ${VOREL_E2E_DIR}/native/cli_modes_probe.cpp)
target_link_libraries(cli_modes_probe PRIVATE vorel_cli_modes)
vorel_e2e_test(signin_cli_modes signin_cli_modes.py TIMEOUT 180
  ENV "VOREL_CLI_PROBE=$<TARGET_FILE:cli_modes_probe>")
