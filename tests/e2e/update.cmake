# Self-update scenarios: the panel page streams an installer and starts it.
vorel_e2e_test(update_install update_install.py)
