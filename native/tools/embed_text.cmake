# cmake -D input=<file> -D output=<source> -D name=<namespace::variable> -P embed_text.cmake
# Writes a C++ source that defines `const std::string_view <variable>` in <namespace> holding the
# file's text as it is.
file(READ "${input}" text)
set(delimiter "glintra_text")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${input} holds the raw string's end, )${delimiter}\"")
endif()
string(REGEX MATCH "^(.*)::([A-Za-z_][A-Za-z_0-9]*)$" qualified "${name}")
if(NOT qualified)
    message(FATAL_ERROR "name ${name} is not namespace::variable")
endif()
set(namespace "${CMAKE_MATCH_1}")
set(variable "${CMAKE_MATCH_2}")
file(CONFIGURE OUTPUT "${output}" @ONLY CONTENT
"// Made from @input@ by native/tools/embed_text.cmake.
#include <string_view>

namespace @namespace@ {
extern const std::string_view @variable@;
const std::string_view @variable@ = R\"@delimiter@(@text@)@delimiter@\";
} // namespace @namespace@
")
