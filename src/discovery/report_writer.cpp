#include "discovery/report_writer.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlwriter.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "discovery/report_format.h"
#include "front_end/console.h"
#include "inventory/inventory_builder.h"
#include "inventory/version.h"
#include "support/c_handles.h"
#include "support/temp_file.h"
#include "support/text_format.h"

namespace zorbex {

namespace {

const xmlChar* xml(const char* s) {
    return reinterpret_cast<const xmlChar*>(s);
}

/// A value cut to what the writer writes, never inside a UTF-8 sequence.
std::string limited_value(std::string_view value) {
    if (value.size() <= report::max_value) return std::string(value);
    std::size_t end = report::max_value;
    while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
    return std::string(value.substr(0, end));
}

/// One leaf element: <name value="..."/>. Single element writes are not
/// examined; a failing writer fails at the end of the document.
void write_leaf(xmlTextWriterPtr writer, const char* name, const char* attribute,
                std::string_view value) {
    xmlTextWriterStartElement(writer, xml(name));
    xmlTextWriterWriteAttribute(writer, xml(attribute), xml(limited_value(value).c_str()));
    xmlTextWriterEndElement(writer);
}

void write_leaf(xmlTextWriterPtr writer, const char* name, std::string_view value) {
    write_leaf(writer, name, report::value, value);
}

std::string_view text_or_empty(const text& t) {
    return t ? std::string_view(*t) : "";
}

/// Creates the writer bound to a new document, writes the declaration, the
/// root with its four leaf elements, and opens `devices`. No writer results
/// when it cannot be created.
void write_XML_start_elements(unique_xml_writer& writer, unique_xml_doc& doc) {
    xmlDocPtr new_doc = nullptr;
    writer.reset(xmlNewTextWriterDoc(&new_doc, 0));
    doc.reset(new_doc);
    if (!writer) {
        log_event(TAG_ERROR, "write_XML_start_elements: Error creating teh xml writer\n");
        return;
    }
    xmlTextWriterSetIndent(writer.get(), 1);
    xmlTextWriterSetIndentString(writer.get(), xml("    "));
    xmlTextWriterStartDocument(writer.get(), nullptr, "UTF-8", nullptr);

    struct start_element {
        const char* name;
        const char* attribute;
        const char* value;
    };
    static constexpr start_element root{report::root, report::root_attribute, report::root_version};
    static constexpr start_element leaves[] = {
        {report::type, report::value, report::report_type},
        {report::alt_name, report::value, report::product_title},
        {report::version, report::value, report::report_version},
        {report::takes_effect, report::value, report::takes_effect_when},
    };
    xmlTextWriterStartElement(writer.get(), xml(root.name));
    xmlTextWriterWriteAttribute(writer.get(), xml(root.attribute), xml(root.value));
    for (const start_element& leaf : leaves)
        write_leaf(writer.get(), leaf.name, leaf.attribute, leaf.value);

    xmlTextWriterStartElement(writer.get(), xml(report::devices));
}

/// The adapter's one firmware item, of type "ROM".
void write_XML_FW_item(xmlTextWriterPtr writer, const nic_info& adapter) {
    if (!(adapter.flags & NIC_QUERIED)) return;
    xmlTextWriterStartElement(writer, xml(report::fw_item));
    write_leaf(writer, report::type, report::rom_item);
    write_leaf(writer, report::firmware_id, text_or_empty(adapter.psid));
    write_leaf(writer, report::version, build_XML_FW_item_version(adapter));
    write_leaf(writer, report::active_version, build_XML_FW_item_active_version(adapter));
    write_leaf(writer, report::action, recommend_XML_FW_action(adapter));
    write_leaf(writer, report::duration, report::duration_seconds);
    write_leaf(writer, report::message, "");
    write_leaf(writer, report::shared, report::not_shared);
    xmlTextWriterEndElement(writer);
}

void write_XML_device_elements(xmlTextWriterPtr writer, const nic_info& adapter) {
    xmlTextWriterStartElement(writer, xml(report::device));
    const bus_address_parts parts = split_bus_address(text_or_empty(adapter.pbus_info));
    write_leaf(writer, report::device_id, text_or_empty(adapter.pinterfacename));
    write_leaf(writer, report::venid, strprintf("%04X", adapter.ven_id));
    write_leaf(writer, report::devid, strprintf("%04X", adapter.dev_id));
    write_leaf(writer, report::subvenid, strprintf("%04X", adapter.sub_ven_id));
    write_leaf(writer, report::subdevid, strprintf("%04X", adapter.sub_dev_id));
    write_leaf(writer, report::macaddress, text_or_empty(adapter.pcurrent_mac));
    write_leaf(writer, report::product_id, text_or_empty(adapter.pxmlName[0]));
    write_leaf(writer, report::busnumber, parts.busnumber);
    write_leaf(writer, report::devicenumber, parts.devicenumber);
    write_leaf(writer, report::funcnumber, parts.funcnumber);
    write_leaf(writer, report::slotnumber, text_or_empty(adapter.pPort));
    write_leaf(writer, report::nictype, report::nic_type);
    write_XML_FW_item(writer, adapter);
    xmlTextWriterEndElement(writer);
}

/// The folder part of a path, its last slash included; empty for a bare name.
std::string folder_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

/// The permissions a newly created report gets, or those of the report it
/// replaces, so that replacing it through a new file keeps who may read it.
mode_t report_mode(const std::string& path) {
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        return existing.st_mode & 07777;
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

/// Saves the document in UTF-8 to a new file in the report's folder and
/// renames it over the report, so that the report is either the whole new
/// document or what it was before. The document goes through a descriptor
/// of ours: the library's own file opening would read the name as a URI.
bool save_report(xmlDocPtr doc, const std::string& path) {
    std::optional<temp_file> staged = make_temp_file(folder_of(path) + ".zorbex-report-XXXXXX");
    if (!staged) return false;
    bool saved = ::fchmod(staged->fd.get(), report_mode(path)) == 0;
    if (saved) {
        xmlOutputBufferPtr out =
            xmlOutputBufferCreateFd(staged->fd.get(), xmlFindCharEncodingHandler("UTF-8"));
        // Closes the buffer (not the descriptor) and tells whether every write worked.
        saved = out != nullptr && xmlSaveFormatFileTo(out, doc, "UTF-8", 0) >= 0;
    }
    saved = ::close(staged->fd.release()) == 0 && saved;
    saved = saved && std::rename(staged->name.c_str(), path.c_str()) == 0;
    if (!saved) std::remove(staged->name.c_str());
    return saved;
}

}  // namespace

bus_address_parts split_bus_address(std::string_view address) {
    // The rest of the text after each token, as strtok keeps it between calls.
    std::string_view rest = address;
    auto next_token = [&rest](char delimiter) -> std::optional<std::string_view> {
        std::size_t start = rest.find_first_not_of(delimiter);
        if (start == std::string_view::npos) {
            rest = {};
            return std::nullopt;
        }
        rest.remove_prefix(start);
        std::size_t end = rest.find(delimiter);
        std::string_view token = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        return token;
    };

    bus_address_parts parts;
    if (std::optional<std::string_view> first = next_token(':')) {
        std::optional<std::string_view> second = next_token(':');
        parts.busnumber = std::string(*first) + ":" + std::string(second.value_or(""));
        if (second)
            if (std::optional<std::string_view> third = next_token('.'))
                parts.devicenumber = std::string(*third);
    }
    if (std::size_t point = address.rfind('.'); point != std::string_view::npos)
        parts.funcnumber = std::string(address.substr(point + 1));
    return parts;
}

std::string build_XML_FW_item_version(const nic_info& adapter) {
    if (adapter.fw_count <= 0) return "";
    version_table table = build_version_table(adapter);
    return table.rows.back();
}

std::string build_XML_FW_item_active_version(const nic_info& adapter) {
    return version_text(adapter.uCurROMmaj, adapter.uCurROMmin, adapter.uCurROMrel);
}

std::string recommend_XML_FW_action(const nic_info& adapter) {
    bool newer = false, equal = false;
    const int32_t count = std::min(adapter.fw_count, max_fw_entries);
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t maj = adapter.uFwROMmaj[i], min = adapter.uFwROMmin[i],
                       rel = adapter.uFwROMrel[i];
        if (version_is_newer(maj, min, rel, adapter.uCurROMmaj, adapter.uCurROMmin,
                             adapter.uCurROMrel))
            newer = true;
        else if (maj == adapter.uCurROMmaj && min == adapter.uCurROMmin &&
                 rel == adapter.uCurROMrel)
            equal = true;
    }
    if (newer) return report::action_upgrade;
    if (equal) return report::action_rewrite;
    if (count > 0) return report::action_downgrade;
    return report::action_nothing;
}

int32_t xml_discovery_report() {
    xmlInitParser();
    // The writer goes before its document.
    unique_xml_doc doc;
    unique_xml_writer writer;
    write_XML_start_elements(writer, doc);

    bool ended = false;
    if (writer) {
        const std::size_t count = std::min(g_ninfo.size(), static_cast<std::size_t>(g_nNics));
        for (std::size_t i = 0; i < count; ++i)
            if (g_ninfo[i].flags & NIC_QUERIED) write_XML_device_elements(writer.get(), g_ninfo[i]);
        ended = xmlTextWriterEndDocument(writer.get()) >= 0;
    }
    writer.reset();

    if (!ended) log_event(TAG_ERROR, "Error at XmlTextWriterEndDocument\n");
    if (!ended || !doc || !save_report(doc.get(), g_XMLDiscoveryReport)) {
        log_event(TAG_ERROR, strprintf("xml_discovery_report: Failed to save %s\n",
                                       g_XMLDiscoveryReport.c_str()));
        return 2;
    }
    return 0;
}

int32_t discover_HW() {
    open_event_log();
    // Without a reportable adapter the earlier report stays as it was.
    if (build_NIC_list() != 0) return 2;
    return xml_discovery_report();
}

}  // namespace zorbex
