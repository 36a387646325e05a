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

#include "console/console.h"
#include "inventory/inventory_texts.h"
#include "inventory/repository_file.h"
#include "support/exit_request.h"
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

void firmware_repository::tell_nothing_burnt(const event_log& log) const {
    const std::string told =
        event_text(inventory_texts::damaged_repository_nothing_burnt, repository_description_file);
    log.show_error(told);
    log.write(TAG_ERROR, told);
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

namespace {

/// An attribute's value as the message about an unusable entry shows it.
std::string shown_attribute(const text& value) {
    return value ? "\"" + printable_text(*value, 200) + "\"" : std::string("(none)");
}

const char* reason_text(entry_fault fault) {
    switch (fault) {
        case entry_fault::no_image_file:
            return inventory_texts::no_image_file_reason;
        case entry_fault::image_outside_folder:
            return inventory_texts::image_outside_folder_reason;
        case entry_fault::image_unreadable:
            return inventory_texts::image_unreadable_reason;
        case entry_fault::version_not_digits:
        case entry_fault::none:
            break;
    }
    return inventory_texts::version_not_digits_reason;
}

}  // namespace

void firmware_repository::tell_unusable_entry(const repository_entry& entry, entry_fault fault,
                                              const event_log& log) {
    const std::string attributes = strprintf(inventory_texts::unusable_image_attributes,
                                             shown_attribute(entry.image_file).c_str(),
                                             shown_attribute(entry.version).c_str());
    const std::string told = strprintf(inventory_texts::unusable_image, repository_description_file,
                                       entry.line, attributes.c_str(), reason_text(fault));
    log.show_error(told);
    log.write(TAG_ERROR, told);
}

std::vector<repository_entry> firmware_repository::entries_for(const adapter& adapter,
                                                               const event_log& log) {
    wait_for_reading();
    if (!read_) {
        index_ = repository_index::load(repository_description_file);
        read_ = true;
    }
    if (!complaints_.empty()) {
        log.show_error(complaints_);
        complaints_.clear();
    }
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    if (!index_) {
        log.show_error(
            strprintf(inventory_texts::repository_unopenable_error, repository_description_file));
        log.write(TAG_ERROR, strprintf(inventory_texts::repository_unopenable_event,
                                       repository_description_file));
        throw exit_request{exit_status::not_done};
    }
    if (index_->damage() && !damage_told_) {
        damage_told_ = true;
        const repository_damage& damage = *index_->damage();
        const std::string told =
            event_text(inventory_texts::repository_damaged, repository_description_file,
                       damage.line, damage.message);
        log.show_error(told);
        log.write(TAG_ERROR, told);
    }
    std::vector<repository_entry> entries;
    int32_t count = 0;
    index_->collect(repository_key(adapter), strprintf("%04X", adapter.subsystem_vendor_id),
                    strprintf("%04X", adapter.subsystem_device_id), entries, count, log);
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
            tell_unusable_entry(entry, fault, log);
    }
    return offered;
}

}  // namespace zorbex
