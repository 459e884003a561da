# Writes INPUT's bytes into OUTPUT as a C++ std::string_view NS::VAR.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "((,[^,]*){16})" "\\1\n" bytes "${bytes}")
string(LENGTH "${hex}" hex_len)
math(EXPR len "${hex_len} / 2")
file(WRITE ${OUTPUT}
"#include <string_view>\n\nnamespace ${NS} {\nnamespace {\nconstexpr char ${VAR}_octets[] = {${bytes}'\\0'};\n}\n"
"extern const std::string_view ${VAR}{${VAR}_octets, ${len}};\n}\n")
