#include "output/files.h"

#include "output/codec.h"
#include "shell/fs.h"
#include "shell/log.h"
#include "shell/text.h"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace glintra {

namespace fs = std::filesystem;

namespace {

constexpr const char* log_target = "glintra_lib::output";

// --- Saving -----------------------------------------------------------------------------------

// The error of a file that could not be written; the log names the file, the error's own text
// stays the system's.
AppError cannot_write(const fs::path& file, int os_error) {
    AppError error = IoError::from_errno(os_error);
    shell::log::error(log_target, "cannot write {}: {}", shell::path_text(file), app_error_text(error));
    return error;
}

// The longest file name the folder's file system takes, in bytes.
std::size_t longest_name(const fs::path& folder) {
    const long max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return max > 0 ? static_cast<std::size_t>(max) : 255;
}

// When something that is not a folder stands where the save folder or one of its parents should
// be, the text that says which; none otherwise.
std::optional<std::string> not_a_folder(const fs::path& folder) {
    fs::path prefix;
    for (const fs::path& part : folder) {
        prefix /= part;
        struct stat info {};
        if (::stat(prefix.c_str(), &info) != 0)
            return std::nullopt;
        if (S_ISDIR(info.st_mode))
            continue;
        if (prefix == folder || prefix / "" == folder)
            return fmt::format("The save folder {} is not a folder", shell::path_text(folder));
        return fmt::format("The save folder cannot be made: {} is not a folder", shell::path_text(prefix));
    }
    return std::nullopt;
}

// --- Dialog answers ---------------------------------------------------------------------------

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The scheme of a URL ("file" of "file:///x"), or none when the text is no URL.
std::optional<std::string_view> url_scheme(std::string_view text) {
    const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (text.empty() || !is_alpha(text[0]))
        return std::nullopt;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':')
            return text.substr(0, i);
        if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

Result<fs::path> save_to_folder(RgbaView image, const Settings& settings) {
    if (auto problem = save_folder_problem(settings.save_folder))
        return fail(std::move(*problem));
    const fs::path folder(settings.save_folder);
    if (auto made = shell::create_dir_all(folder); !made) {
        if (auto blocked = not_a_folder(folder))
            return fail(std::move(*blocked));
        // The error's text is the system's alone; the log says which folder it was.
        shell::log::error(log_target, "{}", made.error().text);
        return fail(io_error(std::move(made.error())));
    }
    const std::string stem = expand_file_name(settings.file_name_pattern, local_now());
    const std::size_t name_max = longest_name(folder);

    // The image is written once under a temporary name and then given the first free name: a save
    // cut short leaves no part of a file under a name the user sees. The extension is the same for
    // every candidate except when the stem is empty: ".jpg" has none and is written as PNG,
    // " (2).jpg" is JPEG. Each format is encoded and written once, when first needed.
    std::optional<shell::TemporaryFile> written[2];
    for (unsigned long n = 1; n <= save_name_attempts; ++n) {
        const fs::path candidate = folder / candidate_name(stem, n, settings.format, name_max);
        const ImageFormat format = format_for_path(candidate.native());
        auto& slot = written[format == ImageFormat::Png ? 0 : 1];
        if (!slot) {
            auto made = encode_image(image, format, settings.jpg_quality);
            if (!made)
                return std::unexpected(std::move(made.error()));
            auto temporary = shell::TemporaryFile::create(candidate);
            if (!temporary)
                return fail(cannot_write(candidate, temporary.error().os_error));
            const auto bytes = std::string_view(reinterpret_cast<const char*>(made->data()), made->size());
            if (auto whole = temporary->write_whole(bytes, false); !whole)
                return fail(cannot_write(candidate, whole.error().os_error));
            slot.emplace(std::move(*temporary));
        }
        // Any entry under the name (a file, a folder, a link) keeps the file from taking it, also one
        // that another save made a moment ago: then the next number is tried.
        auto placed = slot->place_new(candidate);
        if (!placed)
            return fail(cannot_write(candidate, placed.error().os_error));
        if (*placed)
            return candidate;
    }
    return fail(fmt::format("No free file name in {}: \"{}\" and its numbered names up to ({}) are taken",
                            shell::path_text(folder), candidate_name(stem, 1, settings.format, name_max),
                            save_name_attempts));
}

std::string saved_file_name(const fs::path& path) {
    std::string_view text = path.native();
    // Trailing separators and "." components name no file of their own.
    for (;;) {
        while (text.size() > 1 && text.ends_with('/'))
            text.remove_suffix(1);
        if (text == "." || text.ends_with("/.")) {
            text.remove_suffix(1);
            if (text.empty())
                return {};
            continue;
        }
        break;
    }
    const std::size_t slash = text.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
    if (name.empty() || name == "..")
        return {};
    return shell::utf8_lossy(name);
}

std::string saved_toast_text(const fs::path& path) {
    return fmt::format("Saved {}", saved_file_name(path));
}

std::string not_in_history(std::string_view done, const AppError& error) {
    std::string text = fmt::format("{}, but not added to the history: {}", done, app_error_text(error));
    shell::log::warn("glintra_lib::output", "{}", text);
    return text;
}

SaveDialogRequest save_dialog_request(const Settings& settings, const LocalDateTime& moment) {
    return SaveDialogRequest{
        .starting_folder = settings.save_folder,
        .default_name =
            fmt::format("{}.{}", expand_file_name(settings.file_name_pattern, moment), settings.format),
        .filters = {{"PNG image", {"png"}}, {"JPEG image", {"jpg", "jpeg"}}},
    };
}

Result<fs::path> dialog_answer_path(std::string_view answer) {
    static constexpr std::string_view not_a_path = "URL is not a valid path";
    const auto scheme = url_scheme(answer);
    if (!scheme)
        return fs::path(answer);
    if (!equals_ascii_nocase(*scheme, "file"))
        return fail(std::string(not_a_path));

    // A query or a fragment names nothing on the disk; a nul byte would end the text GLib reads.
    const std::string uri(answer.substr(0, answer.find_first_of("?#")));
    if (uri.find('\0') != std::string::npos)
        return fail(std::string(not_a_path));
    // GLib resolves the escapes, refusing malformed ones and any that would make a nul or a slash.
    char* host = nullptr;
    const std::unique_ptr<char, decltype(&g_free)> path(g_filename_from_uri(uri.c_str(), &host, nullptr),
                                                        &g_free);
    const std::unique_ptr<char, decltype(&g_free)> host_name(host, &g_free);
    if (!path || (host && g_ascii_strcasecmp(host, "localhost") != 0))
        return fail(std::string(not_a_path));
    return fs::path(path.get());
}

fs::path with_default_extension(fs::path chosen, std::string_view format) {
    const std::string& text = chosen.native();
    const std::size_t slash = text.rfind('/');
    const std::string_view name =
        slash == std::string::npos ? std::string_view(text) : std::string_view(text).substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return chosen;
    if (name.find('.', 1) != std::string_view::npos)
        return chosen;
    chosen += ".";
    chosen += std::string(format);
    return chosen;
}

Result<std::optional<fs::path>> save_with_dialog(RgbaView image, const Settings& settings,
                                                 const SaveAsSteps& steps) {
    auto answer = steps.ask(save_dialog_request(settings, local_now()));
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    if (!*answer)
        return std::nullopt;

    auto chosen = dialog_answer_path(**answer);
    if (!chosen)
        return std::unexpected(std::move(chosen.error()));
    const fs::path path = with_default_extension(std::move(*chosen), settings.format);

    if (auto written = steps.write(image, path, settings.jpg_quality); !written) {
        shell::log::error(log_target, "cannot write {}: {}", shell::path_text(path),
                          app_error_text(written.error()));
        return std::unexpected(std::move(written.error()));
    }
    if (auto recorded = steps.record(path, image.width, image.height); !recorded)
        steps.toast(not_in_history(saved_toast_text(path), recorded.error()));
    else
        steps.toast(saved_toast_text(path));
    return path;
}

} // namespace glintra
