// Play-list files picked in the import dialog: each is read whole in the background into
// the picked-file inbox, which the library step makes into playlists.
#include "kwz-app/src/lib.h"
#include "kwz-app/src/messages.h"

namespace kwz::app {
namespace {

// Built by return, not by assigning an error over a value, and the read taken by reference
// rather than moved into a copy: either trips a false uninitialised-use warning in optimised
// builds.
std::expected<std::vector<uint8_t>, core::DecodeError> picked_bytes(demux::Result<std::vector<uint8_t>>&& read) {
    if (!read) return std::unexpected(as_decode_error(read.error()));
    return std::move(*read);
}

class PickedFileTask final : public core::Task {
public:
    PickedFileTask(host::FileSource file, std::string folder, std::shared_ptr<std::vector<PickedFile>> inbox)
        : file_(std::move(file)), folder_(std::move(folder)), inbox_(std::move(inbox)) {}

    core::Poll poll() override {
        if (!inbox_) return core::Poll::Ready;
        std::string name = file_->name();
        auto read = host::source::read_whole_file(std::move(*file_), picked_list_limit);
        file_.reset();
        inbox_->push_back(PickedFile{std::move(name), std::move(folder_), picked_bytes(std::move(read))});
        inbox_.reset();
        return core::Poll::Ready;
    }

private:
    std::optional<host::FileSource> file_;
    std::string folder_;
    std::shared_ptr<std::vector<PickedFile>> inbox_;
};

}  // namespace

std::unique_ptr<core::Task> read_picked_file_task(host::FileSource file, std::string folder,
                                                  std::shared_ptr<std::vector<PickedFile>> inbox) {
    return std::make_unique<PickedFileTask>(std::move(file), std::move(folder), std::move(inbox));
}

void App::import_picked_list(const std::filesystem::path& path, int64_t now) {
    if (library::playlist_kind_from_name(path.filename().string()) == library::ListKind::None) return;
    auto opened = open_file(path.string());
    if (!opened) {
        ui.set_status(messages::couldnt_open(path.filename().string(), core::DecodeError::host(opened.error())), now);
        return;
    }
    background_tasks.push(read_picked_file_task(std::move(*opened), path.parent_path().string(), picked_file_inbox));
}

}  // namespace kwz::app
