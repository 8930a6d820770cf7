vorel_unit_test(vault_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/vault_test.cpp
  LIBS vorel_vault)
