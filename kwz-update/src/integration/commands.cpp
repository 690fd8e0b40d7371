#include "kwz-update/src/integration/commands.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace kwz::update {

void SystemCommands::run(std::string_view program, const std::vector<std::string>& arguments) {
    const std::string name(program);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(name.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    for (int fd : {0, 1, 2}) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, name.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

void refresh_desktop_caches(const std::filesystem::path& data_home, CommandRunner& runner) {
    runner.run("update-desktop-database", {"-q", (data_home / "applications").string()});
    runner.run("gtk-update-icon-cache", {"-q", "-f", "-t", (data_home / "icons/hicolor").string()});
}

}  // namespace kwz::update
