// compctl: the operator's command-line tool (usage: compctl --help).
#include <iostream>

#include "compctl.h"

int main(int argc, char** argv) {
    return compctl::runCompctl(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                               std::cerr);
}
