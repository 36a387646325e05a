/*
 * Prints, for each adapter that could be read, a small table of its installed firmware beside the
 * versions offered for it. The adapters come from take_inventory, which may throw exit_request,
 * and then nothing after it runs. Unread adapters are named before the first table, and one of
 * them is enough to make the exit status failed.
 */
#include "jobs/installed_report.h"

#include "console/console.h"
#include "inventory/inventory_builder.h"
#include "inventory/version.h"
#include "jobs/exit_status.h"
#include "jobs/inventory_printer.h"
#include "jobs/inventory_printer_texts.h"
#include "support/text_format.h"

namespace zorbex {

exit_status show_installed_firmware(run& run) {
    open_run_log(run);
    run.adapters = take_inventory(run).adapters;
    // The table shows the adapters that could be read; the others are named.
    const bool unread =
        name_unread_adapters(run.adapters, run.log, inventory_texts::unread_adapter);

    for (const adapter& adapter : run.adapters) {
        if (!adapter.is_read()) continue;
        const char* interface = adapter.interface_name ? adapter.interface_name->c_str() : "";

        run.out.print(" PCI-ID              \t\tNIC\n");
        run.out.print(strprintf("%04X-%04X-%04X-%04X \t%s \n\n", adapter.vendor_id,
                                adapter.device_id, adapter.subsystem_vendor_id,
                                adapter.subsystem_device_id,
                                adapter.product_name.value_or("").c_str()));
        // The order matters to the rows below: versions[0] shares the installed version's row and
        // the rest follow. With images 2.10.0 and 2.9.5 the first row offers 2.9.5 and the next
        // 2.10.0.
        const std::vector<firmware_version> versions = versions_lowest_first(adapter.images);
        const std::string installed = adapter.installed_version.text();
        run.out.print("     (Installed)           (Available)\n");
        run.out.print("     Image      Version      Image        Version     \t\tInterface\n");
        run.out.print(std::string(72, '-') + "\n");
        if (!versions.empty())
            run.out.print(strprintf("      ROM       %s    ROM\t\t%10s\t\t%s\n", installed.c_str(),
                                    versions[0].text().c_str(), interface));
        else
            run.out.print(strprintf("      ROM       %s    ROM\t\tNothing\t\t\t%s\n",
                                    installed.c_str(), interface));
        // Starts at 1 because row 0 is already printed; an empty list or a single version adds
        // nothing here.
        for (std::size_t row = 1; row < versions.size(); ++row)
            run.out.print(strprintf("                               \t\t%10s\t\t%s\n",
                                    versions[row].text().c_str(), interface));
        run.out.print("\n");
    }
    return unread ? exit_status::failed : exit_status::success;
}

}  // namespace zorbex
