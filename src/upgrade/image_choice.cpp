/*
 * Decides for one adapter at a time whether its firmware is to be flashed. select_firmware passes
 * over adapters that were not queried, then lets is_FW_needed report the versions and obtain an
 * answer. That answer ends up in the adapter's flags and, when it concerns the whole run, in
 * g_iFlag.
 */
#include "upgrade/image_choice.h"

#include <string>

#include "front_end/console.h"
#include "inventory/run_state.h"
#include "inventory/version.h"
#include "support/text_format.h"

namespace zorbex {

namespace {

// The comparison is strict, so an image equal to the installed version does not count; an empty
// list gives false.
bool has_newer_image(const adapter& adapter) {
    for (const offered_image& image : adapter.images)
        if (image.version > adapter.installed_version) return true;
    return false;
}

}  // namespace

int32_t is_FW_needed(uint32_t uNicIdx) {
    if (uNicIdx >= g_ninfo.size()) return ANSWER_NO;
    const adapter& adapter = g_ninfo[uNicIdx];
    // A missing address is printed as empty text, since %s needs a real string.
    const char* bus = adapter.bus_address ? adapter.bus_address->c_str() : "";
    const std::string prompt_str = fw_version_message();

    const std::vector<firmware_version> versions = versions_lowest_first(adapter.images);

    const bool newer = has_newer_image(adapter);
    if (newer)
        print_message(
            strprintf("Repository has New firmware version for interface "
                      "%s.................Please flash the newer version\n",
                      bus));

    print_message(strprintf("\nCurrent Firmware Version is %s on %s \n",
                            adapter.installed_version.text().c_str(), bus));

    if (!adapter.images.empty()) {
        print_message("Repository has these firmware versions............");
        for (std::size_t row = 0; row < versions.size(); ++row)
            print_message(strprintf("[%d] Image Version  %s\n", static_cast<int>(row + 1),
                                    versions[row].text().c_str()));
    }

    // The arguments favour yes when a newer image exists; the call at the end favours no.
    if (newer) return nfwu_yesno(prompt_str, ANSWER_YES, "y");

    log_event(TAG_WARNING, "*** WARNING *** - Installed firmware is the latest firmware\n");
    print_message(
        "Repository doesn't have newer firmware version, Installed firmware version is the "
        "latest one..........Please Quit the updation.\n");

    // Only a plain -s run skips an up-to-date adapter; -s -F rewrites it. The
    // status bits that earlier adapters set take no part in the test.
    if ((g_iFlag & OPTION_BITS) == OPT_SILENT) {
        // The skip is recorded here because the caller sees only ANSWER_NO, the same as a declined
        // prompt.
        fw_invalid = 1;
        ++fw_invalid_count;
        return ANSWER_NO;
    }
    return nfwu_yesno(prompt_str, ANSWER_NO, "n");
}

int32_t select_firmware(uint32_t uNicIdx) {
    if (uNicIdx >= g_ninfo.size()) return 0;
    adapter& adapter = g_ninfo[uNicIdx];
    // Flags of an adapter that was not queried stay untouched.
    if (!(adapter.flags & NIC_QUERIED)) return 0;

    // An entry without a usable image name is only warned about; it stays listed.
    for (const offered_image& image : adapter.images) {
        // The test for a missing name must come first, as the search dereferences it.
        if (!image.file || image.file->find("n/a") != std::string::npos)
            log_event(TAG_WARNING,
                      strprintf("Failed to get firmware image filename from %s\n", g_XMLFwFile));
    }

    switch (is_FW_needed(uNicIdx)) {
        case ANSWER_YES:
            adapter.flags |= NIC_SELECTED;
            break;
        // Selects this adapter just as yes does, and also leaves a run-wide mark that outlasts the
        // call.
        case ANSWER_C:
            adapter.flags |= NIC_SELECTED;
            g_iFlag |= ST_SELECT_DONE;
            break;
        case ANSWER_QUIT:
            // Zeroing drops NIC_QUERIED along with NIC_SELECTED, so another call for this adapter
            // returns early. Adapters selected before keep their flags.
            adapter.flags = 0;
            g_iFlag |= ST_CANCELLED;
            break;
        default:
            adapter.flags = 0;
            break;
    }
    // The result is 0 on every path; callers learn the decision from the flags.
    return 0;
}

}  // namespace zorbex
