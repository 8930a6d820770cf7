vorel_unit_test(config_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/config_test.cpp LIBS vorel_config)
vorel_unit_test(core_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/core_test.cpp LIBS vorel_core vorel_fake_shell)
