// A program on the shell that restarts itself once, for the restart test:
//   shell_probe <journal file> [arguments…]
// The first run records its run events and the stop of its service in the journal, then asks for a
// restart and tries to prevent it. The restarted process prints its arguments, one a line, and ends
// with status 42.
#include "shell/app.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string g_journal;

void note(const std::string& line) {
    std::ofstream(g_journal, std::ios::app) << line << '\n';
}

class StopNoter final : public shell::Service {
  public:
    std::string name() const override { return "noter"; }
    shell::Result<void> start(shell::App&) override { return {}; }
    void stop(shell::App&) override { note("service stopped"); }
};

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("SHELL_PROBE_RESTARTED")) {
        for (int i = 0; i < argc; ++i)
            std::printf("%s\n", argv[i]);
        return 42;
    }
    if (argc < 2)
        return 2;
    g_journal = argv[1];
    setenv("SHELL_PROBE_RESTARTED", "1", 1); // the environment survives the restart

    shell::AppBuilder builder;
    builder.service(std::make_unique<StopNoter>());
    builder.setup([](shell::App& app) -> shell::Result<void> {
        app.restart();
        return {};
    });
    shell::Config config;
    config.product_name = "Shell Probe";
    config.identifier = "dev.example.shell-probe";
    auto app = builder.build(std::move(config));
    if (!app) {
        std::fprintf(stderr, "shell_probe: %s\n", app.error().text.c_str());
        return 3;
    }
    const int code = shell::run(**app, [](shell::App&, shell::RunEvent& event) {
        if (auto* requested = std::get_if<shell::ExitRequested>(&event)) {
            requested->prevent();
            note("exit requested " + std::to_string(requested->code.value_or(-1)) +
                 (requested->prevented ? " prevented" : " not prevented"));
        } else if (auto* exiting = std::get_if<shell::Exiting>(&event)) {
            note("exiting " + std::to_string(exiting->code));
        }
    });
    note("run returned " + std::to_string(code));
    return 4;
}
