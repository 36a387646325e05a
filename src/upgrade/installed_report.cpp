/*
 * Prints one table per queried adapter from the shared g_ninfo and g_nNics, which are read only
 * after build_NIC_list has run.
 */
#include "upgrade/installed_report.h"

#include "front_end/console.h"
#include "inventory/inventory_builder.h"
#include "inventory/run_state.h"
#include "inventory/version.h"
#include "support/exit_status.h"
#include "support/text_format.h"

namespace zorbex {

int32_t show_current() {
    open_event_log();
    build_NIC_list();

    for (int32_t i = 0; i < g_nNics; ++i) {
        const adapter& adapter = g_ninfo[static_cast<std::size_t>(i)];
        // An adapter without this flag gets no block at all, not even a heading.
        if (!(adapter.flags & NIC_QUERIED)) continue;
        // Points into the adapter's own string, so g_ninfo must stay unchanged while the rows are
        // printed.
        const char* interface = adapter.interface_name ? adapter.interface_name->c_str() : "";

        print_message(" PCI-ID              \t\tNIC\n");
        // IDs are zero-padded to four hex digits: 0x6 prints as 0006.
        print_message(strprintf("%04X-%04X-%04X-%04X \t%s \n\n", adapter.vendor_id,
                                adapter.device_id, adapter.subsystem_vendor_id,
                                adapter.subsystem_device_id,
                                adapter.product_name.value_or("").c_str()));
        const std::vector<firmware_version> versions = versions_lowest_first(adapter.images);
        const std::string installed = adapter.installed_version.text();
        print_message("     (Installed)           (Available)\n");
        print_message("     Image      Version      Image        Version     \t\tInterface\n");
        print_message(std::string(72, '-') + "\n");
        // The installed version shares its row with the lowest available one: with images
        // 16.35.2000 and 16.34.1000, this row offers 16.34.1000.
        if (!versions.empty())
            print_message(strprintf("      ROM       %s    ROM\t\t%10s\t\t%s\n", installed.c_str(),
                                    versions[0].text().c_str(), interface));
        else
            print_message(strprintf("      ROM       %s    ROM\t\tNothing\t\t\t%s\n",
                                    installed.c_str(), interface));
        // Row 0 is already printed; with no image or one, nothing follows.
        for (std::size_t row = 1; row < versions.size(); ++row)
            print_message(strprintf("                               \t\t%10s\t\t%s\n",
                                    versions[row].text().c_str(), interface));
        print_message("\n");
    }
    return exit_status::success;
}

}  // namespace zorbex
