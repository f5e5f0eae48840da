#pragma once
// Giving back the memory of code this process ran once and will not run again for a while.
#include <cstddef>

namespace shell {

// Unmaps every resident page of this process's read-only private mappings of shared objects
// (libraries' code and constant data) whose pages all still hold the file's own bytes, and hands the
// heap's free memory back to the system. The pages stay in the kernel's page cache, clean, where
// nothing counts them against this process and the kernel may reclaim them without writing; a later
// touch maps them again from the cache, or reads them from the file. A mapping any page of which the
// process wrote (relocated data, a debugger's breakpoint) is left alone: dropping it would bring back
// the file's unwritten bytes. Returns the bytes unmapped. Any thread, while other threads run, as
// long as none unloads a library meanwhile.
std::size_t drop_clean_file_pages();

} // namespace shell
