#pragma once
// Stops the program when an internal invariant is broken. Bad input never comes here.
#include <string_view>

namespace kwz::core {

[[noreturn]] void fatal(std::string_view message);

}  // namespace kwz::core
