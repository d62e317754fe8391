// Placeholder until the translation checks land.
#include "check.h"

#include <iostream>

int runCheckCommand(int, char**) {
    std::cerr << "check: not available yet\n";
    return 2;
}

int checkTranslationFile(const std::string&, bool, std::ostream& out) {
    out << "check: not available yet\n";
    return 2;
}
