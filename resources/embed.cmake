# Embedding files as byte constants.
#
# Included: defines vorel_embed(<out-var> <file> <namespace> <include-dir>), which adds a build
# step writing <include-dir>/<ident>.h and .cpp under generated/, where <ident> is the file name
# with '.' and '-' turned into '_'; the header declares `extern const std::string_view <ident>`
# in <namespace>. The generated .cpp is appended to <out-var>.
# Run with -P: the build step itself (IN, IDENT, NAMESPACE, INCLUDE_DIR, OUT_DIR).
if(CMAKE_SCRIPT_MODE_FILE)
  # Bytes kept exactly, with a NUL after them for C string use.
  file(READ ${IN} hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  file(WRITE ${OUT_DIR}/${IDENT}.h
"#pragma once\n#include <string_view>\nnamespace ${NAMESPACE} {\nextern const std::string_view ${IDENT};\n}\n")
  file(WRITE ${OUT_DIR}/${IDENT}.cpp
"#include \"${INCLUDE_DIR}/${IDENT}.h\"\nnamespace ${NAMESPACE} {\nnamespace {\nconst unsigned char data[] = {${bytes} 0};\n}\nconst std::string_view ${IDENT}(reinterpret_cast<const char*>(data), ${size});\n}\n")
  return()
endif()

function(vorel_embed out_var file namespace include_dir)
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_FILE})
  get_filename_component(fname ${file} NAME)
  string(MAKE_C_IDENTIFIER ${fname} ident)
  set(out_dir ${CMAKE_BINARY_DIR}/generated/${include_dir})
  file(MAKE_DIRECTORY ${out_dir})
  add_custom_command(
    OUTPUT ${out_dir}/${ident}.h ${out_dir}/${ident}.cpp
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DIDENT=${ident} -DNAMESPACE=${namespace}
            -DINCLUDE_DIR=${include_dir} -DOUT_DIR=${out_dir} -P ${script}
    DEPENDS ${file} ${script}
    VERBATIM)
  set(${out_var} ${${out_var}} ${out_dir}/${ident}.cpp PARENT_SCOPE)
endfunction()
