# Writes OUTPUT: a C++ file defining the bytes of INPUT as pagelark::platform::kWebExtensionBytes.
file(READ "${INPUT}" _hex HEX)
string(LENGTH "${_hex}" _len)
math(EXPR _size "${_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" _bytes "${_bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from the web process extension; do not edit.\n#include <cstddef>\n"
"namespace pagelark::platform {\n"
"extern const unsigned char kWebExtensionBytes[] = {\n${_bytes}\n};\n"
"extern const std::size_t kWebExtensionSize = ${_size};\n}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
