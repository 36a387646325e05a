#include "inventory/repository.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/xmlreader.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "console/console.h"
#include "inventory/inventory_texts.h"
#include "support/xml_handles.h"
#include "support/exit_request.h"
#include "support/text_format.h"
#include "support/unique_fd.h"

// How the file is matched. Reading it for one adapter means: go through the
// attributes in the reader's order; the identifying ones (name, venid, devid,
// subvenid, PSID) keep their value until the same attribute comes again, also
// across elements; a "subdevid" compares the identity in force with the
// adapter's key and, when it matches, appends an entry, which the "rom" and
// "fwFile" after it fill; a "subdevid" that does not match skips the rest of
// its element's attributes.
//
// The file is read once into a list of those attributes (events). Every
// adapter takes the attributes before each element's first "subdevid"; what
// it takes after one depends on whether it matched there. So the identity in
// force at each element's first "subdevid" (a place) is the same for every
// adapter that has not matched before, and the places are indexed by it. One
// adapter then visits its matching places only, and the "rom" and "fwFile"
// events that every adapter takes between them. When a matching element has
// identifying attributes after its "subdevid", the adapter's identity differs
// from the indexed one until the file sets each of them again; over that
// stretch the places are compared one by one.

namespace zorbex {

namespace {

bool is(const xmlChar* name, const char* wanted) {
    return xmlStrcmp(name, reinterpret_cast<const xmlChar*>(wanted)) == 0;
}

/// The text right-aligned in four characters, as "%4s" prints it (the texts
/// of the key hold no NUL character).
std::string padded(std::string_view s) {
    std::string out;
    if (s.size() < 4) out.assign(4 - s.size(), ' ');
    out += s;
    return out;
}

/// An XML library message channel that keeps the text in a std::string.
void keep_complaint(void* complaints, const char* format, ...) {
    va_list args;
    va_start(args, format);
    static_cast<std::string*>(complaints)->append(vstrprintf(format, args));
    va_end(args);
}

/// While one lives, what the XML library writes on this thread's message
/// channel is added to `kept` instead.
class library_messages_kept {
  public:
    explicit library_messages_kept(std::string& kept)
        : previous_(xmlGenericError), previous_context_(xmlGenericErrorContext) {
        xmlSetGenericErrorFunc(&kept, keep_complaint);
    }
    ~library_messages_kept() { xmlSetGenericErrorFunc(previous_context_, previous_); }
    library_messages_kept(const library_messages_kept&) = delete;
    library_messages_kept& operator=(const library_messages_kept&) = delete;

  private:
    xmlGenericErrorFunc previous_;
    void* previous_context_;
};

/// The word the library puts before "warning" or "error" for messages from
/// this part of it.
const char* domain_word(int domain) {
    switch (domain) {
        case XML_FROM_PARSER:
            return "parser ";
        case XML_FROM_NAMESPACE:
            return "namespace ";
        case XML_FROM_DTD:
        case XML_FROM_VALID:
            return "validity ";
        case XML_FROM_MEMORY:
            return "memory ";
        case XML_FROM_IO:
            return "I/O ";
        default:
            return "";
    }
}

/// Writes a message of the reader on the library's message channel the way
/// the library writes it when nobody takes its messages: where, what kind,
/// the text, and the line of the document it points into with a caret.
void pass_on_like_the_library(const xmlError& error) {
    // Only these parts of the library raise their messages with a parser context.
    const bool from_parser = error.domain == XML_FROM_PARSER || error.domain == XML_FROM_HTML ||
                             error.domain == XML_FROM_DTD || error.domain == XML_FROM_NAMESPACE ||
                             error.domain == XML_FROM_IO;
    const auto* ctxt = from_parser ? static_cast<const xmlParserCtxt*>(error.ctxt) : nullptr;
    xmlParserInputPtr input = nullptr, entity = nullptr;
    if (ctxt != nullptr) {
        input = ctxt->input;
        if (input != nullptr && input->filename == nullptr && ctxt->inputNr > 1) {
            entity = input;
            input = ctxt->inputTab[ctxt->inputNr - 2];
        }
    }
    std::string text;
    if (input != nullptr && input->filename != nullptr)
        text += strprintf("%s:%d: ", input->filename, input->line);
    else if (input != nullptr && error.line != 0 && error.domain == XML_FROM_PARSER)
        text += strprintf("Entity: line %d: ", input->line);
    else if (ctxt == nullptr && error.file != nullptr)
        text += strprintf("%s:%d: ", error.file, error.line);
    else if (ctxt == nullptr && error.line != 0 && error.domain == XML_FROM_PARSER)
        text += strprintf("Entity: line %d: ", error.line);
    const auto* node = static_cast<const xmlNode*>(error.node);
    if (node != nullptr && node->type == XML_ELEMENT_NODE && node->name != nullptr)
        text += strprintf("element %s: ", reinterpret_cast<const char*>(node->name));
    text += domain_word(error.domain);
    text += error.level == XML_ERR_WARNING ? "warning : " : "error : ";
    if (error.message == nullptr) {
        text += "out of memory error\n";
    } else {
        const std::string_view message = error.message;
        text += message;
        if (!message.empty() && message.back() != '\n') text += '\n';
    }
    xmlGenericError(xmlGenericErrorContext, "%s", text.c_str());
    if (ctxt == nullptr) return;
    xmlParserPrintFileContext(input);
    if (entity != nullptr) {
        if (entity->filename != nullptr)
            xmlGenericError(xmlGenericErrorContext, "%s:%d: \n", entity->filename, entity->line);
        else if (error.line != 0 && error.domain == XML_FROM_PARSER)
            xmlGenericError(xmlGenericErrorContext, "Entity: line %d: \n", entity->line);
        xmlParserPrintFileContext(entity);
    }
}

/// The library's text without the line end it puts after it.
std::string without_line_end(const char* message) {
    std::string text = message != nullptr ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

/// What the reader reported on its way through one document.
struct reader_messages {
    std::optional<repository_damage> first_error;
};

/// The reader's structured message channel: notes the first error (a
/// warning is none) and passes every message on as the library would show it.
void on_reader_message(void* messages, xmlErrorPtr error) {
    if (error == nullptr) return;
    auto& kept = *static_cast<reader_messages*>(messages);
    if (error->level >= XML_ERR_ERROR && !kept.first_error)
        kept.first_error = repository_damage{error->line, without_line_end(error->message)};
    pass_on_like_the_library(*error);
}

}  // namespace

std::size_t repository_index::identity_hash(const std::string& vendor_device,
                                            std::string_view psid) {
    std::string joined = vendor_device;
    joined += '\0';
    joined += psid;
    return std::hash<std::string>{}(joined);
}

text repository_index::value(std::size_t event_index) const {
    if (event_index == none || !events_[event_index].has_value) return std::nullopt;
    const event& e = events_[event_index];
    return values_.substr(e.offset, e.length);
}

std::optional<repository_index> repository_index::load(const char* path) {
    // A folder opens like a file and then reads as a broken document; it
    // cannot be read, as a missing file cannot, rather than holding nothing.
    struct stat file {};
    if (::stat(path, &file) == 0 && S_ISDIR(file.st_mode)) return std::nullopt;
    xmlResetLastError();
    // Opened here, close-on-exec, so that the tools the run starts meanwhile
    // do not get it; the reader does not close it.
    const unique_fd opened(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!opened.valid()) return std::nullopt;
    unique_xml_reader reader(xmlReaderForFd(opened.get(), path, nullptr, 0));
    if (!reader) return std::nullopt;
    // The reader's messages are held back until it is known whether the
    // document is damaged: then its first error alone is told, by the caller.
    std::string library_said;
    std::optional<library_messages_kept> kept(std::in_place, library_said);
    reader_messages messages;
    xmlTextReaderSetStructuredErrorHandler(reader.get(), on_reader_message, &messages);

    static constexpr std::pair<const char*, field> fields[] = {
        {"name", name}, {"venid", vendor},        {"devid", device}, {"subvenid", sub_vendor},
        {"PSID", psid}, {"subdevid", sub_device}, {"rom", rom},      {"fwFile", image},
    };
    repository_index index;
    index.path_ = path;
    std::size_t latest[identity_fields] = {none, none, none, none, none};
    int status = 0;
    while ((status = xmlTextReaderRead(reader.get())) == 1) {
        bool past_first_sub_device = false;
        int count = xmlTextReaderAttributeCount(reader.get());
        // The element's own line, where the tree keeps it (0 otherwise).
        long element_line = 0;
        if (xmlNodePtr node = count > 0 ? xmlTextReaderCurrentNode(reader.get()) : nullptr)
            element_line = xmlGetLineNo(node);
        for (int a = 0; a < count; ++a) {
            if (xmlTextReaderMoveToNextAttribute(reader.get()) != 1) continue;
            const xmlChar* attribute = xmlTextReaderConstName(reader.get());
            const auto known = std::find_if(std::begin(fields), std::end(fields),
                                            [&](const auto& f) { return is(attribute, f.first); });
            if (known == std::end(fields)) continue;

            event e;
            e.kind = known->second;
            // The adapter's own subsystem ids stand for these two values.
            if (e.kind != sub_vendor && e.kind != sub_device) {
                if (const xmlChar* value = xmlTextReaderConstValue(reader.get())) {
                    const char* text = reinterpret_cast<const char*>(value);
                    e.has_value = true;
                    e.offset = index.values_.size();
                    // The reader refuses values longer than 10,000,000 bytes.
                    e.length = static_cast<uint32_t>(std::strlen(text));
                    index.values_.append(text, e.length);
                }
            }
            const std::size_t at = index.events_.size();
            index.events_.push_back(e);

            if (past_first_sub_device) continue;
            if (e.kind == sub_device) {
                place p;
                p.at = at;
                std::copy(std::begin(latest), std::end(latest), p.latest);
                p.line = element_line > 0 && element_line <= INT32_MAX
                             ? static_cast<int>(element_line)
                             : 0;
                index.places_.push_back(p);
                past_first_sub_device = true;
            } else if (e.kind == rom) {
                index.taken_roms_.push_back(at);
            } else if (e.kind == image) {
                index.taken_images_.push_back(at);
            } else {
                latest[e.kind] = at;
            }
        }
        if (past_first_sub_device) index.places_.back().end = index.events_.size();
    }
    if (status != 0) {
        const xmlError* last = xmlGetLastError();
        if (messages.first_error)
            index.damage_ = std::move(messages.first_error);
        else if (last != nullptr && last->code != XML_ERR_OK)  // raised apart from the reader
            index.damage_ = repository_damage{last->line, without_line_end(last->message)};
        else
            index.damage_ = repository_damage{xmlTextReaderGetParserLineNumber(reader.get()), ""};
    }
    reader.reset();
    kept.reset();
    if (!index.damage_ && !library_said.empty())
        xmlGenericError(xmlGenericErrorContext, "%s", library_said.c_str());

    index.by_identity_.reserve(index.places_.size());
    for (std::size_t k = 0; k < index.places_.size(); ++k) {
        const place& p = index.places_[k];
        const text vendor_text = index.value(p.latest[vendor]);
        const text device_text = index.value(p.latest[device]);
        const text psid_text = index.value(p.latest[psid]);
        if (!vendor_text || !device_text || !psid_text || p.latest[sub_vendor] == none) continue;
        index.by_identity_.emplace_back(
            identity_hash(padded(*vendor_text) + "-" + padded(*device_text), *psid_text), k);
    }
    std::sort(index.by_identity_.begin(), index.by_identity_.end());
    return index;
}

/// One adapter's way through the file.
class repository_index::adapter_walk {
  public:
    adapter_walk(const repository_index& index, const std::string& key,
                 const std::string& subsystem_vendor, const std::string& subsystem_device,
                 std::vector<repository_entry>& entries, int32_t& entry_count, const event_log& log)
        : index_(index),
          key_(key),
          subsystem_vendor_(subsystem_vendor),
          subsystem_device_(subsystem_device),
          entries_(entries),
          entry_count_(entry_count),
          log_(log) {
        find_matching_places();
    }

    void run() {
        std::size_t next_event = 0, next_place = 0;
        for (;;) {
            const std::size_t match = next_match(next_place);
            const std::size_t limit =
                match == none ? index_.events_.size() : index_.places_[match].at;
            take_roms_and_images(next_event, limit);
            if (match == none) return;
            const place& p = index_.places_[match];
            if (!append(p, p.at)) return;
            if (!walk_rest_of_element(p)) return;
            next_event = p.end;
            next_place = match + 1;
        }
    }

  private:
    /// The places whose identity, as every adapter that has not matched
    /// before sees it, gives this key. The key is the vendor and device part,
    /// the subsystem part and the PSID joined: each place where the subsystem
    /// part can stand in the key splits it one way.
    void find_matching_places() {
        const std::string middle =
            "-" + padded(subsystem_vendor_) + "-" + padded(subsystem_device_) + "-";
        for (std::size_t at = key_.find(middle); at != std::string::npos;
             at = key_.find(middle, at + 1)) {
            const std::size_t hash = identity_hash(
                key_.substr(0, at), std::string_view(key_).substr(at + middle.size()));
            auto range = std::equal_range(
                index_.by_identity_.begin(), index_.by_identity_.end(), hash,
                [](const auto& a, const auto& b) { return hash_of(a) < hash_of(b); });
            for (auto it = range.first; it != range.second; ++it)
                if (matches(index_.places_[it->second])) matching_.push_back(it->second);
        }
        std::sort(matching_.begin(), matching_.end());
        matching_.erase(std::unique(matching_.begin(), matching_.end()), matching_.end());
    }

    static std::size_t hash_of(std::size_t hash) { return hash; }
    static std::size_t hash_of(const std::pair<std::size_t, std::size_t>& entry) {
        return entry.first;
    }

    /// The later of two events that may be absent.
    static std::size_t later(std::size_t a, std::size_t b) {
        if (a == none) return b;
        if (b == none) return a;
        return std::max(a, b);
    }

    /// The event of the field in force for this adapter at the place.
    std::size_t in_force(const place& p, field f) const { return later(p.latest[f], own_[f]); }

    /// Whether an identifying value this adapter took after a matching
    /// "subdevid" still differs from what every adapter has at the place.
    bool identity_is_own(const place& p) const {
        for (field f : {vendor, device, psid})
            if (own_[f] != none && (p.latest[f] == none || own_[f] > p.latest[f])) return true;
        return own_[sub_vendor] != none && p.latest[sub_vendor] == none;
    }

    /// The next place at or after `from` where this adapter matches, or none.
    std::size_t next_match(std::size_t from) {
        const std::deque<place>& places = index_.places_;
        for (; from < places.size() && identity_is_own(places[from]); ++from)
            if (matches(places[from])) return from;
        // From here on every identifying value is the one every adapter has.
        for (field f : {vendor, device, sub_vendor, psid}) own_[f] = none;
        auto next = std::lower_bound(matching_.begin(), matching_.end(), from);
        return next == matching_.end() ? none : *next;
    }

    /// The key comparison of a "subdevid" at the place, with the identity in
    /// force for this adapter there.
    bool matches(const place& p) const {
        const text vendor_text = index_.value(in_force(p, vendor));
        const text device_text = index_.value(in_force(p, device));
        const text psid_text = index_.value(in_force(p, psid));
        if (!vendor_text || !device_text || !psid_text || in_force(p, sub_vendor) == none)
            return false;
        const std::string place_key = padded(*vendor_text) + "-" + padded(*device_text) + "-" +
                                      padded(subsystem_vendor_) + "-" + padded(subsystem_device_) +
                                      "-" + *psid_text;
        return place_key == key_;
    }

    /// Appends the entry of a matching "subdevid" (the event `at` of the
    /// place's element); false when the table is full, after which nothing
    /// more is kept.
    bool append(const place& p, std::size_t at) {
        if (entry_count_ >= max_fw_entries) {
            log_.write(TAG_WARNING, strprintf(inventory_texts::too_many_images, max_fw_entries,
                                              index_.path_.c_str(), key_.c_str(), max_fw_entries));
            return false;
        }
        repository_entry& entry = entries_[static_cast<std::size_t>(entry_count_)];
        entry = repository_entry{};
        entry.vendor_id = index_.value(in_force(p, vendor));
        entry.device_id = index_.value(in_force(p, device));
        entry.subsystem_vendor_id = subsystem_vendor_;
        entry.psid = index_.value(in_force(p, psid));
        entry.subsystem_device_id = subsystem_device_;
        entry.name = index_.value(in_force(p, name));
        entry.line = p.line;
        entry.origin = at;
        ++entry_count_;
        return true;
    }

    /// The attributes after the first "subdevid" of an element where this
    /// adapter matched. False when the table filled up.
    bool walk_rest_of_element(const place& p) {
        for (std::size_t at = p.at + 1; at < p.end; ++at) {
            const event& e = index_.events_[at];
            switch (e.kind) {
                case rom:
                    entries_[static_cast<std::size_t>(entry_count_) - 1].version = index_.value(at);
                    break;
                case image:
                    entries_[static_cast<std::size_t>(entry_count_) - 1].image_file =
                        index_.value(at);
                    break;
                case sub_device:
                    if (!matches(p)) return true;  // the rest of the element is skipped
                    if (!append(p, at)) return false;
                    break;
                default:
                    own_[e.kind] = at;
                    break;
            }
        }
        return true;
    }

    /// The "rom" and "fwFile" that every adapter takes in events [from, to):
    /// the last of each sets the entry appended last.
    void take_roms_and_images(std::size_t from, std::size_t to) {
        if (entry_count_ <= 0) return;
        repository_entry& last = entries_[static_cast<std::size_t>(entry_count_) - 1];
        if (std::size_t at = last_in(index_.taken_roms_, from, to); at != none)
            last.version = index_.value(at);
        if (std::size_t at = last_in(index_.taken_images_, from, to); at != none)
            last.image_file = index_.value(at);
    }

    static std::size_t last_in(const std::vector<std::size_t>& events, std::size_t from,
                               std::size_t to) {
        auto end = std::lower_bound(events.begin(), events.end(), to);
        if (end == events.begin() || *(end - 1) < from) return none;
        return *(end - 1);
    }

    const repository_index& index_;
    const std::string& key_;
    const std::string& subsystem_vendor_;
    const std::string& subsystem_device_;
    std::vector<repository_entry>& entries_;
    int32_t& entry_count_;
    const event_log& log_;
    /// Places that match with the identity every adapter has there, ascending.
    std::vector<std::size_t> matching_;
    /// Identifying events this adapter took after a matching "subdevid".
    std::size_t own_[identity_fields] = {none, none, none, none, none};
};

void repository_index::collect(const std::string& key, const std::string& subsystem_vendor,
                               const std::string& subsystem_device,
                               std::vector<repository_entry>& entries, int32_t& entry_count,
                               const event_log& log) const {
    if (entries.size() < static_cast<std::size_t>(max_fw_entries)) entries.resize(max_fw_entries);
    adapter_walk(*this, key, subsystem_vendor, subsystem_device, entries, entry_count, log).run();
}

bool collect_repository_entries(const char* path, const std::string& key,
                                const std::string& subsystem_vendor,
                                const std::string& subsystem_device,
                                std::vector<repository_entry>& entries, int32_t& entry_count,
                                const event_log& log) {
    std::optional<repository_index> index = repository_index::load(path);
    if (!index) return false;
    index->collect(key, subsystem_vendor, subsystem_device, entries, entry_count, log);
    return true;
}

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
            xmlSetGenericErrorFunc(&complaints_, keep_complaint);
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
