#pragma once
// The actions of a pin's context menu: copy, save, save as.
#include "app/error.h"
#include "output/rgba.h"
#include "shell/app.h"

#include <string>

namespace glintra {

// Runs one action on a copy of the pin's image. Blocking.
Result<void> run_pin_action(shell::App& app, const RgbaBuffer& image, const std::string& action);

// The pin_action command for the pin window with the label. Runs on the runtime.
Result<void> pin_action(shell::App& app, const std::string& label, const std::string& action);

} // namespace glintra
