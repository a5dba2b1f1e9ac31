/*
 * Passes the arguments after the program name to run_anspost and returns its status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "tool/run.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return msgbase::run_anspost(arguments, std::cout, std::cerr);
}
