// The executable's entry: the arguments after the program name go to the host, whose
// result is the exit code. A terminal is already attached here, so nothing is needed to
// print where the user typed the command.
#include <string>
#include <vector>

#include "sonderquay/src/handler.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return kwz::sonderquay::run(std::move(args));
}
