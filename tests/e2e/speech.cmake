vorel_e2e_test(speech_bridge speech_bridge.py TIMEOUT 180)
vorel_e2e_test(speech_game_window speech_game_window.py TIMEOUT 180)
