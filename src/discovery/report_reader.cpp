#include "discovery/report_reader.h"

#include <cstdio>

namespace zorbex {

int32_t read_discovery_report() {
    std::fputs("mode not built yet\n", stderr);
    return 1;
}

}  // namespace zorbex
