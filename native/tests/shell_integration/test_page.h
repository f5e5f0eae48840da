#pragma once
// Test pages for programs built on the shell: files given as text, stored the way the program
// embeds its page (one brotli stream each).
#include "shell/config.h"

#include <string>
#include <string_view>
#include <vector>

namespace shell_test {

struct PageFile {
    std::string path; // "/index.html"
    std::string mime;
    std::string content;
};

// The files live until the process ends, like a program's embedded page.
shell::EmbeddedPage make_page(const std::vector<PageFile>& files, std::string script_hash = {});

// "'sha256-<base64>'", the policy's hash source for an inline script.
std::string script_hash_source(std::string_view script);

// A page "/<name>.html" that runs "/<name>.js" after the script that every test page shares
// ("/common.js": `S` is the shell object, `report(value)` posts value to test://localhost/report).
std::vector<PageFile> scripted_page(const std::string& name, const std::string& script);
PageFile common_script();

} // namespace shell_test
