#pragma once
// The application: services, state registry, command dispatcher, schemes and the event loop.
// The program assembles it with AppBuilder, the way a program uses a framework.
#include "shell/config.h"
#include "shell/error.h"
#include "shell/ipc.h"
#include "shell/scheme.h"

#include <any>
#include <climits>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <variant>
#include <vector>

namespace shell {

class App;

// A service plugged into the application. Services are started in the order they were added,
// when the application is built; a failure there fails the build.
class Service {
  public:
    virtual ~Service() = default;
    virtual std::string name() const = 0; // "log": page commands "plugin:log|…" go to handle_command
    virtual Result<void> start(App& app) = 0;
    // A page command of this service (already checked against the capability). Main thread.
    // Returns false when the service has no such command.
    virtual bool handle_command(App& app, const CommandRequest& request,
                                std::shared_ptr<Responder> responder) {
        (void)app, (void)request, (void)responder;
        return false;
    }
    virtual void stop(App& app) { (void)app; } // at exit and before a restart, main thread
    // The document a window showed is gone: the window closed, its web process ended, or another
    // document is loading in it. What that page held through the service ends with it. Main thread.
    virtual void page_gone(App& app, const std::string& label) { (void)app, (void)label; }
};

// The exit code of a restart; an exit request with this code cannot be prevented.
inline constexpr int restart_exit_code = INT_MAX;

struct ExitRequested {
    std::optional<int> code; // none: the last window closed
    bool prevented = false;
    // Keeps the loop running; ignored for the restart code.
    void prevent() {
        if (code != restart_exit_code)
            prevented = true;
    }
};
struct Exiting {
    int code;
};
// The page of a window is gone with its web process (a crash, the kernel's memory killer). The
// window stays, showing nothing and answering nothing, until the program reloads or closes it.
// Raised from the main loop after WebKit's own handling of the end, so the window may go at once.
struct PageEnded {
    std::string label;
    std::string reason; // "crashed", "exceeded its memory limit" or "was terminated"
    bool had_loaded;    // the page had finished loading: one that ends while loading may well end again
};
using RunEvent = std::variant<ExitRequested, Exiting, PageEnded>;

using SetupHook = std::function<Result<void>(App&)>;
using RunEventHandler = std::function<void(App&, RunEvent&)>;

// The running application. A single instance per process; App::get() from any thread once built.
class App {
  public:
    static App& get();

    const Config& config() const;

    // State registry: one value per type, registered once, living until the process ends. Any thread.
    template <class T> bool manage(std::shared_ptr<T> value) {
        return manage_any(typeid(T), std::move(value));
    }
    template <class T> std::shared_ptr<T> state() const {
        return std::static_pointer_cast<T>(state_any(typeid(T)));
    }

    // Emits an event with a JSON payload to every listening page. Any thread.
    void emit(const std::string& event, const Json& payload);

    // Asks the loop to end with code; raises ExitRequested first. Any thread.
    void exit(int code);
    // Ends like exit, then starts the same executable with the same arguments. Any thread.
    void restart();

    template <class S> S* service() const {
        for (auto* s : services())
            if (auto* typed = dynamic_cast<S*>(s))
                return typed;
        return nullptr;
    }

    std::vector<std::string> args() const; // the process's arguments, program path first
    // The text of the fatal error that ended the previous run of this process, when this run
    // started again because of it (see ProgramEnvironment); none for a run started by hand. Any thread.
    std::optional<std::string> restart_reason() const;
    struct Impl;

  private:
    friend class AppBuilder;
    App();
    bool manage_any(std::type_index type, std::shared_ptr<void> value);
    std::shared_ptr<void> state_any(std::type_index type) const;
    std::vector<Service*> services() const;
    std::unique_ptr<Impl> impl_;
};

class AppBuilder {
  public:
    AppBuilder();
    ~AppBuilder();
    AppBuilder& service(std::unique_ptr<Service> service);
    AppBuilder& scheme(std::string name, SchemeHandler handler);
    AppBuilder& invoke_handler(CommandHandler handler);
    AppBuilder& setup(SetupHook hook);
    template <class T> AppBuilder& manage(std::shared_ptr<T> value) {
        states_.emplace_back(typeid(T), std::move(value));
        return *this;
    }
    // Starts GTK and every service in order, registers the schemes. Main thread.
    Result<App*> build(Config config);

  private:
    std::vector<std::unique_ptr<Service>> services_;
    std::vector<std::pair<std::string, SchemeHandler>> schemes_;
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states_;
    CommandHandler handler_;
    SetupHook setup_;
};

// The process's arguments as the kernel keeps them (/proc/self/cmdline), program path first; empty
// when they cannot be read. Any thread.
std::vector<std::string> process_args();

// This process's environment without what the shell set for its own rendering: the environment for
// a program it starts on the user's behalf, in the form execve and posix_spawn take. Any thread.
class ProgramEnvironment {
  public:
    ProgramEnvironment();
    explicit ProgramEnvironment(std::vector<std::string> extra); // "NAME=value" entries added
    ProgramEnvironment(const ProgramEnvironment&) = delete;      // the pointers point into the entries
    ProgramEnvironment& operator=(const ProgramEnvironment&) = delete;
    char** envp() { return pointers_.data(); }

  private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

// Runs the loop; calls the setup hook at its start and on_event for every run event. Returns the
// exit code; a restart does not return.
int run(App& app, RunEventHandler on_event);

} // namespace shell
