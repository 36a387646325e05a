#pragma once

// The firmware tool that queries and burns the adapters: the repository's own
// copy, or the installed one while SecureBoot is on (only a signed tool can
// reach the adapters then).

#include <string>

namespace zorbex {

enum class secure_boot { off, on };

struct firmware_tool {
    std::string program;  ///< the path it is started by
    std::string name;     ///< its argv[0] for a burn

    static firmware_tool for_boot(secure_boot boot) {
        if (boot == secure_boot::on) return {"/usr/bin/flint", "flint"};
        return {"./nic_fw/mstflint", "mstflint"};
    }
};

}  // namespace zorbex
