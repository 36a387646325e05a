#include <cstdio>

#include "front_end/run_dispatch.h"
#include "support/file_safety.h"

int main(int argc, char** argv) {
    // Comes first, or a file opened later could become descriptor 0, 1 or 2.
    zorbex::open_closed_standard_streams();
    int status = zorbex::zorbex_main(argc, argv);
    std::fflush(stdout);
    return status;
}
