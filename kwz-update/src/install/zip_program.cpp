// Taking the program file out of a portable release's zip (read with libzip).
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <memory>

#include "kwz-update/src/install/install.h"

namespace kwz::update {
namespace fs = std::filesystem;
namespace {

// Must stay in lower case, because is_program_name lowers only the entry's characters before
// comparing.
constexpr std::string_view program_name = "sonderquay.exe";

struct ZipCloser {
    // zip_discard closes the archive without writing anything back, which suits an archive that is
    // only read.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ZipCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

UpdateError from_zip(zip_t* archive) { return UpdateError::damaged(zip_strerror(archive)); }

// Only the part after the last slash or backslash counts, so "app/Sonderquay.EXE" matches in
// whichever folder it lies. Without a separator the whole name is compared.
bool is_program_name(std::string_view name) {
    const size_t slash = name.find_last_of("/\\");
    const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (base.size() != program_name.size()) return false;
    for (size_t i = 0; i < base.size(); ++i) {
        const char c = base[i] >= 'A' && base[i] <= 'Z' ? static_cast<char>(base[i] + 32) : base[i];
        if (c != program_name[i]) return false;
    }
    return true;
}

bool is_unix_link(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
    // On Unix the upper 16 bits of the attributes hold the file mode, where 0xA000 marks a
    // symbolic link. A link with mode 0xA1FF passes the mask test; a regular file with 0x81ED
    // gives 0x8000 and does not. The content of a link is a path, not a program.
    return system == ZIP_OPSYS_UNIX && attributes != 0 && ((attributes >> 16) & 0xA000) == 0xA000;
}

// The index of the program entry; every entry up to it must open.
std::expected<zip_uint64_t, UpdateError> find_program(zip_t* archive) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        // Opened just to test that it can be; the handle closes at the end of each round, and
        // read_program opens the chosen entry again.
        Entry opened(zip_fopen_index(archive, index, 0));
        if (!opened) return std::unexpected(from_zip(archive));
        const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
        const std::string_view name = raw ? raw : "";
        // A name ending in a separator is a folder, and an entry without a name cannot match.
        if (name.empty() || name.back() == '/' || name.back() == '\\') continue;
        if (!is_program_name(name) || is_unix_link(archive, index)) continue;
        return index;
    }
    return std::unexpected(UpdateError::damaged("the zip has no " + std::string(program_name)));
}

std::expected<std::vector<uint8_t>, UpdateError> read_program(zip_t* archive, zip_uint64_t index, uint64_t limit) {
    const UpdateError too_large = UpdateError::damaged("the program in the zip is too large");
    zip_stat_t stat;
    zip_stat_init(&stat);
    // The size stated in the zip allows an early refusal, but it may be absent or wrong, so the
    // loop below counts the real bytes as well.
    if (zip_stat_index(archive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) && stat.size > limit) {
        return std::unexpected(too_large);
    }
    Entry entry(zip_fopen_index(archive, index, 0));
    if (!entry) return std::unexpected(UpdateError::io(zip_strerror(archive)));
    std::vector<uint8_t> bytes;
    for (;;) {
        // Asking for one byte beyond the limit tells a full program from one too large. With a
        // limit of 10, the first request is for 11 bytes: if 11 arrive, the next room is 0 and the
        // program is refused; if 10 arrive, the next read returns 0 and they are accepted. Each
        // request is capped at 1 MiB.
        const uint64_t room = std::min<uint64_t>(limit + 1 - bytes.size(), 1u << 20);
        if (room == 0) return std::unexpected(too_large);
        const size_t old_size = bytes.size();
        bytes.resize(old_size + room);
        const zip_int64_t n = zip_fread(entry.get(), bytes.data() + old_size, room);
        if (n < 0) return std::unexpected(UpdateError::io(zip_file_strerror(entry.get())));
        // Cuts the buffer back to what was really read, so that its size stays the count used for
        // the next room.
        bytes.resize(old_size + static_cast<size_t>(n));
        if (n == 0) return bytes;
    }
}

std::expected<void, UpdateError> write_program(const fs::path& destination, std::span<const uint8_t> bytes) {
    const auto created = create_fresh_file(destination, 0755);
    if (!created) return std::unexpected(UpdateError::from_errno(created.error()));
    const int fd = *created;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so EIO stands in for it.
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            return std::unexpected(UpdateError::from_errno(err));
        }
        // A write may take only part of the data; the loop goes on with the rest.
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    const bool synced = ::fsync(fd) == 0;
    // Kept before close can change it; it has meaning only when the flush failed.
    const int err = errno;
    ::close(fd);
    if (!synced) return std::unexpected(UpdateError::from_errno(err));
    return {};
}

}  // namespace

std::expected<void, UpdateError> extract_program_from_zip(const fs::path& zip, const fs::path& destination,
                                                          uint64_t limit) {
    const int fd = ::open(zip.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(UpdateError::from_errno(errno));
    int code = 0;
    // On success the archive takes over the descriptor and closes it with itself. On failure it
    // still belongs to this function, which is why only that branch closes it.
    Archive archive(zip_fdopen(fd, 0, &code));
    if (!archive) {
        ::close(fd);
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return std::unexpected(UpdateError::damaged("the zip is unreadable: " + text));
    }
    auto index = find_program(archive.get());
    if (!index) return std::unexpected(index.error());
    auto bytes = read_program(archive.get(), *index, limit);
    if (!bytes) return std::unexpected(bytes.error());
    return write_program(destination, *bytes);
}

}  // namespace kwz::update
