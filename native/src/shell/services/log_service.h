#pragma once
// Logging: records at INFO and above to standard output and to "<product>.log" in the log folder,
// "[YYYY-MM-DD][HH:MM:SS][LEVEL][target] message" in UTC, the message cut at 2000 bytes. The file
// never grows past 40000 bytes: a record that would take it past the limit deletes it and starts it
// anew.
#include "shell/app.h"
#include "shell/fs.h"
#include "shell/log.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>

namespace shell {

// The line for one record, line feed included.
std::string format_log_line(std::time_t utc_seconds, log::Level level, std::string_view target,
                            std::string_view message);

// The file half of the logger, apart so that its size rule can be tested. Not thread-safe: the
// service serialises its calls.
class LogFile {
  public:
    static constexpr std::uintmax_t max_bytes = 40000;
    // Creates the folder with its parents and opens the file for appending (0666 before the umask);
    // a file already holding max_bytes or more is deleted and begun empty.
    static Result<LogFile> open(const std::filesystem::path& path);
    // Appends the whole line. When the file is not empty and the line would take it past max_bytes,
    // the file is deleted and begun anew first; a longer line goes whole into the empty file.
    Result<void> append(std::string_view line);

  private:
    LogFile() = default;
    Result<void> open_append();
    Result<void> reopen_empty();
    std::filesystem::path path_;
    UniqueFd fd_;
    std::uintmax_t size_ = 0;
};

class LogService final : public Service, public log::Sink {
  public:
    LogService() = default;
    ~LogService() override; // uninstalls itself as the sink
    std::string name() const override { return "log"; }
    // Opens "<product>.log" in the application's log folder and installs the service as the sink.
    Result<void> start(App& app) override;
    // "log": a record of the page, {level (1 trace … 5 error), message, location}.
    bool handle_command(App& app, const CommandRequest& request,
                        std::shared_ptr<Responder> responder) override;
    // Any thread. Records below INFO are dropped; a longer message is cut to max_message_bytes
    // with "…" at its end.
    static constexpr std::size_t max_message_bytes = 2000;
    void write(log::Level level, std::string_view target, std::string_view message) override;

    // The parts of start and handle_command that need no application, for tests and tools.
    Result<void> open(const std::filesystem::path& folder, const std::string& product_name);
    Result<void> write_page_record(const Json& args); // any thread

  private:
    std::mutex mutex_;
    std::optional<LogFile> file_;
    bool installed_ = false;
};

} // namespace shell
