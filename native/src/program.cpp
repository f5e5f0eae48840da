// The program proper, loaded by the launcher (main.cpp) when no instance of it runs yet.
#include "app/command_line.h"
#include "app/run.h"

#include <cstdio>
#include <string>
#include <vector>

extern "C" __attribute__((visibility("default"))) int glintra_main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (auto answer = glintra::command_line_answer(args)) {
        std::fputs(answer->c_str(), stdout);
        return 0;
    }
    return glintra::run();
}
