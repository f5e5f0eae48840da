#pragma once
// The configuration the program is built with: identity, page, content-security policy and the
// shell commands the page may call.
#include "shell/config.h"

namespace glintra {

inline constexpr const char* product_name = "Glintra";
inline constexpr const char* identifier = "dev.glintra.glintra";
// The project's version, set in native/CMakeLists.txt.
inline constexpr const char* version = GLINTRA_VERSION;

shell::Config app_context();

} // namespace glintra
