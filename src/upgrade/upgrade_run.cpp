#include "upgrade/upgrade_run.h"

#include <cstdio>

namespace zorbex {

int32_t fwupg() {
    std::fputs("mode not built yet\n", stderr);
    return 1;
}

}  // namespace zorbex
