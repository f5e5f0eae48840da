#pragma once
// Logging: records at INFO and above to standard output and to "<product>.log" in the log folder,
// "[YYYY-MM-DD][HH:MM:SS][LEVEL][target] message" in UTC. The file never grows past 40000 bytes:
// a record that would take it past the limit deletes it and starts it anew.
#include "shell/app.h"
#include "shell/log.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

namespace shell {

// The line for one record, line feed included.
std::string format_log_line(std::time_t utc_seconds, log::Level level, std::string_view target,
                            std::string_view message);

// The file half of the logger, apart so that its size rule can be tested.
class LogFile {
  public:
    static constexpr std::uintmax_t max_bytes = 40000;
    static Result<LogFile> open(const std::filesystem::path& path); // creates the folder; applies the start rule
    Result<void> append(std::string_view line);
    LogFile(LogFile&&) noexcept;
    LogFile& operator=(LogFile&&) noexcept;
    ~LogFile();

  private:
    LogFile() = default;
    Result<void> reopen_empty();
    std::filesystem::path path_;
    int fd_ = -1;
    std::uintmax_t size_ = 0;
};

class LogService final : public Service, public log::Sink {
  public:
    std::string name() const override { return "log"; }
    Result<void> start(App& app) override;
    bool handle_command(App& app, const CommandRequest& request, std::shared_ptr<Responder> responder) override;
    void stop(App& app) override;
    void write(log::Level level, std::string_view target, std::string_view message) override;

  private:
    std::mutex mutex_;
    std::optional<LogFile> file_;
};

} // namespace shell
