# The shared sign-in in the running shell: start-up restore and hand-off, the sign-in
# commands from the panel, the sign-out watch, and the switch turned off.
vorel_e2e_test(signin_app_restore signin_app_restore.py TIMEOUT 180)
vorel_e2e_test(signin_app_mint signin_app_mint.py TIMEOUT 180)
vorel_e2e_test(signin_app_off signin_app_off.py TIMEOUT 180)

# The restore and the sign-in commands against the fake maker server: the whole program
# runs in one sandbox and resets the server before each case.
vorel_sandbox_program(signin_app_net_test SOURCES ${VOREL_E2E_DIR}/native/signin_app_net_test.cpp
  LIBS vorel_signin_app vorel_fake_shell)
vorel_sandbox_test(signin_app_net TIMEOUT 270 SANDBOX --timeout 240
  COMMAND $<TARGET_FILE:signin_app_net_test>)

# The store that never answers: a silent name on a session bus of its own sandbox.
vorel_sandbox_program(signin_silent_store_test
  SOURCES ${VOREL_E2E_DIR}/native/signin_silent_store_test.cpp
  LIBS vorel_signin_app vorel_fake_shell PkgConfig::GLIB)
vorel_sandbox_test(signin_silent_store SANDBOX --bus --timeout 100
  COMMAND $<TARGET_FILE:signin_silent_store_test>)
