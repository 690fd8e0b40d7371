// Downloading and preparing an update per install kind.
#include "kwz-update/src/install/install.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>

#include "kwz-update/src/fetch/fetcher.h"

namespace kwz::update {
namespace fs = std::filesystem;
namespace {

using K = InstallKind::Kind;

// Only these six ASCII characters count as blank, and text made of nothing else comes back empty.
std::string trim_white_space(std::string_view text) {
    constexpr std::string_view ascii = " \t\n\v\f\r";
    while (!text.empty() && ascii.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
    while (!text.empty() && ascii.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
    return std::string(text);
}

// Only the published side is trimmed and lowered, so `computed` has to arrive as bare lower-case
// hex. A published "AB12" followed by a newline therefore matches "ab12", while a different length
// fails before any character is compared.
bool same_digest(std::string_view published, std::string_view computed) {
    const std::string trimmed = trim_white_space(published);
    if (trimmed.size() != computed.size()) return false;
    for (size_t i = 0; i < trimmed.size(); ++i) {
        const char a = trimmed[i] >= 'A' && trimmed[i] <= 'Z' ? static_cast<char>(trimmed[i] + 32) : trimmed[i];
        if (a != computed[i]) return false;
    }
    return true;
}

// Reads in chunks of 65536 bytes until a read of zero bytes marks the end; an empty file gives an
// empty vector. The whole file ends up in memory, because the signature check takes all bytes at
// once.
std::expected<std::vector<uint8_t>, UpdateError> read_whole(const fs::path& path) {
    auto opened = open_local_file(path);
    if (!opened) return std::unexpected(opened.error());
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> chunk(65536);
    for (;;) {
        auto n = opened->body->read(chunk);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return bytes;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(*n));
    }
}

// The checks run in the order size, digest, signature, and the first failure decides the error.
// This function leaves the file where it is on failure; download_verified removes it.
std::expected<void, UpdateError> prove(Fetcher& fetcher, const ReleaseKey& key, const FileEntry& entry,
                                       const fs::path& destination, const std::atomic<bool>& cancel,
                                       const DownloadProgress& progress) {
    auto file = download_to_file(fetcher, entry.url, destination, entry.size, cancel, progress);
    if (!file) {
        // More bytes than entry.size mean that the file is not the one announced, so this is
        // reported as damage. Other download errors, such as a cancelled one, pass through
        // unchanged.
        if (file.error().kind == UpdateError::Kind::TooLarge) {
            return std::unexpected(UpdateError::damaged("it is larger than announced"));
        }
        return std::unexpected(file.error());
    }
    // A body that ended early is caught here, where the message can give both counts, such as "900
    // bytes instead of 1000".
    if (file->bytes != entry.size) {
        return std::unexpected(UpdateError::damaged(std::to_string(file->bytes) + " bytes instead of " +
                                                    std::to_string(entry.size)));
    }
    if (!same_digest(entry.sha256, file->sha256)) {
        return std::unexpected(UpdateError::damaged("its SHA-256 differs from the published one"));
    }
    // The signature is requested only once size and digest match, which spares a second request
    // for a file already known to be wrong.
    auto signature = http_get_capped(fetcher, entry.signature_url, signature_cap, &cancel);
    if (!signature) return std::unexpected(signature.error());
    auto bytes = read_whole(destination);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto proven = verify_signature_now(key, *bytes, *signature); !proven) {
        return std::unexpected(UpdateError::signature(proven.error()));
    }
    return {};
}

std::expected<void, UpdateError> make_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(UpdateError::from_io(ec));
    return {};
}

// The folder of an AppImage's partial downloads and the start of their names; the process id
// and ".part" follow, so that two copies updating the same AppImage never share a file.
struct PartialNames {
    fs::path folder;
    std::string prefix;
};

// For "/opt/A" this gives the folder "/opt" and the prefix ".A.update-". A bare file name has no
// parent, so "." stands in to keep the folder usable for listing. Creating and cleaning up both
// take their names from here and must keep agreeing.
PartialNames partial_names(const fs::path& appimage) {
    const fs::path folder = appimage.has_parent_path() ? appimage.parent_path() : fs::path(".");
    const std::string name = appimage.has_filename() ? appimage.filename().string() : "sonderquay";
    return {folder, "." + name + ".update-"};
}

// Signal 0 delivers nothing and only tests whether the process exists; EPERM means that it does
// but belongs to someone else. The test for a positive id comes first because kill() takes zero
// and negative ids as process groups.
bool process_alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// The process id in a partial download's file name, when the name is one.
std::optional<pid_t> partial_owner(std::string_view file, std::string_view prefix) {
    constexpr std::string_view suffix = ".part";
    // The length test demands at least one character between prefix and suffix. With the prefix
    // ".A.update-" (10 characters), ".A.update-4711.part" has 19, so the digits are the 19 - 10 -
    // 5 = 4 characters "4711".
    if (!file.starts_with(prefix) || !file.ends_with(suffix) || file.size() <= prefix.size() + suffix.size()) {
        return std::nullopt;
    }
    const std::string_view digits = file.substr(prefix.size(), file.size() - prefix.size() - suffix.size());
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // from_chars stops at the first character that is no digit, so "47x" parses as 47; comparing
    // `end` rejects it. A number too large for pid_t comes back as an error.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return pid;
}

// Partial downloads of processes that ended without removing them (killed, or stopped with
// the machine); those of running copies stay.
void remove_dead_partials(const fs::path& appimage) {
    const PartialNames names = partial_names(appimage);
    std::error_code ec;
    // The error_code overloads keep the iterator from throwing: a folder that cannot be listed, or
    // a failing step, just ends the cleanup.
    for (fs::directory_iterator it(names.folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        const auto owner = partial_owner(path.filename().native(), names.prefix);
        // An id that the system has since given to another program counts as alive, so that file
        // stays until a later cleanup.
        if (!owner || process_alive(*owner)) continue;
        struct stat info {};
        // lstat looks at the name itself, so a link is not followed and fails the regular-file
        // test. Files of other users are left alone too.
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
            ::unlink(path.c_str());
        }
    }
}

// The AppImage is replaced beside itself, keeping its mode so that it still runs.
std::expected<RestartPlan, UpdateError> install_appimage(const UpdaterConfig& config, const FileEntry& entry,
                                                         const std::atomic<bool>& cancel,
                                                         const DownloadProgress& progress) {
    const fs::path& appimage = config.install_kind.path;
    remove_dead_partials(appimage);
    const auto [folder, prefix] = partial_names(appimage);
    // The partial lies in the AppImage's own folder because rename() cannot cross file systems.
    const fs::path partial = folder / (prefix + std::to_string(::getpid()) + ".part");

    // Creating the file before the download reveals a folder without write access before any time
    // is spent on the transfer. The mode stays 0600 until the old file's mode is copied below.
    const auto created = create_fresh_file(partial, 0600);
    if (!created) {
        const int err = created.error();
        if (err == EACCES || err == EPERM || err == EROFS) {
            return std::unexpected(UpdateError::no_permission(folder.string()));
        }
        return std::unexpected(UpdateError::from_errno(err));
    }
    ::close(*created);
    // No cleanup is needed on this path, since download_verified has already removed the partial.
    if (auto proven = download_verified(*config.fetcher, *config.release_key, entry, partial, cancel, progress);
        !proven) {
        return std::unexpected(proven.error());
    }
    // Only a file that still is an AppImage is replaced: APPIMAGE may have been inherited.
    struct stat old {};
    if (!is_appimage_file(appimage) || ::stat(appimage.c_str(), &old) != 0) {
        ::unlink(partial.c_str());
        return std::unexpected(UpdateError::io(appimage.string() + " is not an AppImage"));
    }
    // The mode is set before the rename, so the new file is executable from the moment it bears
    // the name. The mask drops the file type bits: 0100755 becomes 0755. The rename replaces the
    // old name in one step, and a running copy keeps its open file.
    if (::chmod(partial.c_str(), old.st_mode & 07777) != 0 || ::rename(partial.c_str(), appimage.c_str()) != 0) {
        // errno is saved first because unlink may overwrite it.
        const int err = errno;
        ::unlink(partial.c_str());
        return std::unexpected(UpdateError::from_errno(err));
    }
    return RestartExe{appimage};
}

// Serves both Windows kinds and leaves the current executable untouched. An installer is returned
// as downloaded; a portable copy gets its new program extracted to ".new", and the swap itself
// waits for apply_update_and_restart.
std::expected<RestartPlan, UpdateError> install_windows(const UpdaterConfig& config, const FileEntry& entry,
                                                        const std::atomic<bool>& cancel,
                                                        const DownloadProgress& progress) {
    if (auto made = make_folder(config.download_dir); !made) return std::unexpected(made.error());
    // An absolute name would replace download_dir in this join and ".." would leave it, hence the
    // check of the name in download_and_install before this runs.
    const fs::path download = config.download_dir / entry.name;
    if (auto proven = download_verified(*config.fetcher, *config.release_key, entry, download, cancel, progress);
        !proven) {
        return std::unexpected(proven.error());
    }
    if (config.install_kind.kind == K::WindowsInstaller) return RunInstaller{download};

    const fs::path& exe = config.install_kind.path;
    const fs::path new_exe = path_with_suffix(exe, ".new");
    // The zip is deleted whether or not the extraction worked, so a retry downloads it again.
    auto extracted = extract_program_from_zip(download, new_exe);
    ::unlink(download.c_str());
    if (!extracted) return std::unexpected(no_permission_if_denied(extracted.error(), exe));
    return SwapExe{new_exe, exe};
}

}  // namespace

std::expected<void, UpdateError> download_verified(Fetcher& fetcher, const ReleaseKey& key, const FileEntry& entry,
                                                   const fs::path& destination, const std::atomic<bool>& cancel,
                                                   const DownloadProgress& progress) {
    auto proven = prove(fetcher, key, entry, destination, cancel, progress);
    if (!proven) ::unlink(destination.c_str());
    return proven;
}

std::expected<RestartPlan, UpdateError> download_and_install(const UpdaterConfig& config, const FileEntry& entry,
                                                             const std::atomic<bool>& cancel,
                                                             const DownloadProgress& progress) {
    if (auto name = validate_file_name(entry.name); !name) return std::unexpected(name.error());
    switch (config.install_kind.kind) {
    case K::AppImage: return install_appimage(config, entry, cancel, progress);
    case K::WindowsInstaller:
    case K::Portable: return install_windows(config, entry, cancel, progress);
    // These kinds are listed instead of using a default label, so that compiler switch warnings
    // can point here when a kind is added.
    case K::Flatpak:
    case K::SystemPackage:
    case K::MacApp:
    case K::Other: break;
    }
    return std::unexpected(UpdateError::package_managed());
}

void clean_update_leftovers(const InstallKind& kind) {
    if (kind.kind == K::AppImage) remove_dead_partials(kind.path);
    // A successful swap leaves the previous program as ".old". Do not call this between
    // download_and_install and the swap: it would delete the ".new" program that the plan refers
    // to.
    if (kind.kind != K::Portable) return;
    ::unlink(path_with_suffix(kind.path, ".old").c_str());
    ::unlink(path_with_suffix(kind.path, ".new").c_str());
}

// The suffix is appended, not exchanged for the extension: "a.exe" with ".new" gives "a.exe.new".
fs::path path_with_suffix(const fs::path& path, std::string_view suffix) {
    fs::path out = path;
    out += std::string(suffix);
    return out;
}

UpdateError no_permission_if_denied(UpdateError error, const fs::path& exe) {
    // The decision rests on the message text and is case-sensitive: "Permission denied" matches,
    // whereas "Read-only file system" stays an Io error.
    if (error.kind != UpdateError::Kind::Io || error.text.find("denied") == std::string::npos) return error;
    return UpdateError::no_permission(exe.has_parent_path() ? exe.parent_path().string() : exe.string());
}

}  // namespace kwz::update
