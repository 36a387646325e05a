#include "inventory/run_state.h"

namespace zorbex {

int32_t g_iFlag = 0;
int32_t silent = 0;
int32_t boot_value = 0;
int32_t boot_mode_value = 0;
std::vector<nic_info> g_ninfo;
int32_t g_nNics = 0;
int32_t g_nMellanoxPorts = 0;
int32_t nic_count = 0;
int32_t fw_invalid = 0;
int32_t fw_invalid_count = 0;
int32_t read_discovery = 0;
std::vector<std::string> firmware_id;
std::vector<std::string> ver_buf;
std::string sub_ven_id_new;
std::string sub_dev_id_new;
std::string g_XMLDiscoveryReport;
unique_file pmstflint_fout;

void reset_run_state() {
    g_iFlag = 0;
    silent = 0;
    boot_value = 0;
    boot_mode_value = 0;
    g_ninfo.clear();
    g_nNics = 0;
    g_nMellanoxPorts = 0;
    nic_count = 0;
    fw_invalid = 0;
    fw_invalid_count = 0;
    read_discovery = 0;
    firmware_id.clear();
    ver_buf.clear();
    sub_ven_id_new.clear();
    sub_dev_id_new.clear();
    g_XMLDiscoveryReport.clear();
    pmstflint_fout.reset();
}

}  // namespace zorbex
