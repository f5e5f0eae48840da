#pragma once
// Log records for the whole process. Safe to call from any thread; records below INFO are dropped.
// Until the logging service is started records go nowhere.
#include <fmt/format.h>
#include <string_view>

namespace shell::log {

// Numbers follow the page's logging scale (1 trace … 5 error).
enum class Level { Trace = 1, Debug = 2, Info = 3, Warn = 4, Error = 5 };

// Where records go; installed by the logging service.
class Sink {
  public:
    virtual ~Sink() = default;
    virtual void write(Level level, std::string_view target, std::string_view message) = 0;
};

void set_sink(Sink* sink); // any thread; nullptr drops records again
bool enabled(Level level);
void write(Level level, std::string_view target, std::string_view message);

template <class... Args> void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    write(Level::Info, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args> void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    write(Level::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args> void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    write(Level::Error, target, fmt::format(f, std::forward<Args>(args)...));
}

} // namespace shell::log
