#include "upgrade/upgrade_run.h"

#include <cstdio>

#include "front_end/console.h"
#include "inventory/inventory_builder.h"
#include "inventory/run_state.h"
#include "support/exit_status.h"
#include "support/text_format.h"
#include "upgrade/flashing.h"
#include "upgrade/image_choice.h"

namespace zorbex {

namespace {

/// The summary of a walk that was not cancelled: the result and its message.
/// An adapter that could not be queried was not upgraded: that is an error of
/// the run like a failed flash.
int32_t finish_walk(bool adapter_not_queried) {
    if (fw_invalid_count == g_nMellanoxPorts)
        return exit_status::not_done;  // silent run, everything up to date
    if ((g_iFlag & ST_FAILED) || adapter_not_queried) {
        print_message("\nNIC firmware update completed with errors. \n");
        return exit_status::failed;
    }
    if (g_iFlag & ST_FLASHED) {
        print_message("\n\nPlease Reboot node for new image to be loaded into silicon\n\n");
    }
    return exit_status::success;
}

/// Offers and flashes each adapter in index order. Returns the run's result.
int32_t walk_adapters() {
    bool adapter_not_queried = false;
    for (int32_t i = 0; i < g_nNics && static_cast<std::size_t>(i) < g_ninfo.size(); ++i) {
        const uint32_t uNicIdx = static_cast<uint32_t>(i);
        adapter& adapter = g_ninfo[uNicIdx];
        if (adapter.flags & NIC_QUERY_FAILED) {
            log_event(TAG_ERROR, strprintf("Firmware version or PSID of %s could not be read; it "
                                           "was not upgraded\n",
                                           adapter.bus_address.value_or("").c_str()));
            adapter_not_queried = true;
            continue;
        }
        if (adapter.images.empty()) continue;

        // After a "c" answer no later adapter is offered, so none is selected.
        if (!(g_iFlag & ST_SELECT_DONE)) select_firmware(uNicIdx);
        if (g_iFlag & ST_CANCELLED) {
            print_message("\nFirmware upgrade cancelled by User \n");
            return exit_status::cancelled;
        }
        if (fw_invalid == 1) {
            fw_invalid = 0;  // up to date in a silent run: not flashed
            continue;
        }
        do_update_firmware(adapter);
        if (std::optional<int32_t> stopped = stop_after_interrupted_burn()) {
            print_message(*stopped == exit_status::cancelled
                              ? "\nFirmware upgrade cancelled by User \n"
                              : "\nNIC firmware update completed with errors. \n");
            return *stopped;
        }
    }
    return finish_walk(adapter_not_queried);
}

}  // namespace

int32_t fwupg() {
    open_event_log();

    int32_t result = build_NIC_list();
    if (result != 0)
        print_message("\nNIC firmware update did not complete.  Check log for errors. \n");
    else
        result = walk_adapters();

    g_ninfo.clear();
    g_ninfo.shrink_to_fit();
    std::fflush(pmstflint_fout.get());
    return result;
}

}  // namespace zorbex
