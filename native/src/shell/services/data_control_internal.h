#pragma once
// The seat's selection set through the compositor's data-control protocol (wlroots), on Wayland
// desktops that offer it. A Wayland client may otherwise set the selection only with the serial of an
// input event one of its surfaces received; this protocol needs no surface. Private to the shell's
// clipboard. Main thread.
#include "shell/error.h"

#include <cstdint>
#include <string>
#include <vector>

namespace shell::detail {

// Whether the default display is a Wayland one whose compositor offers data control to this
// program. The protocol is bound on the first call.
bool data_control_available();

// Makes the bytes the seat's selection under each of the MIME types. The program serves them to
// every reader until another selection replaces this one, whatever windows come and go meanwhile.
Result<void> data_control_set_selection(std::vector<std::string> mime_types, std::vector<std::uint8_t> bytes);

} // namespace shell::detail
