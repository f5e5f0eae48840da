#include "shell/shared_bytes.h"

#include "shell/app_impl.h"
#include "shell/fs.h"
#include "shell/gobject_ptr.h"
#include "shell/log.h"
#include "shell/log_internal.h"
#include "shell/main_thread.h"
#include "shell/runtime.h"
#include "shell/shared_bytes_internal.h"
#include "shell/uri_scheme.h"
#include "shell/window_internal.h"
#include "webext/protocol.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <gio/gunixfdlist.h>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace shell {

namespace {

// Owns a mapping until it is unmapped.
class Mapping {
  public:
    Mapping(void* data, std::size_t size) : data_(data), size_(size) {}
    Mapping(Mapping&& other) noexcept : data_(other.release()), size_(other.size_) {}
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() { reset(); }
    void reset() {
        if (data_ && data_ != MAP_FAILED)
            munmap(data_, size_);
        data_ = nullptr;
    }
    bool valid() const { return data_ && data_ != MAP_FAILED; }
    void* get() const { return data_; }
    void* release() { return std::exchange(data_, nullptr); }

  private:
    void* data_;
    std::size_t size_;
};

std::unexpected<Error> system_failure(const char* what) {
    const int error = errno;
    return fail(fmt::format("cannot share the bytes: {} failed: {}", what, std::strerror(error)), error);
}

// A memory file of `size` bytes that may still be sealed, with a writable shared mapping of it (none
// when empty).
struct WritableFile {
    UniqueFd file;
    Mapping mapping;
};

Result<WritableFile> writable_file(std::size_t size, const char* name) {
    UniqueFd file(memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (file.get() < 0)
        return system_failure("memfd_create");
    if (ftruncate(file.get(), static_cast<off_t>(size)) != 0)
        return system_failure("ftruncate");
    if (size == 0)
        return WritableFile{std::move(file), Mapping(nullptr, 0)};
    // Populated in one go: faulting megabytes in page by page costs more than the copy itself.
    Mapping writable(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, file.get(), 0), size);
    if (!writable.valid())
        return system_failure("mmap");
    return WritableFile{std::move(file), std::move(writable)};
}

} // namespace

Result<std::shared_ptr<const SharedMemory>>
SharedMemory::make(std::size_t size, const std::function<void(std::span<std::uint8_t>)>& fill,
                   const char* name) {
    auto made = writable_file(size, name);
    if (!made)
        return std::unexpected(made.error());
    auto& [file, writable] = *made;
    if (size > 0)
        fill({static_cast<std::uint8_t*>(writable.get()), size});
    // The write seal is refused while a writable shared mapping exists: this one goes first.
    writable.reset();
    // From here nobody, this process included, can change the bytes: a reader never sees them move.
    if (fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return system_failure("sealing");
    const std::uint8_t* data = nullptr;
    if (size > 0) {
        Mapping readable(mmap(nullptr, size, PROT_READ, MAP_SHARED, file.get(), 0), size);
        if (!readable.valid())
            return system_failure("mmap");
        data = static_cast<const std::uint8_t*>(readable.release());
    }
    return std::shared_ptr<const SharedMemory>(new SharedMemory(file.release(), size, data, nullptr));
}

Result<std::shared_ptr<const SharedMemory>> SharedMemory::copy_of(std::span<const std::uint8_t> bytes,
                                                                  const char* name) {
    return make(
        bytes.size(),
        [&](std::span<std::uint8_t> out) { std::memcpy(out.data(), bytes.data(), bytes.size()); }, name);
}

struct SharedMemoryPool::Idle {
    explicit Idle(std::size_t limit) : max_idle(limit) {}
    const std::size_t max_idle;
    std::mutex mutex;
    std::vector<std::unique_ptr<SharedMemory>> files;
};

SharedMemoryPool::SharedMemoryPool(std::size_t max_idle) : idle_(std::make_shared<Idle>(max_idle)) {}

SharedMemoryPool::~SharedMemoryPool() = default;

Result<std::unique_ptr<SharedMemory>> SharedMemoryPool::new_file(std::size_t size, const char* name) {
    auto made = writable_file(size, name);
    if (!made)
        return std::unexpected(made.error());
    auto& [file, writable] = *made;
    // From here on no descriptor of the file, whoever holds it, can write it or map it writable; the
    // mapping made above is the only writer left, and it never leaves this process.
    if (fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL) != 0)
        return system_failure("sealing");
    const std::string path = fmt::format("/proc/self/fd/{}", file.get());
    UniqueFd reader(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (reader.get() < 0)
        return system_failure("reopening read-only");
    auto* data = static_cast<std::uint8_t*>(writable.release());
    return std::unique_ptr<SharedMemory>(new SharedMemory(reader.release(), size, data, data));
}

Result<std::shared_ptr<const SharedMemory>>
SharedMemoryPool::make(std::size_t size, const std::function<void(std::span<std::uint8_t>)>& fill,
                       const char* name) {
    std::unique_ptr<SharedMemory> file;
    {
        std::lock_guard lock(idle_->mutex);
        auto& files = idle_->files;
        if (auto it = std::ranges::find_if(files, [&](const auto& f) { return f->size() == size; });
            it != files.end()) {
            file = std::move(*it);
            files.erase(it);
        }
    }
    if (!file) {
        auto made = new_file(size, name);
        if (!made)
            return std::unexpected(made.error());
        file = std::move(*made);
    }
    if (size > 0)
        fill({file->writable_, size});
    // The pool may be gone by the time the last holder lets go: the file is then closed.
    return std::shared_ptr<const SharedMemory>(
        file.release(), [home = std::weak_ptr<Idle>(idle_)](const SharedMemory* memory) {
            std::unique_ptr<SharedMemory> returned(const_cast<SharedMemory*>(memory));
            if (auto idle = home.lock()) {
                std::lock_guard lock(idle->mutex);
                if (idle->files.size() < idle->max_idle)
                    idle->files.push_back(std::move(returned));
            }
        });
}

std::size_t SharedMemoryPool::idle_count() const {
    std::lock_guard lock(idle_->mutex);
    return idle_->files.size();
}

void SharedMemoryPool::release_idle() {
    std::vector<std::unique_ptr<SharedMemory>> closing;
    std::lock_guard lock(idle_->mutex);
    closing.swap(idle_->files);
}

SharedMemory::~SharedMemory() {
    if (data_)
        munmap(const_cast<std::uint8_t*>(data_), size_);
    close(fd_);
}

namespace {

struct Registration {
    std::string address; // "gln://localhost/frame/"
    std::string origin;  // "gln://localhost"
    SharedBytesProvider provider;
};

struct Registry {
    std::mutex mutex;
    std::vector<Registration> entries;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

std::optional<Registration> registration_for(const std::string& address) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& entry : r.entries)
        if (address.starts_with(entry.address))
            return entry;
    return std::nullopt;
}

using detail::GObjectPtr;

// Sends the answer to the page's helper. Main thread.
void send_reply(WebKitUserMessage* message, const SharedBytesResponse& response) {
    GVariantBuilder headers;
    g_variant_builder_init(&headers, G_VARIANT_TYPE("a(ss)"));
    bool has_allow_origin = false;
    for (const auto& [name, value] : response.headers) {
        has_allow_origin = has_allow_origin || detail::to_lower(name) == "access-control-allow-origin";
        g_variant_builder_add(&headers, "(ss)", name.c_str(), value.c_str());
    }
    // The scheme's answers all carry it; the page must not be able to tell the two paths apart.
    if (!has_allow_origin)
        g_variant_builder_add(&headers, "(ss)", "access-control-allow-origin", "*");

    const bool shared = response.memory && response.memory->size() > 0;
    GObjectPtr<GUnixFDList> fds;
    if (shared) {
        fds = GObjectPtr<GUnixFDList>::adopt(g_unix_fd_list_new());
        detail::GErrorOut error;
        // The list keeps a duplicate: the memory file may go as soon as the reply is sent.
        if (g_unix_fd_list_append(fds.get(), response.memory->fd(), error.out()) < 0) {
            log::error(detail::log_target, "cannot pass the shared bytes: {}", error.message());
            return send_reply(message, SharedBytesResponse{500, {}, nullptr, Bytes()});
        }
    }
    const Bytes& inline_body = shared ? Bytes() : response.body;
    GVariant* body =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, inline_body.data(), inline_body.size(), 1);
    GVariant* fields[] = {g_variant_new_int32(response.status), g_variant_builder_end(&headers),
                          g_variant_new_uint64(shared ? response.memory->size() : 0), body};
    GVariant* parameters = g_variant_new_tuple(fields, 4);
    auto reply = GObjectPtr<WebKitUserMessage>::retain(
        webkit_user_message_new_with_fd_list(wire::shared_bytes_message, parameters, fds.get()));
    webkit_user_message_send_reply(message, reply.get());
}

// Status 0: the page fetches the address through its scheme instead.
void decline(WebKitUserMessage* message) {
    send_reply(message, SharedBytesResponse{0, {}, nullptr, Bytes()});
}

SharedBytesResponse provide(const SharedBytesProvider& provider, const SharedBytesRequest& request) {
    try {
        return provider(request);
    } catch (...) {
        const std::string text = runtime::describe_current_exception();
        log::error(detail::log_target, "shared bytes for {} failed: {}", request.path, text);
        return SharedBytesResponse{
            500, {{"content-type", "text/plain"}}, nullptr, Bytes(text.begin(), text.end())};
    }
}

gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), wire::shared_bytes_message) != 0)
        return FALSE;
    try {
        GVariant* parameters = webkit_user_message_get_parameters(message);
        const char* uri = webkit_web_view_get_uri(view);
        const auto label = detail::label_of_view(view);
        // Only the program's own pages, in the program's own windows, get anything this way.
        const bool trusted =
            uri && std::string_view(uri).starts_with(std::string(detail::page_origin) + "/") && label;
        if (!trusted || !parameters ||
            !g_variant_is_of_type(parameters, G_VARIANT_TYPE(wire::shared_bytes_request_type))) {
            decline(message);
            return TRUE;
        }
        const char* address = nullptr;
        g_variant_get(parameters, "(&s)", &address);
        const std::string text = address;
        auto entry = registration_for(text);
        if (!entry || text.find_first_of("?#") != std::string::npos) {
            decline(message);
            return TRUE;
        }
        SharedBytesRequest request{text.substr(entry->origin.size()), *label};
        auto pending = GObjectPtr<WebKitUserMessage>::retain(message);
        runtime::spawn(
            [pending, request = std::move(request), provider = std::move(entry->provider)]() mutable {
                auto response = std::make_shared<SharedBytesResponse>(provide(provider, request));
                // The message is WebKit's: its references, the last one included, are dropped on the main
                // thread only, so this worker lets go of its own before the hop.
                post_main([pending = std::move(pending), response] { send_reply(pending.get(), *response); });
            });
    } catch (...) {
        log::error(detail::log_target, "shared bytes request failed: {}",
                   runtime::describe_current_exception());
        decline(message);
    }
    return TRUE;
}

} // namespace

void serve_shared_bytes(const std::string& scheme, const std::string& path_prefix,
                        SharedBytesProvider provider) {
    std::string origin = scheme + "://localhost";
    std::string address = origin + "/" + path_prefix;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.entries, [&](const Registration& e) { return e.address == address; });
    r.entries.push_back({std::move(address), std::move(origin), std::move(provider)});
}

namespace detail {

void answer_shared_bytes(WebKitWebView* view) {
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

std::vector<std::string> shared_bytes_addresses() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::string> addresses;
    for (const auto& entry : r.entries)
        addresses.push_back(entry.address);
    return addresses;
}

std::string web_extensions_directory() {
    namespace fs = std::filesystem;
    if (const char* chosen = std::getenv("SHELL_WEB_EXTENSIONS_DIR"); chosen && *chosen)
        return chosen;
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    // Next to the program in a build tree; installed as <prefix>/bin/<program>, in the program's
    // own library folder <prefix>/lib/<program>.
    const fs::path bin = program.parent_path();
    for (const fs::path& folder : {bin / "webext", bin.parent_path() / "lib" / program.filename() / "webext"}) {
        if (fs::is_directory(folder, error))
            return folder.string();
    }
    return {};
}

} // namespace detail

} // namespace shell
