#pragma once
// Who the program is: also read by the launcher, which links none of the program.

namespace glintra {

inline constexpr const char* product_name = "Glintra";
inline constexpr const char* identifier = "dev.glintra.glintra";

} // namespace glintra
