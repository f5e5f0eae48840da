#include "shell/shared_memory.h"

#include "shell/fs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace shell {

namespace {

std::unexpected<Error> system_failure(const char* what) {
    const int error = errno;
    return fail(fmt::format("cannot share the bytes: {} failed: {}", what, std::strerror(error)), error);
}

// A memory file of `size` bytes that may still be sealed, with a writable shared mapping of it (none
// when empty).
struct WritableFile {
    UniqueFd file;
    UniqueMapping mapping;
};

Result<WritableFile> writable_file(std::size_t size, const char* name) {
    UniqueFd file(memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (file.get() < 0)
        return system_failure("memfd_create");
    if (ftruncate(file.get(), static_cast<off_t>(size)) != 0)
        return system_failure("ftruncate");
    if (size == 0)
        return WritableFile{std::move(file), UniqueMapping()};
    // Populated in one go: faulting megabytes in page by page costs more than the copy itself.
    UniqueMapping writable(
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, file.get(), 0), size);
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
    UniqueMapping readable;
    if (size > 0) {
        readable = UniqueMapping(mmap(nullptr, size, PROT_READ, MAP_SHARED, file.get(), 0), size);
        if (!readable.valid())
            return system_failure("mmap");
    }
    return std::shared_ptr<const SharedMemory>(
        new SharedMemory(std::move(file), size, std::move(readable), false));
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

SharedMemoryPool::SharedMemoryPool(std::size_t max_idle, Bind bind)
    : idle_(std::make_shared<Idle>(max_idle)), bind_(std::move(bind)) {}

SharedMemoryPool::~SharedMemoryPool() = default;

Result<std::unique_ptr<SharedMemory>> SharedMemoryPool::new_file(std::size_t size, const char* name) const {
    auto made = writable_file(size, name);
    if (!made)
        return std::unexpected(made.error());
    auto& [file, writable] = *made;
    std::unique_ptr<SharedMemoryBinding> binding;
    if (bind_) {
        auto bound = bind_(file.get());
        if (!bound)
            return std::unexpected(bound.error());
        binding = std::move(*bound);
    }
    // From here on no descriptor of the file, whoever holds it, can write it or map it writable; the
    // mapping made above and whatever the binding mapped before are the only writers left.
    if (fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL) != 0)
        return system_failure("sealing");
    const std::string path = fmt::format("/proc/self/fd/{}", file.get());
    UniqueFd reader(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (reader.get() < 0)
        return system_failure("reopening read-only");
    std::unique_ptr<SharedMemory> memory(
        new SharedMemory(std::move(reader), size, std::move(writable), true));
    memory->binding_ = std::move(binding);
    return memory;
}

Result<SharedMemoryPool::Draft> SharedMemoryPool::take(std::size_t size, const char* name) {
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
    return Draft(std::move(file), idle_);
}

Result<std::shared_ptr<const SharedMemory>>
SharedMemoryPool::make(std::size_t size, const std::function<void(std::span<std::uint8_t>)>& fill,
                       const char* name) {
    auto draft = take(size, name);
    if (!draft)
        return std::unexpected(draft.error());
    if (size > 0)
        fill(draft->bytes());
    return std::move(*draft).publish();
}

// The pool may be gone by the time a file comes back: the file is then closed.
void SharedMemoryPool::give_back(const std::weak_ptr<Idle>& home, std::unique_ptr<SharedMemory> file) {
    if (auto idle = home.lock()) {
        std::lock_guard lock(idle->mutex);
        if (idle->files.size() < idle->max_idle)
            idle->files.push_back(std::move(file));
    }
}

SharedMemoryPool::Draft::~Draft() {
    if (file_)
        give_back(home_, std::move(file_));
}

std::shared_ptr<const SharedMemory> SharedMemoryPool::Draft::publish() && {
    return std::shared_ptr<const SharedMemory>(
        file_.release(), [home = std::move(home_)](const SharedMemory* memory) {
            give_back(home, std::unique_ptr<SharedMemory>(const_cast<SharedMemory*>(memory)));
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

} // namespace shell
