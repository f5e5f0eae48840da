// Any bytes as a hotkey text: refused with a message, or parsed into a shortcut whose canonical
// text parses back to the same shortcut.
#include "fuzz_support.h"
#include "shell/services/accelerator.h"

using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto shortcut = shell::parse_accelerator(fuzz::text(data, size));
    if (!shortcut) {
        require(!shortcut.error().text.empty());
        return 0;
    }
    require(shortcut->key != 0);
    require(shortcut->id == ((static_cast<std::uint64_t>(shortcut->modifiers) << 32) | shortcut->key));
    const auto again = shell::parse_accelerator(shortcut->text());
    require(again.has_value());
    require(*again == *shortcut);
    return 0;
}
