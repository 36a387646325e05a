#include "discovery/report_writer.h"

#include <cstdio>

namespace zorbex {

int32_t discover_HW() {
    std::fputs("mode not built yet\n", stderr);
    return 1;
}

}  // namespace zorbex
