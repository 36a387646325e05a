#include "inventory/repository_index.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "support/text_format.h"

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

/// The text right-aligned in four characters, as "%4s" prints it (the texts
/// of the key hold no NUL character).
std::string padded(std::string_view s) {
    std::string out;
    if (s.size() < 4) out.assign(4 - s.size(), ' ');
    out += s;
    return out;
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
    std::optional<repository_file_reader> reader = repository_file_reader::open(path);
    if (!reader) return std::nullopt;
    repository_index index;
    index.path_ = path;
    index.read_events(*reader);
    index.damage_ = reader->finish();
    index.index_places_by_identity();
    return index;
}

std::optional<repository_index::field> repository_index::field_named(const char* attribute) {
    static constexpr std::pair<const char*, field> fields[] = {
        {"name", name}, {"venid", vendor},        {"devid", device}, {"subvenid", sub_vendor},
        {"PSID", psid}, {"subdevid", sub_device}, {"rom", rom},      {"fwFile", image},
    };
    if (attribute == nullptr) return std::nullopt;
    for (const auto& [attribute_name, kind] : fields)
        if (std::strcmp(attribute, attribute_name) == 0) return kind;
    return std::nullopt;
}

void repository_index::read_events(repository_file_reader& reader) {
    std::size_t latest[identity_fields] = {none, none, none, none, none};
    while (reader.next_node()) {
        bool past_first_sub_device = false;
        const int count = reader.attribute_count();
        // The element's own line, where the tree keeps it (0 otherwise).
        const long element_line = count > 0 ? reader.element_line() : 0;
        for (int a = 0; a < count; ++a) {
            if (!reader.next_attribute()) continue;
            const std::optional<field> kind = field_named(reader.attribute_name());
            if (!kind) continue;
            const std::size_t at = add_event(*kind, reader);
            if (past_first_sub_device) continue;
            past_first_sub_device = record_shared_event(at, element_line, latest);
        }
        if (past_first_sub_device) places_.back().end = events_.size();
    }
}

std::size_t repository_index::add_event(field kind, repository_file_reader& reader) {
    event e;
    e.kind = kind;
    // The adapter's own subsystem ids stand for these two values.
    if (e.kind != sub_vendor && e.kind != sub_device) {
        if (const char* text = reader.attribute_value()) {
            e.has_value = true;
            e.offset = values_.size();
            // The reader refuses values longer than 10,000,000 bytes.
            e.length = static_cast<uint32_t>(std::strlen(text));
            values_.append(text, e.length);
        }
    }
    const std::size_t at = events_.size();
    events_.push_back(e);
    return at;
}

bool repository_index::record_shared_event(std::size_t at, long element_line,
                                           std::size_t (&latest)[identity_fields]) {
    const field kind = events_[at].kind;
    if (kind == sub_device) {
        place p;
        p.at = at;
        std::copy(std::begin(latest), std::end(latest), p.latest);
        p.line = element_line > 0 && element_line <= INT32_MAX ? static_cast<int>(element_line) : 0;
        places_.push_back(p);
        return true;
    }
    if (kind == rom)
        taken_roms_.push_back(at);
    else if (kind == image)
        taken_images_.push_back(at);
    else
        latest[kind] = at;
    return false;
}

void repository_index::index_places_by_identity() {
    by_identity_.reserve(places_.size());
    for (std::size_t k = 0; k < places_.size(); ++k) {
        const place& p = places_[k];
        const text vendor_text = value(p.latest[vendor]);
        const text device_text = value(p.latest[device]);
        const text psid_text = value(p.latest[psid]);
        if (!vendor_text || !device_text || !psid_text || p.latest[sub_vendor] == none) continue;
        by_identity_.emplace_back(
            identity_hash(padded(*vendor_text) + "-" + padded(*device_text), *psid_text), k);
    }
    std::sort(by_identity_.begin(), by_identity_.end());
}

/// One adapter's way through the file.
class repository_index::adapter_walk {
  public:
    adapter_walk(const repository_index& index, const std::string& key,
                 const std::string& subsystem_vendor, const std::string& subsystem_device,
                 std::vector<repository_entry>& entries, int32_t& entry_count,
                 inventory_events& events)
        : index_(index),
          key_(key),
          subsystem_vendor_(subsystem_vendor),
          subsystem_device_(subsystem_device),
          entries_(entries),
          entry_count_(entry_count),
          events_(events) {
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
            events_.too_many_images(index_.path_, key_);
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
    inventory_events& events_;
    /// Places that match with the identity every adapter has there, ascending.
    std::vector<std::size_t> matching_;
    /// Identifying events this adapter took after a matching "subdevid".
    std::size_t own_[identity_fields] = {none, none, none, none, none};
};

void repository_index::collect(const std::string& key, const std::string& subsystem_vendor,
                               const std::string& subsystem_device,
                               std::vector<repository_entry>& entries, int32_t& entry_count,
                               inventory_events& events) const {
    if (entries.size() < static_cast<std::size_t>(max_fw_entries)) entries.resize(max_fw_entries);
    adapter_walk(*this, key, subsystem_vendor, subsystem_device, entries, entry_count, events)
        .run();
}

bool collect_repository_entries(const char* path, const std::string& key,
                                const std::string& subsystem_vendor,
                                const std::string& subsystem_device,
                                std::vector<repository_entry>& entries, int32_t& entry_count,
                                inventory_events& events) {
    std::optional<repository_index> index = repository_index::load(path);
    if (!index) return false;
    index->collect(key, subsystem_vendor, subsystem_device, entries, entry_count, events);
    return true;
}

}  // namespace zorbex
