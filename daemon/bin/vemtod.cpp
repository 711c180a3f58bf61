/*
 * Prints the program name and its version, then exits with 0.
 */
#include <cstdio>

#include "vemto_lib/version.hpp"

int main() {
    std::printf("vemtod %.*s\n", static_cast<int>(vemto_lib::program_version.size()),
                vemto_lib::program_version.data());
    return 0;
}
