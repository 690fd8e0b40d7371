// Stands in for the new version of an AppImage in the update tests: records the arguments it
// was started with, one a line, and which of the AppImage runtime's variables it inherited,
// into the file RESTART_PROBE_OUT names (written beside it, then renamed into place whole).
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* out = std::getenv("RESTART_PROBE_OUT");
    if (!out) return 2;
    std::string text;
    for (int i = 1; i < argc; ++i) text += std::string("arg ") + argv[i] + "\n";
    for (const char* name : {"APPDIR", "ARGV0", "OWD", "APPIMAGE"}) {
        if (std::getenv(name)) text += std::string("env ") + name + "\n";
    }
    const std::string partial = std::string(out) + ".tmp";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (!file) return 1;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written) return 1;
    return std::rename(partial.c_str(), out) == 0 ? 0 : 1;
}
