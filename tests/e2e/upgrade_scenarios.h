#pragma once

// Fake servers for the upgrade run, and what the tests read back from a run:
// which adapters were burnt with which image, the texts the run shows.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected_output.h"
#include "fake_server.h"

namespace zorbex_e2e {

inline const std::string first_bus = "0000:05:00.0";
inline const std::string second_bus = "0000:06:00.0";
inline const std::string third_bus = "0000:07:00.0";

/// The image file that image_entry() names for a version.
inline std::string image_of(const std::string& rom) {
    return "fw-" + rom + ".bin";
}

/// A repository entry for the default board with this version.
inline repository_entry image_entry(const std::string& rom) {
    repository_entry e;
    e.rom = rom;
    e.fw_file = image_of(rom);
    return e;
}

/// The same with another image file name.
inline repository_entry entry_with_file(const std::string& rom, const std::string& file) {
    repository_entry e = image_entry(rom);
    e.fw_file = file;
    return e;
}

/// A server with SecureBoot off, one default adapter per address with the
/// installed versions, and a repository with one image per version in
/// `roms`, in that order; every image file exists.
inline scenario upgrade_server(const std::vector<std::string>& addresses,
                               const std::vector<std::string>& installed,
                               const std::vector<std::string>& roms) {
    scenario s;
    s.mokutil = secure_boot_disabled();
    for (std::size_t i = 0; i < addresses.size(); ++i) s.add_adapter(addresses[i], installed[i]);
    std::vector<repository_entry> entries;
    for (const std::string& rom : roms) {
        entries.push_back(image_entry(rom));
        s.repository_files[image_of(rom)] = "image " + rom;
    }
    s.repository_xml = repository_document(entries);
    return s;
}

/// SecureBoot on, with the installed tools the readiness check wants.
inline void turn_secure_boot_on(scenario& s) {
    s.mokutil = secure_boot_enabled();
    s.mst = fake_mst{};
    s.flint = true;
}

/// "bus ./nic_fw/image": what burnt() gives for a burn of that version.
inline std::string burn_of(const std::string& bus, const std::string& rom) {
    return bus + " ./nic_fw/" + image_of(rom);
}

/// How often `needle` occurs in `text`.
inline std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t pos = text.find(needle); pos != std::string::npos;
         pos = text.find(needle, pos + needle.size()))
        ++n;
    return n;
}

/// The log without times and with temporary names masked: "TAG text...".
inline std::string plain_log(const run_result& r) {
    return mask_temp_names(strip_log_times(r.log));
}

/// How each line of the summary at the end of a run begins in the log.
inline const std::string summary_event_start = "Result for ";

/// The texts of the log entries with this tag, the run's closing summary
/// left out (summary_events gives it).
inline std::vector<std::string> log_texts(const run_result& r, const std::string& tag) {
    std::vector<std::string> texts;
    for (const log_entry& e : log_entries(r.log))
        if (e.tag == tag && !e.text.starts_with(summary_event_start)) texts.push_back(e.text);
    return texts;
}

/// The log's lines of the run's closing summary, one per adapter of the maker.
inline std::vector<std::string> summary_events(const run_result& r) {
    std::vector<std::string> texts;
    for (const log_entry& e : log_entries(r.log))
        if (e.text.starts_with(summary_event_start)) texts.push_back(e.text);
    return texts;
}

/// The heading of the summary a run over several adapters shows at its end.
inline const std::string summary_heading = "\nWhat this run did with each adapter:\n";

/// Standard output without the closing summary: its heading and its rows
/// (the lines that start with two blanks after it).
inline std::string without_summary(const std::string& out) {
    const std::size_t at = out.find(summary_heading);
    if (at == std::string::npos) return out;
    std::size_t end = at + summary_heading.size();
    while (out.compare(end, 2, "  ") == 0) {
        const std::size_t line_end = out.find('\n', end);
        end = line_end == std::string::npos ? out.size() : line_end + 1;
    }
    return out.substr(0, at) + out.substr(end);
}

/// Every part of the log is a whole entry: nothing was cut off in the middle.
inline void expect_whole_log_entries(const run_result& r) {
    for (const log_entry& e : log_entries(r.log)) EXPECT_FALSE(e.tag.empty()) << r;
    if (!r.log.empty()) {
        EXPECT_THAT(r.log, testing::EndsWith("\n"));
    }
}

inline const std::string info_tag = "[INFO]     ";
inline const std::string warning_tag = "[WARNING]  ";
inline const std::string error_tag = "[ERROR]    ";

// The run's own texts.
inline const std::string flash_question = "Would you like to flash the firmware?\n y/n/q (";
inline const std::string reboot_notice =
    "\n\nPlease Reboot node for new image to be loaded into silicon\n\n";
inline const std::string errors_summary = "\nNIC firmware update completed with errors. \n";
inline const std::string cancelled_message = "\nFirmware upgrade cancelled by User \n";
inline const std::string did_not_complete =
    "\nNIC firmware update did not complete.  Check log for errors. \n";
inline const std::string input_problem = "Unknown input problem!\nQuit...\n";
/// How -c and -d name an adapter they could not read, on standard error.
inline std::string unread_line(const std::string& bus) {
    return "zorbex: Firmware version or PSID of " + bus + " could not be read\n";
}

inline std::string newer_notice(const std::string& bus) {
    return "Repository has New firmware version for interface " + bus +
           ".................Please flash the newer version\n";
}
inline std::string current_version_line(const std::string& version, const std::string& bus) {
    return "\nCurrent Firmware Version is " + version + " on " + bus + " \n";
}
inline std::string listing(const std::vector<std::string>& rows) {
    std::string text = "Repository has these firmware versions............";
    for (std::size_t i = 0; i < rows.size(); ++i)
        text += "[" + std::to_string(i + 1) + "] Image Version  " + rows[i] + "\n";
    return text;
}
inline const std::string nothing_newer_message =
    "Repository doesn't have newer firmware version, Installed firmware version is the latest "
    "one..........Please Quit the updation.\n";
inline std::string success_line(const std::string& bus) {
    return "Firmware Flashed:\tSUCCESS  for interface " + bus + "\n\n";
}
/// The events of a burn's start and end, the image named as the run names it
/// ("./nic_fw/fw-16.35.2000.bin").
inline std::string burning_event(const std::string& image, const std::string& bus,
                                 const std::string& version) {
    return "Burning " + image + " into " + bus + " (version " + version + ")\n";
}
inline std::string burn_ended_event(const std::string& image, const std::string& bus,
                                    const std::string& outcome) {
    return "Burn of " + image + " into " + bus + " ended: " + outcome + "\n";
}
/// The warning of a burn where there is no system bus (a fake server has none).
inline const std::string no_inhibitor_warning =
    "No shutdown inhibitor: cannot connect to the system bus: No such file or directory; the "
    "machine may shut down or sleep during a burn\n";
/// The PSID test as the run echoes it, the data file name masked.
inline const std::string psid_test_echo =
    "grep -i \"PSID Mismatch\" '/tmp/dataXXXXXX' > /dev/null \n";

}  // namespace zorbex_e2e
