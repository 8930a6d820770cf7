# Writes the embedded front end table from the Brotli-compressed index.html.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT}
"// Generated at build time from the front-end directory.\n#include \"config/app_config.h\"\nnamespace vorel::config {\nnamespace {\nconst uint8_t kIndexHtmlBr[${size}] = {${bytes}};\n}\nEmbeddedAssetTable embedded_asset_table() {\n  EmbeddedAssetTable t;\n  t.hash_key = 0;\n  t.displacements = {{0, 0}};\n  t.entries = {{\"/index.html\", std::span<const uint8_t>(kIndexHtmlBr)}};\n  return t;\n}\n}  // namespace vorel::config\n")
