vorel_e2e_test(speech_bridge speech_bridge.py SHELL TIMEOUT 180)
vorel_e2e_test(speech_game_window speech_game_window.py SHELL TIMEOUT 180)
