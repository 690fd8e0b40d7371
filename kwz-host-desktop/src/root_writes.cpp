// Writing an edited file back into a library root, and checking that a root can be written.
#include <sys/stat.h>

#include <algorithm>

#include "kwz-host-desktop/src/file_edits.h"
#include "kwz-host-desktop/src/roots.h"
#include "kwz-host-desktop/src/storage.h"

namespace kwz::host::roots {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view not_writable = "this folder is not one the app can write to";
constexpr std::string_view not_inside = "that path is not inside the folder";

// The relative path as plain names: empty parts and a "." after the first are dropped;
// none when it is empty, starts at the root, or has a leading "." or any "..".
std::optional<fs::path> plain_relative(std::string_view rel) {
    fs::path out;
    bool first = true;
    while (true) {
        const size_t end = rel.find('/');
        const std::string_view part = rel.substr(0, end);
        if (first && (part.empty() || part == ".")) return std::nullopt;
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") out /= part;
        first = false;
        if (end == std::string_view::npos) break;
        rel.remove_prefix(end + 1);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

bool strictly_inside(const fs::path& path, const fs::path& folder) {
    const auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return f == folder.end() && p != path.end();
}

std::optional<std::string> write_outcome(std::string_view key, std::string_view rel, std::span<const uint8_t> bytes,
                                         const storage::ReadyFile* ready) {
    if (!key.starts_with("dir:")) return std::string(not_writable);
    const fs::path folder(key.substr(4));
    const auto relative = plain_relative(rel);
    if (!relative) return std::string(not_inside);
    const fs::path target = folder / *relative;
    // A link inside the root may lead out of it: the names alone do not prove containment.
    std::error_code root_error, target_error;
    const fs::path real_root = fs::canonical(folder, root_error);
    const fs::path real_target = fs::canonical(target, target_error);
    if (!root_error && !target_error && !strictly_inside(real_target, real_root)) return std::string(not_inside);
    const auto stamp = ready ? ready->stamp : std::nullopt;
    const storage::EditLock* lock = ready && ready->lock ? &*ready->lock : nullptr;
    if (auto written = storage::replace_file(target, bytes, stamp, lock); !written) return written.error();
    return std::nullopt;
}

}  // namespace

uint32_t write_file_in_root(RootWrites& writes, std::string_view key, std::string_view rel,
                            std::span<const uint8_t> bytes, const storage::ReadyFile* ready) {
    auto outcome = write_outcome(key, rel, bytes, ready);
    const uint32_t id = ++writes.last_id;
    writes.outcomes.insert_or_assign(id, std::move(outcome));
    return id;
}

std::optional<std::optional<std::string>> take_write_result(RootWrites& writes, uint32_t id) {
    const auto it = writes.outcomes.find(id);
    if (it == writes.outcomes.end()) return std::nullopt;
    auto outcome = std::move(it->second);
    writes.outcomes.erase(it);
    return outcome;
}

std::optional<std::string> check_root_writable(std::string_view key) {
    if (!key.starts_with("dir:")) return std::string(not_writable);
    const fs::path folder(key.substr(4));
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "the folder is not there right now";
    if (auto writable = storage::check_writable(folder); !writable) return writable.error();
    return std::nullopt;
}

}  // namespace kwz::host::roots
