# Writes IN as a std::string_view constant named IDENT (bytes kept exactly).
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT_DIR}/${IDENT}.h
"#pragma once\n#include <string_view>\nnamespace vorel::resources {\nextern const std::string_view ${IDENT};\n}\n")
file(WRITE ${OUT_DIR}/${IDENT}.cpp
"#include \"resources/${IDENT}.h\"\nnamespace vorel::resources {\nnamespace {\nconst unsigned char data[] = {${bytes} 0};\n}\nconst std::string_view ${IDENT}(reinterpret_cast<const char*>(data), ${size});\n}\n")
