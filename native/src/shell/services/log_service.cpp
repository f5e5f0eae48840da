/*
 * Formats log records and writes each to standard output and to a size-capped file.
 * LogService::write drops records below INFO, shortens the message, stamps the line with UTC time,
 * and then, under its mutex, prints it and passes it to LogFile::append. LogFile keeps its
 * descriptor and a byte count, read with fstat on opening and raised by each write. When a line
 * would take that count past max_bytes, LogFile unlinks the file and creates it again. Page
 * records arrive through handle_command and are checked by write_page_record before reaching
 * write; until open has succeeded, lines go to standard output only.
 */
#include "shell/services/log_service.h"

#include "shell/fs.h"
#include "shell/services/paths.h"
#include "shell/text.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace shell {

namespace fs = std::filesystem;

namespace {

std::string_view level_name(log::Level level) {
    switch (level) {
    case log::Level::Trace:
        return "TRACE";
    case log::Level::Debug:
        return "DEBUG";
    case log::Level::Info:
        return "INFO";
    case log::Level::Warn:
        return "WARN";
    case log::Level::Error:
        return "ERROR";
    }
    // A value outside the five enumerators is named INFO.
    return "INFO";
}

bool passes_filter(log::Level level) {
    // Compares underlying values, so every level whose value is at least Info's passes.
    return static_cast<int>(level) >= static_cast<int>(log::Level::Info);
}

} // namespace

std::string format_log_line(std::time_t utc_seconds, log::Level level, std::string_view target,
                            std::string_view message) {
    // gmtime_r, not localtime: the log is in UTC whatever TZ says.
    std::tm t{};
    gmtime_r(&utc_seconds, &t);
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
    return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", t.tm_year + 1900, t.tm_mon + 1,
                       t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, level_name(level), target, message);
}

// ---- LogFile

Result<LogFile> LogFile::open(const fs::path& path) {
    if (auto made = create_dir_all(path.parent_path()); !made)
        return std::unexpected(made.error());
    LogFile file;
    file.path_ = path;
    if (auto opened = file.open_append(); !opened)
        return std::unexpected(opened.error());
    // A file left at or past the limit by an earlier run starts empty, so the size rule holds from
    // the first record.
    if (file.size_ >= max_bytes) {
        if (auto emptied = file.reopen_empty(); !emptied)
            return std::unexpected(emptied.error());
    }
    return file;
}

Result<void> LogFile::open_append() {
    UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        return fail(fmt::format("cannot open the log file {}: {}", path_.string(), os_error_text(errno)));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        int error = errno;
        return fail(fmt::format("cannot open the log file {}: {}", path_.string(), os_error_text(error)));
    }
    fd_ = std::move(fd);
    // The count starts from what the file already holds, so the limit covers earlier runs too.
    size_ = static_cast<std::uintmax_t>(info.st_size);
    return {};
}

Result<void> LogFile::reopen_empty() {
    // If the unlink or reopen fails, fd_ stays invalid and the next append tries to open again.
    fd_.reset();
    // Only one file is ever kept: a full log is deleted, not moved aside.
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
        return fail(fmt::format("cannot delete the log file {}: {}", path_.string(), os_error_text(errno)));
    return open_append();
}

Result<void> LogFile::append(std::string_view line) {
    if (fd_.get() < 0) {
        // An earlier delete or re-creation failed; try again for this record.
        if (auto opened = open_append(); !opened)
            return opened;
    }
    // The size_ > 0 test lets an empty file take an oversized line whole; e.g. size_ 39990 plus a
    // 20-byte line gives 40010 > 40000, so the file is emptied first.
    if (size_ > 0 && size_ + line.size() > max_bytes) {
        if (auto emptied = reopen_empty(); !emptied)
            return emptied;
    }
    std::string_view rest = line;
    while (!rest.empty()) {
        // write may take only part of the line; the loop sends the rest, and size_ counts each
        // part that was written.
        ssize_t written = ::write(fd_.get(), rest.data(), rest.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail(
                fmt::format("cannot write the log file {}: {}", path_.string(), os_error_text(errno)));
        }
        size_ += static_cast<std::uintmax_t>(written);
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// ---- LogService

LogService::~LogService() {
    // Only a service whose start installed it as the sink clears it.
    if (installed_)
        log::set_sink(nullptr);
}

Result<void> LogService::open(const fs::path& folder, const std::string& product_name) {
    auto file = LogFile::open(folder / (product_name + ".log"));
    if (!file)
        return std::unexpected(file.error());
    // The file is opened outside the lock; only the swap is guarded against a concurrent write.
    std::lock_guard lock(mutex_);
    file_ = std::move(*file);
    return {};
}

Result<void> LogService::start(App& app) {
    const Config& config = app.config();
    if (auto opened = open(paths::app_log_dir(config.identifier), config.product_name); !opened)
        return opened;
    log::set_sink(this);
    installed_ = true;
    return {};
}

void LogService::write(log::Level level, std::string_view target, std::string_view message) {
    if (!passes_filter(level))
        return;
    // A record quoting some huge input must not eat the file's budget.
    const std::string line =
        format_log_line(std::time(nullptr), level, target, ellipsize(message, max_message_bytes));
    // One lock over both outputs keeps lines from different threads whole and keeps LogFile to one
    // caller at a time.
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    if (!file_)
        return;
    if (auto appended = file_->append(line); !appended) {
        // The logger cannot log its own failure; standard error is the one place left.
        std::fprintf(stderr, "%s\n", appended.error().text.c_str());
    }
}

Result<void> LogService::write_page_record(const Json& args) {
    if (!args.is_object())
        return fail("log record: expected an object");
    auto level = args.find("level");
    // Values 1 to 5 are cast straight to log::Level below.
    if (level == args.end() || !level->is_number_integer() || *level < 1 || *level > 5)
        return fail("log record: level must be an integer from 1 to 5");
    auto message = args.find("message");
    if (message == args.end() || !message->is_string())
        return fail("log record: message must be a string");
    std::string target = "webview";
    // A missing or non-string location leaves the target as "webview".
    if (auto location = args.find("location"); location != args.end() && location->is_string())
        target += ":" + location->get<std::string>();
    write(static_cast<log::Level>(level->get<int>()), target, message->get_ref<const std::string&>());
    return {};
}

bool LogService::handle_command(App&, const CommandRequest& request, std::shared_ptr<Responder> responder) {
    if (request.name != "plugin:log|log")
        return false;
    const Json* args = std::get_if<Json>(&request.body);
    // A Bytes body keeps this failure and is rejected with it.
    Result<void> written = fail("log record: expected JSON arguments");
    if (args)
        written = write_page_record(*args);
    if (written)
        responder->resolve(nullptr);
    else
        responder->reject(written.error().text);
    return true;
}

} // namespace shell
