#pragma once
// Save as on the running program: its dialog service, history and toasts.
#include "core/error.h"
#include "core/rgba.h"
#include "core/settings.h"

#include <filesystem>
#include <optional>

namespace shell {
class App;
}

namespace glintra {

// Save as with the application's dialog service, history and toasts (see the save_with_dialog of
// output/files.h for the steps). Blocking thread only: the dialog runs on the main thread while this
// one waits.
Result<std::optional<std::filesystem::path>> save_with_dialog(shell::App& app, RgbaView image,
                                                              const Settings& settings);

} // namespace glintra
