#include "inventory/repository.h"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>
#include <sys/stat.h>

#include "front_end/console.h"
#include "support/c_handles.h"
#include "support/exit_request.h"
#include "support/text_format.h"

namespace zorbex {

namespace {

// The identifying attributes met so far; each keeps its value until the same
// attribute comes again, also across elements.
struct candidate_entry {
    text name, vendor, device, sub_vendor, psid, sub_device;

    std::optional<std::string> key() const {
        if (!vendor || !device || !sub_vendor || !sub_device || !psid) return std::nullopt;
        return strprintf("%4s-%4s-%4s-%4s-%s", vendor->c_str(), device->c_str(),
                         sub_vendor->c_str(), sub_device->c_str(), psid->c_str());
    }
};

bool is(const xmlChar* name, const char* wanted) {
    return xmlStrcmp(name, reinterpret_cast<const xmlChar*>(wanted)) == 0;
}

text value_of(const xmlChar* value) {
    if (value == nullptr) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(value));
}

}  // namespace

bool collect_repository_entries(const char* path, const std::string& pciIdString,
                                const std::string& sub_ven_id, const std::string& sub_dev_id,
                                std::vector<XMLFW_INFO>& entries, int32_t& fw_count) {
    LIBXML_TEST_VERSION
    // A folder opens like a file and then reads as a broken document; it
    // cannot be read, as a missing file cannot, rather than holding nothing.
    struct stat file {};
    if (::stat(path, &file) == 0 && S_ISDIR(file.st_mode)) return false;
    unique_xml_reader reader(xmlReaderForFile(path, nullptr, 0));
    if (!reader) return false;

    if (entries.size() < static_cast<std::size_t>(max_fw_entries)) entries.resize(max_fw_entries);
    candidate_entry candidate;
    // Set once a further match found the table full: from then on "rom" and
    // "fwFile" would belong to an entry that was not kept.
    bool table_full = false;
    while (xmlTextReaderRead(reader.get()) == 1) {
        int count = xmlTextReaderAttributeCount(reader.get());
        for (int a = 0; a < count; ++a) {
            if (xmlTextReaderMoveToNextAttribute(reader.get()) != 1) continue;
            const xmlChar* name = xmlTextReaderConstName(reader.get());
            const xmlChar* value = xmlTextReaderConstValue(reader.get());
            if (is(name, g_XMLNicName)) {
                candidate.name = value_of(value);
            } else if (is(name, g_XMLVenId)) {
                candidate.vendor = value_of(value);
            } else if (is(name, g_XMLDevId)) {
                candidate.device = value_of(value);
            } else if (is(name, g_XMLSubVenId)) {
                candidate.sub_vendor = sub_ven_id;
            } else if (is(name, g_XMLPSID)) {
                candidate.psid = value_of(value);
            } else if (is(name, g_XMLSubDevId)) {
                candidate.sub_device = sub_dev_id;
                std::optional<std::string> key = candidate.key();
                if (!key || *key != pciIdString) break;  // the rest of this element is skipped
                if (fw_count >= max_fw_entries) {
                    if (!table_full)
                        log_event(
                            TAG_WARNING,
                            strprintf("More than %d firmware images in %s match %s; only the "
                                      "first %d are used\n",
                                      max_fw_entries, path, pciIdString.c_str(), max_fw_entries));
                    table_full = true;
                    break;
                }
                XMLFW_INFO& entry = entries[fw_count];
                entry = XMLFW_INFO{};
                entry.pxmlVenId = candidate.vendor;
                entry.pxmlDevId = candidate.device;
                entry.pxmlSubVenId = candidate.sub_vendor;
                entry.pxmlPSID = candidate.psid;
                entry.pxmlSubDevId = candidate.sub_device;
                entry.pxmlName = candidate.name;
                ++fw_count;
            } else if (is(name, g_XMLrom)) {
                if (fw_count > 0 && !table_full) entries[fw_count - 1].pxmlRom = value_of(value);
            } else if (is(name, g_XMLFwImage)) {
                if (fw_count > 0 && !table_full)
                    entries[fw_count - 1].pxmlFwImage = value_of(value);
            }
        }
    }
    reader.reset();
    xmlCleanupParser();
    return true;
}

int32_t read_NIC_FW_xml_file(const std::string& pciIdString, std::vector<XMLFW_INFO>& pXmlFwInfo) {
    nic_info& record = g_ninfo.at(static_cast<std::size_t>(nic_count));
    if (!collect_repository_entries(g_XMLFwFile, pciIdString, sub_ven_id_new, sub_dev_id_new,
                                    pXmlFwInfo, record.fw_count)) {
        log_event(TAG_ERROR, strprintf("Unable to open %s\n", g_XMLFwFile));
        throw exit_request{1};
    }
    return record.fw_count != 0 ? 1 : 0;
}

}  // namespace zorbex
