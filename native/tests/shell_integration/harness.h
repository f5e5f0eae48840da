#pragma once
// Drives a real application in-process: a temporary home, test pages, the "test" scheme that pages
// report to, and a watchdog that ends a stuck run. One application per process (ctest runs every
// case in a process of its own).
#include "../test_support.h"
#include "shell/app.h"
#include "shell/runtime.h"
#include "shell/window.h"
#include "test_page.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace shell_test {

using shell::Json;

// What the "test" scheme serves besides POST /report: path → {mime, body}.
struct Served {
    std::string mime;
    std::string body;
};

class ShellTest : public ::testing::Test {
  protected:
    void SetUp() override;

    // A configuration whose page holds common.js and the given files.
    shell::Config config(std::vector<PageFile> files, std::string script_hash = {});

    // Builds the application with `builder` and runs its loop; setup runs at the loop's start.
    // Returns the loop's exit code; a run still going after `limit` ends with 124 (generous: machines under
    // load are slow).
    int run(shell::Config config, std::function<void(shell::App&)> setup,
            shell::RunEventHandler on_event = {}, std::chrono::milliseconds limit = std::chrono::seconds(30));

    // After `delay`, on the main thread.
    static void later(std::chrono::milliseconds delay, std::function<void()> fn);
    // On the main thread, as soon as `done` holds there (asked every 10 ms), or after `limit` when it
    // never does: the caller's checks then show what was there instead.
    static void once(std::function<bool()> done, std::function<void()> fn,
                     std::chrono::milliseconds limit = std::chrono::seconds(10));
    static shell::Window open(const std::string& label, const std::string& url);

    shell::AppBuilder builder;
    std::vector<Json> reports;                   // every report, in order of arrival
    std::function<void(const Json&)> on_report;  // main thread, after the report is stored
    std::map<std::string, Served> served;        // extra files of the test scheme
    std::vector<std::string> test_scheme_paths;  // every path the test scheme was asked for
    std::vector<shell::CommandRequest> commands; // every request the program's handler saw

  private:
    test_support::TempFolder home_{"shell-test"};
};

} // namespace shell_test
