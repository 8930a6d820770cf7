# The command channel's scenarios.
vorel_e2e_test(channel_main channel_main.py)
vorel_e2e_test(channel_windows channel_windows.py)
vorel_e2e_test(channel_navigation channel_navigation.py)
vorel_e2e_test(channel_local_scheme channel_local_scheme.py)
vorel_e2e_test(channel_late_answers channel_late_answers.py)
