#pragma once
// The media controls on the session bus as an MPRIS 2 player. One thread of its own owns the
// connection: it answers calls and property reads from the last records the main thread
// posted, emits the change signals those records call for, and hands the user's requests
// over through two queues that the main thread drains. The main thread wakes it through an
// eventfd; a mutex guards everything the two threads share.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kwz-host-desktop/src/media_controls.h"
#include "kwz-host-desktop/src/storage.h"

struct sd_bus;
struct sd_bus_slot;

namespace kwz::host {

// What the bus shows of the open item; the cover as a file URI.
struct MprisMetadata {
    std::string title, artist, album, art_url;
    std::optional<int64_t> length;  // microseconds, only when known and above 0
};

class MprisBus {
public:
    // Connects to the session bus and takes "org.mpris.MediaPlayer2." + the controls name;
    // when another instance already owns that name, the ".instance" + process id form. The
    // error is a lower-case text.
    static std::expected<std::unique_ptr<MprisBus>, std::string> open(const std::string& controls_name);
    ~MprisBus();

    void post_metadata(MprisMetadata metadata);
    void post_status(const MediaStatus& status);
    std::vector<MediaRequest> take_requests();
    std::vector<WindowRequest> take_window_requests();
    const std::string& bus_name() const { return bus_name_; }

    // Called by the bus callbacks on the bus thread.
    struct Calls;

private:
    using Instant = std::chrono::steady_clock::time_point;
    MprisBus(sd_bus* bus, std::string bus_name, int wake_fd);
    void run();
    void emit_pending();
    void wake();
    int64_t position_now() const;  // with the mutex held

    sd_bus* bus_;
    std::string bus_name_;
    int wake_fd_;
    std::vector<sd_bus_slot*> slots_;

    // Shared with the bus thread, under mutex_.
    mutable std::mutex mutex_;
    MprisMetadata metadata_;
    std::string track_id_;
    uint64_t tracks_ = 0;
    MediaStatus status_;
    Instant status_at_;
    std::vector<const char*> changed_;  // player properties to announce
    bool seeked_ = false;
    bool stop_ = false;
    std::vector<MediaRequest> requests_;
    std::vector<WindowRequest> window_requests_;

    std::thread thread_;
};

// The controls the host registers: cover pictures become files in the data folder's "cache"
// folder on the main thread, everything else goes through the bus.
class HostMediaControls final : public MediaControls {
public:
    // Registers under the controls name (see MprisBus::open); the error is a lower-case text.
    // Covers are shown only while this instance may write the data folder.
    static std::expected<std::unique_ptr<HostMediaControls>, std::string> create(const std::string& controls_name,
                                                                                 Storage storage);

    void update_metadata(const MediaMetadata& metadata) override;
    void update_status(const MediaStatus& status) override { bus_->post_status(status); }
    std::vector<MediaRequest> take_requests() override { return bus_->take_requests(); }
    std::vector<WindowRequest> take_window_requests() override { return bus_->take_window_requests(); }

    const std::string& bus_name() const { return bus_->bus_name(); }

private:
    HostMediaControls(std::unique_ptr<MprisBus> bus, Storage storage, std::filesystem::path cache_dir)
        : bus_(std::move(bus)), storage_(std::move(storage)), cache_dir_(std::move(cache_dir)) {}
    // Writes the cover file and gives its URI, or none when it cannot be written.
    std::optional<std::string> store_cover(const demux::CoverArt& cover);

    std::unique_ptr<MprisBus> bus_;
    Storage storage_;
    std::filesystem::path cache_dir_;
    std::optional<std::filesystem::path> last_cover_;
};

}  // namespace kwz::host
