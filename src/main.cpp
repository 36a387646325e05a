#include <cstdio>

#include "front_end/command_line.h"

int main(int argc, char** argv) {
    int status = zorbex::zorbex_main(argc, argv);
    std::fflush(stdout);
    return status;
}
