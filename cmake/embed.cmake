# Writes a C++ source defining `NAME` as a std::string_view over the bytes of INPUT.
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.\n#include <string_view>\nnamespace sp::embedded {\nstatic const char ${NAME}_bytes[] = {${bytes}'\\0'};\nextern const std::string_view ${NAME}(${NAME}_bytes, ${size});\n}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
