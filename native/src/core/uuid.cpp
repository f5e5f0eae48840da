/*
 * Random UUID text from libuuid; the hex form removes the four hyphens.
 */
#include "core/uuid.h"

#include <uuid/uuid.h>

namespace glintra {

std::string new_uuid() {
    uuid_t id;
    uuid_generate_random(id);
    // 36 characters plus the terminating NUL.
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
}

std::string new_uuid_hex() {
    std::string text = new_uuid();
    std::erase(text, '-');
    return text;
}

} // namespace glintra
