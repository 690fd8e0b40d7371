#pragma once
// Loopback HTTPS for tests: a CA and a 127.0.0.1 certificate made with openssl at test time,
// the HTTPS server of https_server.py and the CONNECT proxy of connect_proxy.py, each a
// child process that ends with its owner. Nothing here leaves the machine.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testkit/shell.h"

extern char** environ;

namespace kwz::testkit {

inline const std::filesystem::path testkit_dir = std::filesystem::path(KWZ_SOURCE_DIR) / "testkit";

// A fresh folder under the system's temporary folder, removed with its owner.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kwz-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct TestCa {
    std::filesystem::path ca;    // the CA's certificate, to trust
    std::filesystem::path cert;  // the server's certificate for 127.0.0.1
    std::filesystem::path key;
};

// Makes CA `name` in `dir`.
inline TestCa make_test_ca(const std::filesystem::path& dir, const std::string& name) {
    run_command("sh '" + (testkit_dir / "make_test_ca.sh").string() + "' '" + dir.string() + "' " + name);
    TestCa ca{dir / (name + "-ca.pem"), dir / (name + "-server.pem"), dir / (name + "-server.key")};
    EXPECT_TRUE(std::filesystem::exists(ca.cert)) << "openssl could not make the test CA";
    return ca;
}

// A child process that prints "PORT <n>" once it listens; stopped when this is dropped.
class LoopbackService {
public:
    explicit LoopbackService(std::vector<std::string> args) {
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        const std::string line = read_line(out[0], std::chrono::seconds(60)).value_or("");
        ::close(out[0]);
        std::sscanf(line.c_str(), "PORT %d", &port_);
        EXPECT_GT(port_, 0) << "the loopback service did not start: " << args[1];
    }
    LoopbackService(const LoopbackService&) = delete;
    LoopbackService& operator=(const LoopbackService&) = delete;
    ~LoopbackService() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

class HttpsServer {
public:
    // With a `log`, the path of every request is appended to that file.
    HttpsServer(const TestCa& ca, const std::filesystem::path& root, const std::filesystem::path& log = {})
        : service_(arguments(ca, root, log)) {}
    int port() const { return service_.port(); }
    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port()) + path;
    }

private:
    static std::vector<std::string> arguments(const TestCa& ca, const std::filesystem::path& root,
                                              const std::filesystem::path& log) {
        std::vector<std::string> args = {"/usr/bin/python3", (testkit_dir / "https_server.py").string(), "--cert",
                                         ca.cert.string(), "--key", ca.key.string(), "--root", root.string()};
        if (!log.empty()) args.insert(args.end(), {"--log", log.string()});
        return args;
    }

    LoopbackService service_;
};

// Tunnels CONNECT requests to 127.0.0.1 and logs each one ("CONNECT host:port") to `log`.
class ConnectProxy {
public:
    explicit ConnectProxy(const std::filesystem::path& log)
        : log_(log), service_({"/usr/bin/python3", (testkit_dir / "connect_proxy.py").string(), "--log", log.string()}) {}
    std::string url() const { return "http://127.0.0.1:" + std::to_string(service_.port()); }
    std::string log() const { return read_file(log_); }

private:
    std::filesystem::path log_;
    LoopbackService service_;
};

}  // namespace kwz::testkit
