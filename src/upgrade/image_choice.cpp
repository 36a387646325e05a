#include "upgrade/image_choice.h"

#include <string>

#include "front_end/console.h"
#include "inventory/run_state.h"
#include "inventory/version.h"
#include "support/text_format.h"

namespace zorbex {

namespace {

// The entries of a record that its fixed-size arrays can hold.
int32_t entry_count(const nic_info& adapter) {
    if (adapter.fw_count < 0) return 0;
    return adapter.fw_count < max_fw_entries ? adapter.fw_count : max_fw_entries;
}

bool has_newer_entry(const nic_info& adapter) {
    for (int32_t k = 0; k < entry_count(adapter); ++k)
        if (version_is_newer(adapter.uFwROMmaj[k], adapter.uFwROMmin[k], adapter.uFwROMrel[k],
                             adapter.uCurROMmaj, adapter.uCurROMmin, adapter.uCurROMrel))
            return true;
    return false;
}

}  // namespace

int32_t is_FW_needed(uint32_t uNicIdx) {
    if (uNicIdx >= g_ninfo.size()) return ANSWER_NO;
    const nic_info& adapter = g_ninfo[uNicIdx];
    const char* bus = adapter.pbus_info ? adapter.pbus_info->c_str() : "";
    const std::string prompt_str = fw_version_message();

    // The flashing step of this adapter reads the sorted table right after.
    ver_buf = build_version_table(adapter).rows;

    const bool newer = has_newer_entry(adapter);
    if (newer)
        print_message(
            strprintf("Repository has New firmware version for interface "
                      "%s.................Please flash the newer version\n",
                      bus));

    print_message(strprintf(
        "\nCurrent Firmware Version is %d.%d.%d on %s \n", static_cast<int>(adapter.uCurROMmaj),
        static_cast<int>(adapter.uCurROMmin), static_cast<int>(adapter.uCurROMrel), bus));

    if (adapter.fw_count > 0) {
        print_message("Repository has these firmware versions............");
        for (std::size_t row = 0; row < ver_buf.size(); ++row)
            print_message(strprintf("[%d] Image Version  %s\n", static_cast<int>(row + 1),
                                    ver_buf[row].c_str()));
    }

    if (newer) return nfwu_yesno(prompt_str, ANSWER_YES, "y");

    log_event(TAG_WARNING, "*** WARNING *** - Installed firmware is the latest firmware\n");
    print_message(
        "Repository doesn't have newer firmware version, Installed firmware version is the "
        "latest one..........Please Quit the updation.\n");

    // Only a plain -s run skips an up-to-date adapter; -s -F rewrites it. The
    // status bits that earlier adapters set take no part in the test.
    if ((g_iFlag & OPTION_BITS) == OPT_SILENT) {
        fw_invalid = 1;
        ++fw_invalid_count;
        return ANSWER_NO;
    }
    return nfwu_yesno(prompt_str, ANSWER_NO, "n");
}

int32_t select_firmware(uint32_t uNicIdx) {
    if (uNicIdx >= g_ninfo.size()) return 0;
    nic_info& adapter = g_ninfo[uNicIdx];
    if (!(adapter.flags & NIC_QUERIED)) return 0;

    // An entry without a usable image name is only warned about; it stays listed.
    for (int32_t i = 0; i < entry_count(adapter); ++i) {
        const text& image = adapter.pxmlFwImage[i];
        if (!image || image->find("n/a") != std::string::npos)
            log_event(TAG_WARNING,
                      strprintf("Failed to get firmware image filename from %s\n", g_XMLFwFile));
    }

    switch (is_FW_needed(uNicIdx)) {
        case ANSWER_YES:
            adapter.flags |= NIC_SELECTED;
            break;
        case ANSWER_C:
            adapter.flags |= NIC_SELECTED;
            g_iFlag |= ST_SELECT_DONE;
            break;
        case ANSWER_QUIT:
            adapter.flags = 0;
            g_iFlag |= ST_CANCELLED;
            break;
        default:
            adapter.flags = 0;
            break;
    }
    return 0;
}

}  // namespace zorbex
