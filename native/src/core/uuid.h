#pragma once
// Random (version 4) UUIDs. Any thread.
#include <string>

namespace glintra {

std::string new_uuid();     // "1b4e28ba-2fa1-41d2-883f-0016d3cca427"
std::string new_uuid_hex(); // the same 32 lower-case hexadecimal digits without hyphens

} // namespace glintra
