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
        const nic_info& adapter = g_ninfo[static_cast<std::size_t>(i)];
        if (!(adapter.flags & NIC_QUERIED)) continue;
        const char* interface = adapter.pinterfacename ? adapter.pinterfacename->c_str() : "";

        print_message(" PCI-ID              \t\tNIC\n");
        print_message(strprintf("%04X-%04X-%04X-%04X \t%s \n\n", adapter.ven_id, adapter.dev_id,
                                adapter.sub_ven_id, adapter.sub_dev_id,
                                adapter.pxmlName[0].value_or("").c_str()));
        version_table table = build_version_table(adapter);
        print_message("     (Installed)           (Available)\n");
        print_message("     Image      Version      Image        Version     \t\tInterface\n");
        print_message(std::string(72, '-') + "\n");
        if (adapter.fw_count > 0)
            print_message(strprintf(
                "      ROM       %d.%d.%d    ROM\t\t%10s\t\t%s\n",
                static_cast<int>(adapter.uCurROMmaj), static_cast<int>(adapter.uCurROMmin),
                static_cast<int>(adapter.uCurROMrel), table.rows[0].c_str(), interface));
        else
            print_message(strprintf("      ROM       %d.%d.%d    ROM\t\tNothing\t\t\t%s\n",
                                    static_cast<int>(adapter.uCurROMmaj),
                                    static_cast<int>(adapter.uCurROMmin),
                                    static_cast<int>(adapter.uCurROMrel), interface));
        for (std::size_t row = 1; row < table.rows.size(); ++row)
            print_message(strprintf("                               \t\t%10s\t\t%s\n",
                                    table.rows[row].c_str(), interface));
        print_message("\n");
    }
    return exit_status::success;
}

}  // namespace zorbex
