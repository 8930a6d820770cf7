# The command channel's scenarios. This file sorts before e2e.cmake, which defines
# vorel_e2e_test, so the registration waits until the directory has been read.
function(vorel_channel_e2e_tests)
  vorel_e2e_test(channel_main channel_main.py SHELL)
  vorel_e2e_test(channel_windows channel_windows.py SHELL)
  vorel_e2e_test(channel_navigation channel_navigation.py SHELL)
  vorel_e2e_test(channel_local_scheme channel_local_scheme.py SHELL)
endfunction()
cmake_language(DEFER CALL vorel_channel_e2e_tests)
