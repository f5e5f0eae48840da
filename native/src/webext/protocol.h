#pragma once
// The messages between the shell and its helper in the web process. Both sides include this file;
// it holds no code, so the helper module links nothing of the shell.

namespace shell::wire {

// The page-side function the helper defines in the main world of every page:
// fn(address, done) calls done(status, headers, body) once, with body a Uint8Array and headers an
// array of [name, value] pairs. Status 0 means "not served this way": the caller fetches normally.
inline constexpr const char* shared_bytes_function = "__SHELL_SHARED_BYTES__";

// Web process → program: parameters "(s)", the address.
inline constexpr const char* shared_bytes_message = "shell.shared-bytes";
inline constexpr const char* shared_bytes_request_type = "(s)";

// Program → web process: status, headers, length of the shared bytes, inline body. When the length
// is not zero the reply's descriptor list holds, at index 0, a read-only descriptor of the memory
// file (shell/shared_memory.h: no descriptor can write it, and its bytes stay as they are while the
// program holds them) and the inline body is empty.
inline constexpr const char* shared_bytes_reply_type = "(ia(ss)tay)";

// Program → web process, to a page: give back the code pages the process is not running now. No
// parameters; the reply's parameters "(t)" are the bytes unmapped.
inline constexpr const char* drop_pages_message = "shell.drop-pages";
inline constexpr const char* drop_pages_reply_type = "(t)";

} // namespace shell::wire
