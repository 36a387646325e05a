#include "inventory/repository.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "inventory/repository_file.h"
#include "support/text_format.h"
#include "support/unique_fd.h"

namespace zorbex {

repository_prefetch::repository_prefetch(firmware_repository& repository)
    : repository_(repository) {
    repository_.start_reading();
}

repository_prefetch::~repository_prefetch() {
    repository_.wait_for_reading();
}

firmware_repository::~firmware_repository() {
    wait_for_reading();
}

void firmware_repository::wait_for_reading() {
    if (!reading_.joinable()) return;
    reading_.join();
    read_ = true;
}

void firmware_repository::start_reading() {
    if (read_ || reading_.joinable()) return;
    // The reading thread takes no signal meant for the process; those that a
    // fault of its own raises stay with it.
    sigset_t blocked, previous;
    sigfillset(&blocked);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT})
        sigdelset(&blocked, fault);
    pthread_sigmask(SIG_SETMASK, &blocked, &previous);
    try {
        reading_ = std::thread([this] {
            // This thread's own message channel, so that nothing reaches the
            // terminal before the run comes to the repository.
            keep_library_messages_on_this_thread(complaints_);
            try {
                index_ = repository_index::load(repository_description_file);
            } catch (...) {
                failure_ = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        // No thread: entries_for reads the file itself.
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

std::string repository_key(const adapter& adapter) {
    return strprintf("%04X-%04X-%04X-%04X-%s", adapter.vendor_id, adapter.device_id,
                     adapter.subsystem_vendor_id, adapter.subsystem_device_id,
                     adapter.psid.value_or("").c_str());
}

offered_image offered_image_of(const repository_entry& entry) {
    const std::optional<firmware_version> version =
        entry.version ? firmware_version::read(*entry.version) : std::nullopt;
    return {entry.name, version.value_or(firmware_version{}), entry.image_file};
}

bool image_name_stays_in_folder(std::string_view name) {
    if (!name.empty() && name.front() == '/') return false;
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t slash = std::min(name.find('/', start), name.size());
        if (name.substr(start, slash - start) == "..") return false;
        start = slash + 1;
    }
    return true;
}

entry_fault fault_of(const repository_entry& entry, const std::string& image_folder) {
    if (!entry.image_file || entry.image_file->empty()) return entry_fault::no_image_file;
    if (!image_name_stays_in_folder(*entry.image_file)) return entry_fault::image_outside_folder;
    // A regular file that this process can open for reading; opening does
    // not wait, so that a FIFO or a device of that name holds nothing up.
    const std::string path = image_folder + *entry.image_file;
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode))
        return entry_fault::image_unreadable;
    const unique_fd readable(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!readable.valid()) return entry_fault::image_unreadable;
    if (entry.version && !firmware_version::read(*entry.version))
        return entry_fault::version_not_digits;
    return entry_fault::none;
}

std::optional<std::vector<repository_entry>> firmware_repository::entries_for(
    const adapter& adapter, inventory_events& events) {
    wait_for_reading();
    if (!read_) {
        index_ = repository_index::load(repository_description_file);
        read_ = true;
    }
    if (!complaints_.empty()) {
        events.repository_complaints(complaints_);
        complaints_.clear();
    }
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    if (!index_) {
        events.repository_unopenable();
        return std::nullopt;
    }
    if (index_->damage() && !damage_told_) {
        damage_told_ = true;
        events.repository_damaged(*index_->damage());
    }
    std::vector<repository_entry> entries;
    int32_t count = 0;
    index_->collect(repository_key(adapter), strprintf("%04X", adapter.subsystem_vendor_id),
                    strprintf("%04X", adapter.subsystem_device_id), entries, count, events);
    entries.resize(static_cast<std::size_t>(count));

    // What the file says must be what is burnt: an entry whose image or
    // version cannot be trusted is not offered at all, in any mode.
    std::vector<repository_entry> offered;
    offered.reserve(entries.size());
    for (repository_entry& entry : entries) {
        const entry_fault fault = fault_of(entry, repository_image_folder);
        if (fault == entry_fault::none) {
            offered.push_back(std::move(entry));
            continue;
        }
        if (unusable_told_.emplace(entry.origin, entry.image_file, entry.version).second)
            events.image_not_offered(entry, fault);
    }
    return offered;
}

}  // namespace zorbex
