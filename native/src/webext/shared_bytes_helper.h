#pragma once
// Shared-memory bodies for the pages of the web process (the program's side: shell/shared_bytes.h).

namespace shell::webext {

// Defines the page-side function of wire::shared_bytes_function in the main world of every page
// loaded from now on. Once, as the helper is loaded.
void install_shared_bytes_function();

} // namespace shell::webext
