// The repository reader matches from memory (read once, indexed); these
// tests hold it to the streaming scan that reads the file once per adapter,
// kept here as the reference: for tricky and for generated documents, for
// several adapter keys and starting counts, both give the same entry table,
// the same count and the same warnings.

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.h"
#include "inventory/repository.h"
#include "jobs/inventory_printer.h"
#include "support/text_format.h"
#include "support/xml_handles.h"

namespace zorbex {
namespace {

namespace fs = std::filesystem;

// ---- The reference: the file read through for one adapter ----

struct reference_candidate {
    // These hold the latest values seen in the document so far, not those of one element: nothing
    // resets them between elements, so a venid on an enclosing element also serves the elements
    // inside it.
    text name, vendor, device, sub_vendor, psid, sub_device;

    std::optional<std::string> key() const {
        // No key exists until all five parts have been seen; the name isn't one of them. The width
        // of four pads on the left and cuts nothing, so "5B3" becomes " 5B3" and a longer text
        // stays whole.
        if (!vendor || !device || !sub_vendor || !sub_device || !psid) return std::nullopt;
        return strprintf("%4s-%4s-%4s-%4s-%s", vendor->c_str(), device->c_str(),
                         sub_vendor->c_str(), sub_device->c_str(), psid->c_str());
    }
};

bool is(const xmlChar* name, const char* wanted) {
    // Compares case and prefix too, as the reader gives qualified names: neither "Name" nor
    // "p:venid" counts as a known attribute.
    return xmlStrcmp(name, reinterpret_cast<const xmlChar*>(wanted)) == 0;
}

text value_of(const xmlChar* value) {
    if (value == nullptr) return std::nullopt;
    // Copies the text, because the reader owns the value and may release it when it moves on.
    return std::string(reinterpret_cast<const char*>(value));
}

// Walks the attributes in document order and decides at each "subdevid" whether the values
// gathered so far give the wanted key. A match appends an entry at fw_count; "rom" and "fwFile"
// then go to the last entry, whichever element they stand on. Returns false if the path is a
// directory or can't be opened, with table and count untouched. A parse error later on merely ends
// the loop, so the entries found before it stay and the result is true.
bool reference_collect(const char* path, const std::string& wanted_key,
                       const std::string& sub_ven_id, const std::string& sub_dev_id,
                       std::vector<repository_entry>& entries, int32_t& fw_count,
                       const event_log& log) {
    LIBXML_TEST_VERSION
    struct stat file {};
    if (::stat(path, &file) == 0 && S_ISDIR(file.st_mode)) return false;
    unique_xml_reader reader(xmlReaderForFile(path, nullptr, 0));
    if (!reader) return false;

    // Grows a short table but keeps its entries, since an earlier read may have filled some of
    // them.
    if (entries.size() < static_cast<std::size_t>(max_fw_entries)) entries.resize(max_fw_entries);
    reference_candidate candidate;
    bool table_full = false;
    while (xmlTextReaderRead(reader.get()) == 1) {
        int count = xmlTextReaderAttributeCount(reader.get());
        for (int a = 0; a < count; ++a) {
            if (xmlTextReaderMoveToNextAttribute(reader.get()) != 1) continue;
            const xmlChar* name = xmlTextReaderConstName(reader.get());
            const xmlChar* value = xmlTextReaderConstValue(reader.get());
            if (is(name, "name")) {
                candidate.name = value_of(value);
            } else if (is(name, "venid")) {
                candidate.vendor = value_of(value);
            } else if (is(name, "devid")) {
                candidate.device = value_of(value);
            } else if (is(name, "subvenid")) {
                // The attribute's own value is ignored: its presence puts the adapter's subsystem
                // vendor into the candidate. "subdevid" works the same way, which is why the
                // documents below can write "0" for both and still match.
                candidate.sub_vendor = sub_ven_id;
            } else if (is(name, "PSID")) {
                candidate.psid = value_of(value);
            } else if (is(name, "subdevid")) {
                candidate.sub_device = sub_dev_id;
                std::optional<std::string> key = candidate.key();
                // Leaving the attribute loop on a mismatch skips the rest of this element, so its
                // "rom" and "fwFile" can't land on the entry of an earlier match. Attributes that
                // stood before "subdevid" have already taken effect.
                if (!key || *key != wanted_key) break;
                if (fw_count >= max_fw_entries) {
                    // Warns once per call, however many further matches follow.
                    if (!table_full)
                        log.write(
                            TAG_WARNING,
                            strprintf("More than %d firmware images in %s match %s; only the "
                                      "first %d are used\n",
                                      max_fw_entries, path, wanted_key.c_str(), max_fw_entries));
                    // From here on "rom" and "fwFile" are ignored as well; they belong to images
                    // that got no entry and would otherwise overwrite the last one in the table.
                    table_full = true;
                    break;
                }
                repository_entry& entry = entries[fw_count];
                // Clears what an earlier read may have left at this place, so version and image
                // file stay unset until a "rom" or "fwFile" follows.
                entry = repository_entry{};
                entry.vendor_id = candidate.vendor;
                entry.device_id = candidate.device;
                entry.subsystem_vendor_id = candidate.sub_vendor;
                entry.psid = candidate.psid;
                entry.subsystem_device_id = candidate.sub_device;
                entry.name = candidate.name;
                ++fw_count;
            } else if (is(name, "rom")) {
                // Before the first match of this call the last entry is one from an earlier read,
                // and it is changed all the same. With a count of zero there is no entry to
                // change, and the value is dropped.
                if (fw_count > 0 && !table_full) entries[fw_count - 1].version = value_of(value);
            } else if (is(name, "fwFile")) {
                if (fw_count > 0 && !table_full) entries[fw_count - 1].image_file = value_of(value);
            }
        }
    }
    // The reader has to be freed before the library's global state is cleaned up.
    reader.reset();
    xmlCleanupParser();
    return true;
}

// ---- Running both ----

struct adapter_key {
    std::string key, sub_vendor, sub_device;
};

std::string key_of(const char* vendor, const char* device, const char* sub_vendor,
                   const char* sub_device, const char* psid) {
    // Must stay the same format as reference_candidate::key. If the two drifted apart, the
    // adapters would match nothing and both readers could agree on empty results.
    return strprintf("%4s-%4s-%4s-%4s-%s", vendor, device, sub_vendor, sub_device, psid);
}

// The first two adapters differ in the PSID alone, so their images compete within one document.
// The fourth key reads " 5B3-1234-   1-  22-AB-1" after padding. The last one holds a zero byte,
// given by an explicit length of 25; keys of candidates are built from C strings and can't contain
// one.
const adapter_key adapters[] = {
    {key_of("15B3", "1234", "15B3", "0001", "AB_0000000001"), "15B3", "0001"},
    {key_of("15B3", "1234", "15B3", "0001", "AB_0000000002"), "15B3", "0001"},
    {key_of("15B3", "1235", "00AA", "0BCD", "AB_0000000001"), "00AA", "0BCD"},
    // Short texts are padded to four characters in the key.
    {key_of("5B3", "1234", "1", "22", "AB-1"), "1", "22"},
    // The subsystem part can stand at two places of this key.
    {"15B3-1234-15B3-0001-X-15B3-0001-Y", "15B3", "0001"},
    // A key that no identity can give.
    {std::string("15B3-1234-15B3-0001-AB\0_1", 25), "15B3", "0001"},
};

/// Starting counts: an empty table, three places left, and a full one.
const std::vector<int32_t> all_starts = {0, max_fw_entries - 3, max_fw_entries};

std::string shown(const text& t) {
    // An unset value shows as a bare dash and an empty one as a pair of quotes, so the two can be
    // told apart in a failure.
    return t ? "\"" + *t + "\"" : "-";
}

/// The table as lines, so that a difference shows as the entries that differ.
std::vector<std::string> table_lines(const std::vector<repository_entry>& entries) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const repository_entry& e = entries[i];
        // Has to show each field that same_entry compares. When two tables differ, these lines are
        // what the test checks, and a difference in a field left out here would go unreported.
        lines.push_back(std::to_string(i) + ": name " + shown(e.name) + " venid " +
                        shown(e.vendor_id) + " devid " + shown(e.device_id) + " subvenid " +
                        shown(e.subsystem_vendor_id) + " subdevid " + shown(e.subsystem_device_id) +
                        " PSID " + shown(e.psid) + " rom " + shown(e.version) + " fwFile " +
                        shown(e.image_file));
    }
    return lines;
}

bool same_entry(const repository_entry& a, const repository_entry& b) {
    // The fields are optional texts, so an unset value differs from an empty one. A new field of
    // repository_entry has to be added here and in table_lines.
    return a.name == b.name && a.vendor_id == b.vendor_id && a.device_id == b.device_id &&
           a.subsystem_vendor_id == b.subsystem_vendor_id &&
           a.subsystem_device_id == b.subsystem_device_id && a.version == b.version &&
           a.image_file == b.image_file && a.psid == b.psid;
}

bool same_tables(const std::vector<repository_entry>& a, const std::vector<repository_entry>& b) {
    // Giving both ends makes tables of different length unequal instead of reading past the
    // shorter one.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), same_entry);
}

/// A table as an earlier read leaves it for a start of `start`: its last
/// entry is the one that a "rom" or "fwFile" before the first match sets.
std::vector<repository_entry> table_before(int32_t start) {
    std::vector<repository_entry> entries(max_fw_entries);
    if (start > 0) {
        entries[start - 1].name = "earlier";
        entries[start - 1].version = "0.0.0";
    }
    return entries;
}

// Has the variadic signature that libxml2 asks of a generic error handler.
void ignore_xml_error(void*, const char*, ...) {}

class RepositoryDifferential : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zorbex-differential-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        path_ = (dir_ / "NICFWData.xml").string();
        log_ = event_log(unique_file(std::fopen((dir_ / "events.log").c_str(), "w")));
        ASSERT_TRUE(log_.is_open());
    }
    void TearDown() override {
        log_ = event_log();
        // A null handler puts libxml2's default one back, so the silent one doesn't outlast the
        // test.
        xmlSetGenericErrorFunc(nullptr, nullptr);
        fs::remove_all(dir_);
    }

    struct outcome {
        bool opened = false;
        int32_t count = 0;
        std::vector<repository_entry> table;
        std::vector<std::string> log;
    };

    /// The texts logged since the last call, without their time stamps.
    std::vector<std::string> take_log() {
        std::ifstream in(dir_ / "events.log");
        std::vector<std::string> texts;
        for (std::string line; std::getline(in, line);) {
            // Starting at the first " [" passes over the bracketed level that opens the line. In
            // "[ERROR]     [T] text" that is position 11, the next "] " stands at 14, and the text
            // begins at 16. A line without this form is kept whole.
            const std::size_t stamp_end = line.find("] ", line.find(" ["));
            texts.push_back(stamp_end == std::string::npos ? line : line.substr(stamp_end + 2));
        }
        // Opening for writing empties the file, so the next call returns only what was logged
        // after this one.
        log_ = event_log(unique_file(std::fopen((dir_ / "events.log").c_str(), "w")));
        return texts;
    }

    template <typename Reader>
    outcome run(Reader&& read, const adapter_key& a, int32_t start) {
        // The parser's complaints about damaged documents are not of interest
        // here; the library's cleanup after each read resets this.
        xmlSetGenericErrorFunc(nullptr, ignore_xml_error);
        // Gives each run a table of its own in the same starting state, so no reader sees what
        // another one wrote.
        std::vector<repository_entry> entries = table_before(start);
        outcome o;
        o.count = start;
        // The reader changes entries and count through references; the table moves into the
        // outcome only after the read.
        o.opened = read(a, entries, o.count);
        o.table = std::move(entries);
        o.log = take_log();
        return o;
    }

    /// Both readers, for every adapter key and start, on this document.
    /// Returns how many entries the reference found in all, so that a case can
    /// check that it tests something.
    int32_t expect_same(const std::string& document,
                        const std::vector<int32_t>& starts = all_starts) {
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << document;
        xmlSetGenericErrorFunc(nullptr, ignore_xml_error);
        // Loaded once, ahead of the runs. The reference cleans up the parser library after each
        // document it reads, so the index is used across many such cleanups.
        const std::optional<repository_index> loaded = repository_index::load(path_.c_str());
        // Empties the log, so that the first run starts with no texts from before.
        take_log();
        int32_t found = 0;
        for (const adapter_key& a : adapters) {
            for (int32_t start : starts) {
                SCOPED_TRACE("adapter key \"" + a.key + "\", start " + std::to_string(start));
                // The reference runs first and its outcome is the expectation for the two runs
                // that follow with the same key and start.
                const outcome reference = run(
                    [&](const adapter_key& k, std::vector<repository_entry>& entries,
                        int32_t& count) {
                        return reference_collect(path_.c_str(), k.key, k.sub_vendor, k.sub_device,
                                                 entries, count, log_);
                    },
                    a, start);
                const outcome fresh = run(
                    [&](const adapter_key& k, std::vector<repository_entry>& entries,
                        int32_t& count) {
                        return collect_repository_entries(path_.c_str(), k.key, k.sub_vendor,
                                                          k.sub_device, entries, count, events_);
                    },
                    a, start);
                // One index, read before and serving every adapter, as in a run.
                const outcome reused = run(
                    [&](const adapter_key& k, std::vector<repository_entry>& entries,
                        int32_t& count) {
                        // A failed load is reported the way the other readers report a file they
                        // can't open, so all three can be compared by `opened`.
                        if (!loaded) return false;
                        loaded->collect(k.key, k.sub_vendor, k.sub_device, entries, count, events_);
                        return true;
                    },
                    a, start);
                for (const outcome* o : {&fresh, &reused}) {
                    EXPECT_EQ(o->opened, reference.opened);
                    EXPECT_EQ(o->count, reference.count);
                    // The readable lines are built only for tables that differ; the comparison
                    // runs for each document, key and start, and mostly needs no text.
                    if (!same_tables(o->table, reference.table)) {
                        EXPECT_EQ(table_lines(o->table), table_lines(reference.table));
                    }
                    EXPECT_EQ(o->log, reference.log);
                }
                // Counts new entries only. A start of three places left adds at most 3 per
                // adapter, and a full table adds 0.
                found += reference.count - start;
            }
        }
        return found;
    }

    fs::path dir_;
    event_log log_;
    // Declared after log_ and before events_, because members are constructed in this order and
    // events_ is built from both.
    const console quiet_{true};
    /// The index's events, written where a run writes them: to log_.
    inventory_printer events_{quiet_, log_};
    std::string path_;
};

// ---- Tricky documents ----

std::string element(const std::string& attributes, const std::string& tag = "fw") {
    // Values go in unescaped, which lets a case write character references, entities or broken
    // markup of its own.
    return "<" + tag + " " + attributes + "/>";
}

std::string document(const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<repository>" + body + "</repository>\n";
}

/// An element with the attributes in the documented order.
std::string full(const std::string& name, const std::string& psid, const std::string& rom,
                 const std::string& device = "1234", const std::string& vendor = "15B3") {
    // The zeros for the subsystem ids still match, since the adapter's own ids take their place.
    // With the default device and vendor and the PSID "AB_0000000001" this gives the key of the
    // first adapter.
    return element("name=\"" + name + "\" venid=\"" + vendor + "\" devid=\"" + device +
                   "\" subvenid=\"0\" PSID=\"" + psid + "\" subdevid=\"0\" rom=\"" + rom +
                   "\" fwFile=\"" + name + ".bin\"");
}

TEST_F(RepositoryDifferential, TrickyDocuments) {
    // Holds the three attributes that come before the PSID, for cases that vary the order or place
    // of the rest.
    const std::string identity = "venid=\"15B3\" devid=\"1234\" subvenid=\"0\" ";
    // In "rom before subdevid" the first adapter gets entry a with 1.0.0; the next element's "rom"
    // then sets a to 5.0.0 before its "subdevid" adds b, which ends at 6.0.0. In the case with the
    // subsystem part twice, x and y split one key at different places and both match, while z
    // gives a longer key and doesn't.
    const std::pair<const char*, std::string> cases[] = {
        {"matches among others",
         document(full("a", "AB_0000000001", "1.0.0") + full("b", "AB_0000000002", "2.0.0") +
                  full("c", "AB_0000000001", "3.0.0") +
                  full("d", "AB_0000000001", "4.0.0", "1235"))},
        {"attributes carried over from an enclosing element",
         document("<group name=\"Family\" " + identity + ">" +
                  element("PSID=\"AB_0000000001\" subdevid=\"0\" rom=\"2.0.0\" fwFile=\"a.bin\"") +
                  element("PSID=\"AB_0000000002\" subdevid=\"0\" rom=\"3.0.0\" fwFile=\"b.bin\"") +
                  element("PSID=\"AB_0000000001\" subdevid=\"0\"") +
                  element("rom=\"4.0.0\" fwFile=\"c.bin\"", "info") + "</group>")},
        {"rom before subdevid",
         document(full("a", "AB_0000000001", "1.0.0") +
                  element("name=\"b\" " + identity +
                          "PSID=\"AB_0000000001\" rom=\"5.0.0\" fwFile=\"b.bin\" subdevid=\"0\"") +
                  element("rom=\"6.0.0\""))},
        {"rom and fwFile before any match",
         document(element("rom=\"5.0.0\" fwFile=\"x.bin\"") + full("a", "AB_0000000001", "1.0.0"))},
        {"PSID after subdevid",
         document(element("name=\"n\" " + identity + "subdevid=\"0\" PSID=\"AB_0000000001\"") +
                  element("name=\"m\" " + identity +
                          "subdevid=\"0\" PSID=\"AB_0000000002\" rom=\"2.0.0\"") +
                  element("subdevid=\"0\" rom=\"3.0.0\"") + element("rom=\"4.0.0\""))},
        // An element names each attribute once; what follows its "subdevid"
        // is taken only by the adapters that matched there.
        {"identity changed after a matching subdevid, set again later in part",
         document(element("PSID=\"AB_0000000001\" devid=\"1234\" name=\"first\"") +
                  element("venid=\"15B3\" subvenid=\"0\" subdevid=\"0\" PSID=\"AB_0000000002\" "
                          "devid=\"1235\" name=\"b\" rom=\"2.0.0\"") +
                  element("subdevid=\"0\" rom=\"3.0.0\"") + element("devid=\"1234\"") +
                  element("subdevid=\"0\" rom=\"4.0.0\"") + element("PSID=\"AB_0000000001\"") +
                  element("subdevid=\"0\" rom=\"5.0.0\"") +
                  element("subvenid=\"0\" subdevid=\"0\" venid=\"5B3\" rom=\"6.0.0\"") +
                  element("subdevid=\"0\" rom=\"7.0.0\"") + element("venid=\"15B3\"") +
                  element("subdevid=\"0\" rom=\"8.0.0\""))},
        {"subvenid only after a matching subdevid",
         document(element("name=\"a\" venid=\"15B3\" devid=\"1234\" PSID=\"AB_0000000001\" "
                          "subdevid=\"0\" subvenid=\"0\" rom=\"1.0.0\"") +
                  element("subdevid=\"0\" rom=\"2.0.0\""))},
        // A repeated attribute is an error: the reader stops before its element.
        {"two subdevid in one element",
         document(full("a", "AB_0000000001", "1.0.0") +
                  element("name=\"b\" " + identity +
                          "PSID=\"AB_0000000001\" subdevid=\"0\" rom=\"2.0.0\" subdevid=\"1\" "
                          "rom=\"3.0.0\"") +
                  full("c", "AB_0000000001", "4.0.0"))},
        {"second subdevid under a prefix",
         "<r xmlns:p=\"urn:p\">" +
             element("name=\"b\" " + identity +
                     "PSID=\"AB_0000000001\" subdevid=\"0\" rom=\"2.0.0\" p:subdevid=\"1\" "
                     "p:rom=\"3.0.0\" fwFile=\"b.bin\"") +
             "</r>"},
        {"a mismatching subdevid followed by rom in the same element",
         document(full("a", "AB_0000000001", "1.0.0") +
                  element("name=\"b\" " + identity +
                          "PSID=\"AB_0000000002\" subdevid=\"0\" rom=\"2.0.0\" fwFile=\"b.bin\"") +
                  element("rom=\"3.0.0\""))},
        {"no subvenid, no subdevid",
         document(element("name=\"n\" venid=\"15B3\" devid=\"1234\" PSID=\"AB_0000000001\" "
                          "subdevid=\"0\" rom=\"1.0.0\"") +
                  element("subvenid=\"0\" rom=\"2.0.0\"") +
                  element("subdevid=\"0\" rom=\"3.0.0\""))},
        {"short, empty, dashed and encoded values",
         document(element("name=\"s\" venid=\"5B3\" devid=\"1234\" subvenid=\"\" PSID=\"AB-1\" "
                          "subdevid=\"\" rom=\"1.0.0\"") +
                  element("name=\"e\" venid=\"\" devid=\"\" subvenid=\"0\" PSID=\"\" "
                          "subdevid=\"0\" rom=\"2.0.0\"") +
                  element("name=\"&#x41;&amp;\" venid=\"&#x31;5B3\" devid=\"1234\" subvenid=\"0\" "
                          "PSID=\"AB_000000000&#49;\" subdevid=\"0\" rom=\"3.0.&#48;\""))},
        {"the subsystem part twice in the key",
         document(element("name=\"x\" venid=\"15B3\" devid=\"1234\" subvenid=\"0\" "
                          "PSID=\"X-15B3-0001-Y\" subdevid=\"0\" rom=\"1.0.0\"") +
                  element("name=\"y\" venid=\"15B3\" devid=\"1234-15B3-0001-X\" subvenid=\"0\" "
                          "PSID=\"Y\" subdevid=\"0\" rom=\"2.0.0\"") +
                  element("name=\"z\" venid=\"15B3-1234\" devid=\"15B3\" subvenid=\"0\" "
                          "PSID=\"0001-X-15B3-0001-Y\" subdevid=\"0\" rom=\"3.0.0\""))},
        {"prefixed and unknown attributes, comments, text",
         "<r xmlns=\"urn:d\" xmlns:p=\"urn:p\"><!-- c -->text" +
             element("p:venid=\"9999\" Name=\"N\" foo=\"bar\" xmlns:PSID=\"urn:q\"") +
             full("a", "AB_0000000001", "1.0.0") + "<![CDATA[<fw venid=\"x\"/>]]></r>"},
        {"defaults and entities of an internal DTD",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ATTLIST fw subdevid CDATA \"0\" rom CDATA "
         "\"9.9.9\"><!ENTITY v \"15B3\">]>\n<r>" +
             element("name=\"a\" venid=\"&v;\" devid=\"1234\" subvenid=\"0\" "
                     "PSID=\"AB_0000000001\"") +
             full("b", "AB_0000000001", "1.0.0", "1234", "&v;") + element("fwFile=\"c.bin\"") +
             "</r>"},
        {"not a document", "rom=\"1.0.0\" subdevid=\"0\"\n"},
        {"empty file", ""},
    };
    for (const auto& [name, doc] : cases) {
        SCOPED_TRACE(name);
        // The number of entries isn't checked, because some cases, such as the empty file, have
        // none to give.
        expect_same(doc);
    }
}

TEST_F(RepositoryDifferential, TruncatedDocuments) {
    // Mixes complete elements, an enclosing group and identities set in parts, so that a cut can
    // fall while values are being carried over.
    const std::string whole = document(
        full("a", "AB_0000000001", "1.0.0") + "<group venid=\"15B3\">" +
        full("b", "AB_0000000002", "2.0.0") + full("c", "AB_0000000001", "3.0.0") +
        element("PSID=\"AB_0000000001\"") +
        element("name=\"d\" devid=\"1234\" subvenid=\"0\" subdevid=\"0\" PSID=\"AB_0000000002\" "
                "rom=\"4.0.0\"") +
        element("subdevid=\"0\" rom=\"5.0.0\" fwFile=\"e.bin\"") + "</group>");
    // Steps of seven bytes put the ends inside tags, names and values alike. The first cut leaves
    // an empty file; the whole text itself is not among the cuts.
    for (std::size_t cut = 0; cut < whole.size(); cut += 7) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        // An empty table is enough here: the cuts test where reading stops, not how a table fills
        // up.
        expect_same(whole.substr(0, cut), {0});
    }
}

TEST_F(RepositoryDifferential, MoreMatchesThanTheTableHolds) {
    // Takes the counts on both sides of the limit: with an empty start, max_fw_entries still fits
    // without a warning and one more match brings it.
    for (int matches : {max_fw_entries - 1, max_fw_entries, max_fw_entries + 1, 150}) {
        SCOPED_TRACE(std::to_string(matches) + " matches");
        std::string body;
        for (int i = 0; i < matches; ++i) {
            body += full("n" + std::to_string(i), "AB_0000000001", "1.0." + std::to_string(i));
            // Puts an image of the second adapter after matches 0, 7, 14 and so on, so the two
            // adapters' entries come from interleaved elements.
            if (i % 7 == 0) body += full("o", "AB_0000000002", "9.0." + std::to_string(i));
        }
        // Shows whether the table overflowed. If the matches fitted, this sets the last entry to
        // 9.9.9 and late.bin; once a match was turned away, it must change nothing.
        body += element("rom=\"9.9.9\" fwFile=\"late.bin\"");
        EXPECT_GT(expect_same(document(body)), 0);
    }
}

// ---- Generated documents ----

/// Documents made of the attributes that matter, with values from small sets
/// (so that adapters match often), in every order, nested, now and then
/// damaged; a fixed seed makes every run test the same documents.
class document_maker {
  public:
    explicit document_maker(uint32_t seed) : random_(seed) {}

    std::string make() {
        // Restarts the numbering, so the values of a document are counted from 1 whatever was made
        // before it.
        serial_ = 0;
        std::string doc = "<?xml version=\"1.0\"?>\n<r xmlns:p=\"urn:p\">";
        const int elements = pick(1, 40);
        const bool many = chance(8);  // more matches than the table holds, likely
        int depth = 0;
        for (int i = 0; i < elements; ++i) {
            // Closes a group now and then, so later elements stand at varying depths; a closed
            // group's values still carry over to them.
            if (depth > 0 && chance(20)) {
                doc += "</g>";
                --depth;
            }
            if (chance(15)) {
                doc += "<g" + attributes() + ">";
                ++depth;
            } else {
                doc += "<fw" + attributes() + "/>";
            }
            if (many && chance(25))
                for (int k = pick(20, 40); k > 0; --k) doc += "<fw" + matching_element() + "/>";
        }
        // Closes the groups still open, so that a document not damaged on purpose has balanced
        // tags.
        for (; depth > 0; --depth) doc += "</g>";
        doc += "</r>\n";
        // Cuts at a random length from nothing to the whole text, so even a document chosen for
        // damage can stay complete.
        if (chance(15)) doc.resize(static_cast<std::size_t>(pick(0, static_cast<int>(doc.size()))));
        return doc;
    }

  private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    // True for draws from 1 to `percent`: chance(15) holds for 1 to 15 out of 100.
    bool chance(int percent) { return pick(1, 100) <= percent; }
    template <std::size_t n>
    const char* one_of(const char* const (&values)[n]) {
        // The array's length is deduced from the argument, so the index stays in range when a list
        // of values grows.
        return values[pick(0, static_cast<int>(n) - 1)];
    }

    std::string value_for(const std::string& attribute) {
        // Repeated values weigh the draw: "15B3" comes up in two of four cases. The lower-case
        // "15b3" must not match, as keys compare by case.
        static const char* const vendors[] = {"15B3", "5B3", "15b3", "15B3"};
        static const char* const devices[] = {"1234", "1235", "1234"};
        static const char* const psids[] = {"AB_0000000001", "AB_0000000002", "AB-1", "Y",
                                            "X-15B3-0001-Y"};
        static const char* const subsystems[] = {"0", "15B3", ""};
        // Counts up for each attribute, also for those that don't show the number. An element with
        // the documented order at the start of a document gets the name n1, the rom 1.0.7 and the
        // file f8.bin, so a value on the wrong entry tells where it came from.
        const std::string serial = std::to_string(++serial_);
        if (attribute == "venid") return one_of(vendors);
        // Together with the PSID "Y" the long device gives the key that can also be split at its
        // other subsystem part, the one that "1234" and "X-15B3-0001-Y" give.
        if (attribute == "devid") return chance(5) ? "1234-15B3-0001-X" : one_of(devices);
        if (attribute == "PSID" || attribute == "p:PSID") return one_of(psids);
        if (attribute == "subvenid" || attribute == "subdevid") return one_of(subsystems);
        if (attribute == "rom") return "1.0." + serial;
        if (attribute == "fwFile") return "f" + serial + ".bin";
        return "n" + serial;
    }

    std::string attribute(const std::string& name) {
        // The leading space lets attributes follow a tag name or one another directly.
        return " " + name + "=\"" + value_for(name) + "\"";
    }

    std::string attributes() {
        static const char* const names[] = {"name",     "venid", "devid",  "subvenid", "PSID",
                                            "subdevid", "rom",   "fwFile", "p:PSID",   "other"};
        std::vector<std::string> chosen;
        if (chance(50)) {
            // The documented order, parts left out now and then.
            for (const char* n :
                 {"name", "venid", "devid", "subvenid", "PSID", "subdevid", "rom", "fwFile"})
                if (!chance(15)) chosen.push_back(n);
            if (chance(10))
                std::swap(chosen[pick(0, static_cast<int>(chosen.size()) - 1)],
                          chosen[pick(0, static_cast<int>(chosen.size()) - 1)]);
        } else {
            // Up to seven names in random order; a name drawn again is mostly skipped, so the
            // element often has fewer.
            for (int k = pick(0, 7); k > 0; --k) {
                std::string n = one_of(names);
                // A repeated attribute is an error that ends the document.
                if (std::find(chosen.begin(), chosen.end(), n) == chosen.end() || chance(3))
                    chosen.push_back(n);
            }
        }
        std::string text;
        for (const std::string& n : chosen) text += attribute(n);
        return text;
    }

    std::string matching_element() {
        // Fits the first adapter whatever came before, as it sets the whole identity itself; only
        // the version differs from one element to the next.
        return " name=\"m\" venid=\"15B3\" devid=\"1234\" subvenid=\"0\" PSID=\"AB_0000000001\" "
               "subdevid=\"0\"" +
               attribute("rom");
    }

    std::mt19937 random_;
    int serial_ = 0;
};

TEST_F(RepositoryDifferential, GeneratedDocuments) {
    // Changing the seed changes the documents, and with them the number of entries that the last
    // check relies on.
    document_maker maker(20261218);
    int32_t found = 0;
    for (int i = 0; i < 150; ++i) {
        const std::string doc = maker.make();
        // Puts the document itself into the failure message, so a difference can be studied
        // without generating it again.
        SCOPED_TRACE("document " + std::to_string(i) + ":\n" + doc);
        // Leaves out the full table, which would add no entries to the total.
        found += expect_same(doc, {0, max_fw_entries - 3});
        if (HasFailure()) break;  // one document is enough to look at
    }
    // Both readers would also agree on documents that match nothing; the total over adapters and
    // starts shows that the comparison had entries to work on.
    EXPECT_GT(found, 1000) << "the documents should give many entries";
}

}  // namespace
}  // namespace zorbex
