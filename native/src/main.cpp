// The launcher. Most launches while the program runs are a hotkey of the desktop or a menu entry
// asking for a capture: this process hands its arguments to the running instance over the session
// bus, with the shell's own D-Bus code on the C and C++ libraries alone (shell/services/hand_over.h;
// not even GIO), and ends. Only a launch that finds no instance loads the program proper,
// whose GTK, WebKit and some 180 libraries take a quarter of a second to map and link.
#include "app/command_line.h"
#include "app/identity.h"
#include "shell/services/hand_over.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* program_library = "libglintra-program.so";

// Beside the launcher in a build folder; in <prefix>/lib/glintra once installed, as the web
// process's helper is.
fs::path program_library_path() {
    std::error_code error;
    const fs::path launcher = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return program_library;
    const fs::path beside = launcher.parent_path() / program_library;
    if (fs::exists(beside, error))
        return beside;
    return launcher.parent_path().parent_path() / "lib" / "glintra" / program_library;
}

int run_program(int argc, char** argv) {
    const fs::path path = program_library_path();
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "Failed to start Glintra: %s\n", dlerror());
        return 1;
    }
    using Main = int (*)(int, char**);
    auto* program_main = reinterpret_cast<Main>(dlsym(library, "glintra_main"));
    if (!program_main) {
        std::fprintf(stderr, "Failed to start Glintra: %s has no entry point\n", path.c_str());
        return 1;
    }
    return program_main(argc, argv);
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    if (argc > 0 && !glintra::answered_before_start({args.begin() + 1, args.end()})) {
        // A bus or an instance that is frozen would hold the program's own calls as long: say so now.
        const char* silent = nullptr;
        switch (shell::hand_over_to_running_instance(glintra::identifier, args)) {
        case shell::HandOver::done:
            return 0;
        case shell::HandOver::bus_not_answering:
            silent = "the session bus";
            break;
        case shell::HandOver::instance_not_answering:
            silent = "the running instance";
            break;
        default:
            break; // left to the program, which claims the name or tells what failed
        }
        if (silent) {
            std::fprintf(stderr, "Failed to start Glintra: %s did not answer within %d s\n", silent,
                         shell::hand_over_timeout_s);
            return 1;
        }
    }
    return run_program(argc, argv);
}
