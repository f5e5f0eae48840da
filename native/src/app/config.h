#pragma once
// The configuration the program is built with: identity, page, content-security policy and the
// shell commands the page may call.
#include "app/identity.h"
#include "shell/config.h"

namespace glintra {

// The project's version, set in native/CMakeLists.txt.
inline constexpr const char* version = GLINTRA_VERSION;

shell::Config app_context();

} // namespace glintra
