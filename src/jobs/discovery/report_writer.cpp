#include "jobs/discovery/report_writer.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlwriter.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "console/console.h"
#include "inventory/inventory_builder.h"
#include "inventory/version.h"
#include "jobs/discovery/discovery_texts.h"
#include "jobs/discovery/report_format.h"
#include "jobs/exit_status.h"
#include "jobs/inventory_printer.h"
#include "jobs/inventory_printer_texts.h"
#include "support/file_safety.h"
#include "support/temp_file.h"
#include "support/text_format.h"
#include "support/unique_fd.h"
#include "support/xml_handles.h"

namespace zorbex {

namespace {

const xmlChar* xml(const char* s) {
    return reinterpret_cast<const xmlChar*>(s);
}

/// Whether XML 1.0 allows the character of this well-formed UTF-8 sequence:
/// every one but the C0 controls other than tab, line feed and carriage
/// return, and U+FFFE and U+FFFF.
bool xml_allows(std::string_view character) {
    if (character.size() == 1) {
        const unsigned char c = static_cast<unsigned char>(character[0]);
        return c >= 0x20 || c == '\t' || c == '\n' || c == '\r';
    }
    return character != "\xEF\xBF\xBE" && character != "\xEF\xBF\xBF";
}

/// A value as the report can carry it.
struct carried_value {
    std::string text;
    bool replaced = false;  ///< a byte or character of the value became '?'
};

/// The value with each byte that is not UTF-8 and each character XML does
/// not allow written as '?' (the document's parser refuses them, and with
/// them the rest of the report), then cut to what the writer writes, never
/// inside a character. Replacing first makes the cut fall between whole
/// characters; a replacement is never longer than what it replaces.
carried_value carried(std::string_view value) {
    carried_value result;
    for (std::size_t at = 0; at < value.size();) {
        const std::size_t length = utf8_sequence_length(value, at);
        const bool allowed = length > 0 && xml_allows(value.substr(at, length));
        const std::string_view piece = allowed ? value.substr(at, length) : "?";
        if (result.text.size() + piece.size() > report::max_value) break;
        result.text += piece;
        result.replaced = result.replaced || !allowed;
        at += length > 0 ? length : 1;
    }
    return result;
}

/// The text writer, and whether a value it wrote had characters replaced
/// since `replaced` was last cleared.
struct report_writer {
    xmlTextWriterPtr xml = nullptr;
    bool replaced = false;
};

/// One leaf element: <name value="..."/>. False when the writer fails.
bool write_leaf(report_writer& writer, const char* name, const char* attribute,
                std::string_view value) {
    const carried_value written = carried(value);
    writer.replaced = writer.replaced || written.replaced;
    return xmlTextWriterStartElement(writer.xml, xml(name)) >= 0 &&
           xmlTextWriterWriteAttribute(writer.xml, xml(attribute), xml(written.text.c_str())) >=
               0 &&
           xmlTextWriterEndElement(writer.xml) >= 0;
}

bool write_leaf(report_writer& writer, const char* name, std::string_view value) {
    return write_leaf(writer, name, report::value, value);
}

std::string_view text_or_empty(const text& t) {
    return t ? std::string_view(*t) : "";
}

/// Creates the writer bound to a new document, writes the declaration, the
/// root with its four leaf elements, and opens `devices`. No writer results
/// when it cannot be created. False when there is no writer or it fails.
bool write_report_start(unique_xml_writer& writer, unique_xml_doc& doc, const event_log& log) {
    xmlDocPtr new_doc = nullptr;
    writer.reset(xmlNewTextWriterDoc(&new_doc, 0));
    doc.reset(new_doc);
    if (!writer) {
        log.error(discovery_texts::no_writer_event);
        return false;
    }
    if (xmlTextWriterSetIndent(writer.get(), 1) < 0 ||
        xmlTextWriterSetIndentString(writer.get(), xml("    ")) < 0 ||
        xmlTextWriterStartDocument(writer.get(), nullptr, "UTF-8", nullptr) < 0)
        return false;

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
    if (xmlTextWriterStartElement(writer.get(), xml(root.name)) < 0 ||
        xmlTextWriterWriteAttribute(writer.get(), xml(root.attribute), xml(root.value)) < 0)
        return false;
    report_writer fixed{writer.get()};
    for (const start_element& leaf : leaves)
        if (!write_leaf(fixed, leaf.name, leaf.attribute, leaf.value)) return false;

    return xmlTextWriterStartElement(writer.get(), xml(report::devices)) >= 0;
}

/// The adapter's one firmware item, of type "ROM"; the report holds queried
/// adapters only, so its installed version is known.
bool write_firmware_item(report_writer& writer, const adapter& adapter) {
    return xmlTextWriterStartElement(writer.xml, xml(report::fw_item)) >= 0 &&
           write_leaf(writer, report::type, report::rom_item) &&
           write_leaf(writer, report::firmware_id, text_or_empty(adapter.psid)) &&
           write_leaf(writer, report::version, report_offered_version(adapter)) &&
           write_leaf(writer, report::active_version, report_installed_version(adapter)) &&
           write_leaf(writer, report::action, recommended_action(adapter)) &&
           write_leaf(writer, report::duration, report::duration_seconds) &&
           write_leaf(writer, report::message, "") &&
           write_leaf(writer, report::shared, report::not_shared) &&
           xmlTextWriterEndElement(writer.xml) >= 0;
}

/// One device with its children. A device whose values had characters
/// replaced is named in a warning, once.
bool write_device_element(report_writer& writer, const adapter& adapter, const event_log& log) {
    writer.replaced = false;
    const bus_address_parts parts = split_bus_address(text_or_empty(adapter.bus_address));
    const bool written =
        xmlTextWriterStartElement(writer.xml, xml(report::device)) >= 0 &&
        write_leaf(writer, report::device_id, text_or_empty(adapter.interface_name)) &&
        write_leaf(writer, report::venid, strprintf("%04X", adapter.vendor_id)) &&
        write_leaf(writer, report::devid, strprintf("%04X", adapter.device_id)) &&
        write_leaf(writer, report::subvenid, strprintf("%04X", adapter.subsystem_vendor_id)) &&
        write_leaf(writer, report::subdevid, strprintf("%04X", adapter.subsystem_device_id)) &&
        write_leaf(writer, report::macaddress, text_or_empty(adapter.mac_address)) &&
        write_leaf(writer, report::product_id, text_or_empty(adapter.product_name)) &&
        write_leaf(writer, report::busnumber, parts.busnumber) &&
        write_leaf(writer, report::devicenumber, parts.devicenumber) &&
        write_leaf(writer, report::funcnumber, parts.funcnumber) &&
        write_leaf(writer, report::slotnumber, "") &&
        write_leaf(writer, report::nictype, report::nic_type) &&
        write_firmware_item(writer, adapter) && xmlTextWriterEndElement(writer.xml) >= 0;
    if (written && writer.replaced) {
        const std::string address(text_or_empty(adapter.bus_address));
        log.write(TAG_WARNING, event_text(discovery_texts::value_replaced_event, address.c_str()));
    }
    return written;
}

/// Ends the document. The writer hands its text to the document's parser
/// piece by piece, and a piece the parser refused shows in the result of a
/// later call only: the last flush tells whether all of it went in.
bool end_document(xmlTextWriterPtr writer) {
    return xmlTextWriterEndDocument(writer) >= 0 && xmlTextWriterFlush(writer) >= 0;
}

/// The folder part of a path, its last slash included; empty for a bare name.
std::string folder_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

/// Whoever may write the report chooses what the -u mode burns: a report
/// never lets the group or others write it.
constexpr mode_t group_other_write = S_IWGRP | S_IWOTH;

/// The permissions of a newly created report: the umask's, without group
/// and other write.
mode_t new_report_mode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask & ~group_other_write;
}

/// Saves the document in UTF-8 to an open descriptor of ours (the library's
/// own file opening would read the name as a URI). False when a write fails.
bool write_document(xmlDocPtr doc, int fd) {
    xmlOutputBufferPtr out = xmlOutputBufferCreateFd(fd, xmlFindCharEncodingHandler("UTF-8"));
    // Closes the buffer (not the descriptor) and tells whether every write worked.
    return out != nullptr && xmlSaveFormatFileTo(out, doc, "UTF-8", 0) >= 0;
}

/// Saves the document to a new file with these permissions in the report's
/// folder and renames it over the path, so that the report is either the
/// whole new document or what it was before. A symbolic link at the path is
/// replaced, not followed.
bool replace_report(xmlDocPtr doc, const std::string& path, mode_t mode) {
    std::optional<temp_file> staged = make_temp_file(folder_of(path) + ".zorbex-report-XXXXXX");
    if (!staged) return false;
    bool saved = ::fchmod(staged->fd.get(), mode) == 0 && write_document(doc, staged->fd.get());
    // On the disk before it takes the old one's place: a crash just after
    // the rename must not leave an empty report.
    saved = saved && ::fsync(staged->fd.get()) == 0;
    saved = ::close(staged->fd.release()) == 0 && saved;
    saved = saved && std::rename(staged->name.c_str(), path.c_str()) == 0;
    if (!saved) std::remove(staged->name.c_str());
    return saved;
}

/// Writes the document into what the path names, as a plain open for
/// writing does, but without creating anything.
bool write_report_in_place(xmlDocPtr doc, const std::string& path) {
    unique_fd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return false;
    const bool written = write_document(doc, fd.get());
    return ::close(fd.release()) == 0 && written;
}

/// The file a symbolic link finally names, when it names a regular file.
std::optional<std::string> linked_regular_file(const std::string& path) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return std::nullopt;
    std::unique_ptr<char, decltype(&std::free)> target(::realpath(path.c_str(), nullptr),
                                                       &std::free);
    if (!target) return std::nullopt;
    return std::string(target.get());
}

/// Saves the report where the path says. A regular file or nothing at all (a
/// dangling link included) is replaced by a new file, which keeps the
/// read and write permissions of the file it replaces but group and other
/// write. A link to
/// a regular file stays a link and the file it names is replaced: links such
/// as /dev/stdout must never become files. Anything else that is there (a
/// device such as /dev/null, a FIFO) is written in place: a file renamed over
/// it would stand where the device or pipe was. A folder cannot be opened for
/// writing, so its report is not saved.
bool save_report(xmlDocPtr doc, const std::string& path) {
    struct stat existing {};
    if (::stat(path.c_str(), &existing) != 0) return replace_report(doc, path, new_report_mode());
    if (S_ISREG(existing.st_mode)) {
        // Only the read and write bits: a report is never a program to run,
        // least of all one that runs as its owner (setuid, setgid).
        const mode_t mode = existing.st_mode & 0666 & ~group_other_write;
        return replace_report(doc, linked_regular_file(path).value_or(path), mode);
    }
    return write_report_in_place(doc, path);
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

std::string report_offered_version(const adapter& adapter) {
    const std::optional<firmware_version> newest = newest_version(adapter.images);
    return newest ? newest->text() : "";
}

std::string report_installed_version(const adapter& adapter) {
    return adapter.installed_version.text();
}

std::string recommended_action(const adapter& adapter) {
    const std::optional<firmware_version> newest = newest_version(adapter.images);
    if (!newest) return report::action_nothing;
    if (*newest > adapter.installed_version) return report::action_upgrade;
    // No image is above the newest one, so one equals the installed version
    // exactly when the newest one does.
    if (*newest == adapter.installed_version) return report::action_rewrite;
    return report::action_downgrade;
}

exit_status write_discovery_report(const std::vector<adapter>& adapters, const std::string& path,
                                   const event_log& log) {
    // The writer goes before its document.
    unique_xml_doc doc;
    unique_xml_writer writer;
    bool written = write_report_start(writer, doc, log);

    report_writer devices{writer.get()};
    for (std::size_t i = 0; written && i < adapters.size(); ++i)
        if (adapters[i].is_read()) written = write_device_element(devices, adapters[i], log);
    const bool ended = written && end_document(writer.get());
    // Without a writer there is no document to end either.
    if (!writer || (written && !ended)) log.error(discovery_texts::not_ended_event);
    writer.reset();

    // A link planted by another user is not followed to a file of root's.
    if (const std::optional<uid_t> owner = untrusted_link_owner(path)) {
        log.error(event_text(untrusted_link_event, path.c_str(), static_cast<unsigned>(*owner)));
        return exit_status::failed;
    }
    if (!ended || !doc || !save_report(doc.get(), path)) {
        log.error(event_text(discovery_texts::not_saved_event, path.c_str()));
        return exit_status::failed;
    }
    return exit_status::success;
}

exit_status write_discovery_report(run& run) {
    open_run_log(run);
    inventory found = take_inventory(run);
    run.adapters = std::move(found.adapters);
    // An adapter that could not be read is named, and the report, written of
    // the others, is not whole.
    const bool unread =
        name_unread_adapters(run.adapters, run.log, inventory_texts::unread_adapter);
    // Without a reportable adapter the earlier report stays as it was.
    if (found.outcome != inventory_outcome::queried) return exit_status::failed;
    const exit_status written = write_discovery_report(run.adapters, run.opts.report_path, run.log);
    return unread ? exit_status::failed : written;
}

}  // namespace zorbex
