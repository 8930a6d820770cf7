# The shared sign-in in the running shell: start-up restore and hand-off, the sign-in
# commands from the panel, the sign-out watch, and the switch turned off.
vorel_e2e_test(signin_app_restore signin_app_restore.py TIMEOUT 180)
vorel_e2e_test(signin_app_mint signin_app_mint.py TIMEOUT 180)
vorel_e2e_test(signin_app_off signin_app_off.py TIMEOUT 180)
