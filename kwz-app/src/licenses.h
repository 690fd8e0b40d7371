#pragma once
// The licences of the program and of the libraries it is built with, as a Markdown
// document the About page saves.
#include <string_view>

namespace kwz::app {

std::string_view licenses_text();

}  // namespace kwz::app
