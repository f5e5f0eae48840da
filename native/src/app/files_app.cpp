// "Save as" with the application's own dialog service, history and toasts. Apart from files.cpp
// so that code using only the plain savers does not pull in the application.
#include "app/files_app.h"

#include "output/files.h"

#include "output/codec.h"
#include "overlay/toast.h"
#include "shell/app.h"
#include "shell/services/dialog.h"

namespace glintra {

namespace {

Result<std::optional<std::string>> ask_dialog_service(shell::App& app, const SaveDialogRequest& request) {
    auto* dialogs = app.service<shell::DialogService>();
    if (!dialogs)
        return fail(shell::Error{"the dialog service is not running"});
    shell::SaveDialogOptions options{
        .title = std::nullopt,
        .starting_folder = request.starting_folder,
        .default_name = request.default_name,
        .filters = {},
    };
    for (const auto& filter : request.filters)
        options.filters.push_back({filter.name, filter.extensions});
    return from_shell(dialogs->save_file(options));
}

} // namespace

Result<std::optional<std::filesystem::path>> save_with_dialog(shell::App& app, RgbaView image,
                                                              const Settings& settings) {
    const SaveAsSteps steps{
        .ask = [&app](const SaveDialogRequest& request) { return ask_dialog_service(app, request); },
        .write = write_image,
        .record = [&app](const std::filesystem::path& path, std::uint32_t width,
                         std::uint32_t height) { return add_history_item(app, path, width, height); },
        .toast = [&app](std::string_view text) { show_toast(app, text); },
    };
    return save_with_dialog(image, settings, steps);
}

} // namespace glintra
