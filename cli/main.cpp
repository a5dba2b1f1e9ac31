#include <iostream>
#include <string>
#include <vector>

#include "cli/run.h"

int main(int argc, char** argv) {
    // The streams need not take turns with C stdio, which nothing here uses: buffered, a
    // line of output costs a copy instead of a call.
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return msgbase::cli::run_msgbase(arguments, std::cout, std::cerr);
}
