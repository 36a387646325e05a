#include "upgrade/flashing.h"

// Placeholder bodies until the upgrade run is built.

namespace zorbex {

int32_t do_update_firmware(uint32_t) { return 0; }

std::string format_mac(const std::string&) { return {}; }

int32_t get_mlnx_info(const std::string&, std::string&, std::size_t, const std::string&, char) {
    return 1;
}

int32_t modify_imagename(nic_info&, std::string*) { return 1; }

}  // namespace zorbex
