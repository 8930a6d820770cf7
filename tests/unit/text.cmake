vorel_unit_test(text_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/text_test.cpp
  LIBS vorel_text vorel_process ICU::uc)
