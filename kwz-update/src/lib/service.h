#pragma once
// The update service: checks and installs run on a thread of their own and publish into one
// shared state, which the main thread copies once per frame.
#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "kwz-update/src/install/install.h"
#include "kwz-update/src/lib/check.h"

namespace kwz::update {

namespace phase {
struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
};
struct Checking {
    friend bool operator==(const Checking&, const Checking&) = default;
};
struct UpToDate {
    Version version;
    friend bool operator==(const UpToDate&, const UpToDate&) = default;
};
struct Available {
    UpdateOffer offer;
};
struct Downloading {
    uint64_t done = 0;
    uint64_t total = 0;
    friend bool operator==(const Downloading&, const Downloading&) = default;
};
struct Installing {
    friend bool operator==(const Installing&, const Installing&) = default;
};
struct Installed {
    Version version;
    std::string released;
    friend bool operator==(const Installed&, const Installed&) = default;
};
struct Failed {
    std::string text;
    friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace phase

using UpdatePhase = std::variant<phase::Idle, phase::Checking, phase::UpToDate, phase::Available,
                                 phase::Downloading, phase::Installing, phase::Installed, phase::Failed>;

struct UpdateState {
    std::optional<UpdateOffer> offer;
    std::optional<RestartPlan> installed;
    UpdatePhase phase = phase::Idle{};
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    bool busy = false;
};

// The release page the failure sentences point to.
inline constexpr std::string_view release_page = "updates.sonderquay.org/sonderquay/latest/";

std::string check_failure_text(const UpdateError& error);
std::string install_failure_text(const UpdateError& error);

// Called by a download with (done, total); publishes at most once per 64 KiB.
class ProgressPublisher {
public:
    explicit ProgressPublisher(std::shared_ptr<std::mutex> lock, std::shared_ptr<UpdateState> state)
        : lock_(std::move(lock)), state_(std::move(state)) {}
    void operator()(uint64_t done, uint64_t total);

private:
    std::shared_ptr<std::mutex> lock_;
    std::shared_ptr<UpdateState> state_;
    uint64_t last_ = 0;
};

// One per process. Every operation is for the main thread and returns at once.
class Updater {
public:
    // Removes what an earlier portable update left, then starts idle.
    explicit Updater(UpdaterConfig config);
    // Cancels a running install and waits a moment for it, so that its partial download goes
    // with it rather than outliving the process.
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    void start_check();
    void start_install();
    void cancel();
    UpdatePhase snapshot() const;
    // Puts a finished result back to the kept offer, or to idle; nothing while a thread runs.
    void refresh_snapshot();
    std::expected<void, UpdateError> start_installed_version() const;

    const UpdaterConfig& config() const { return *config_; }

private:
    std::shared_ptr<const UpdaterConfig> config_;
    std::shared_ptr<std::mutex> lock_ = std::make_shared<std::mutex>();
    std::shared_ptr<UpdateState> state_ = std::make_shared<UpdateState>();
};

}  // namespace kwz::update
