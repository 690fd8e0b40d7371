// The updater's threads and the state they publish into.
#include "kwz-update/src/lib/service.h"

#include <chrono>
#include <string_view>
#include <thread>

namespace kwz::update {
namespace {

using Guard = std::lock_guard<std::mutex>;

// Runs update checks and installs on detached threads and publishes their outcome as a phase that
// the interface can copy. The start methods claim the busy flag under the lock, so one thread at
// most works at a time; that thread does its slow work unlocked, then stores the result and clears
// busy in one locked step. Threads hold shared ownership of the config, mutex and state, so these
// stay alive if the Updater goes first. A check leaves an offer, an install consumes a copy of it,
// and a restart uses the plan the install left.
UpdateError no_installed_update() { return UpdateError::io("there is no installed update to start"); }

void check_thread_main(std::shared_ptr<const UpdaterConfig> config, std::shared_ptr<std::mutex> lock,
                       std::shared_ptr<UpdateState> state) {
    auto outcome = check_for_update(*config);
    Guard guard(*lock);
    state->busy = false;
    if (!outcome) {
        // The earlier offer stays in place, so refresh_snapshot can bring it back after a failed
        // check.
        state->phase = phase::Failed{check_failure_text(outcome.error())};
    } else if (auto* up = std::get_if<UpToDate>(&*outcome)) {
        state->offer.reset();
        state->phase = phase::UpToDate{up->version};
    } else {
        const auto& offer = std::get<UpdateOffer>(*outcome);
        state->offer = offer;
        state->phase = phase::Available{offer};
    }
}

void install_thread_main(InstallOffer offer, std::shared_ptr<std::atomic<bool>> cancel,
                         std::shared_ptr<const UpdaterConfig> config, std::shared_ptr<std::mutex> lock,
                         std::shared_ptr<UpdateState> state) {
    ProgressPublisher publish(lock, state);
    // The lock must not be held here: publish takes the same non-recursive mutex for its reports.
    // It is captured by reference so that its last reported count carries over between calls.
    auto plan = download_and_install(*config, offer.entry, *cancel,
                                     [&publish](uint64_t done, uint64_t total) { publish(done, total); });
    Guard guard(*lock);
    state->busy = false;
    if (plan) {
        state->installed = std::move(*plan);
        state->phase = phase::Installed{offer.version, offer.released};
    } else if (plan.error().kind == UpdateError::Kind::Cancelled) {
        // A cancelled install is no failure: the same offer is shown again, ready for another
        // start_install.
        state->phase = phase::Available{UpdateOffer(std::move(offer))};
    } else {
        state->phase = phase::Failed{install_failure_text(plan.error())};
    }
}

}  // namespace

std::string check_failure_text(const UpdateError& error) {
    const bool network = error.kind == UpdateError::Kind::Io || error.kind == UpdateError::Kind::HttpStatus;
    const std::string hint = network ? "Check your internet connection and try again."
                                     : "Try again later; if it keeps happening, download Sonderquay from " +
                                           std::string(release_page) + ".";
    return "Couldn't check for updates: " + update_error_text(error) + ". " + hint;
}

std::string install_failure_text(const UpdateError& error) {
    // A damaged download or a bad signature already says nothing was changed; said once here.
    std::string sentence = update_error_text(error);
    // Must match the ending that update_error_text writes, character for character, or the
    // sentence says it twice.
    constexpr std::string_view unchanged = "; nothing was changed";
    if (sentence.ends_with(unchanged)) sentence.resize(sentence.size() - unchanged.size());
    return "The update wasn't installed: " + sentence +
           ". Nothing was changed; you can try again, or download the new version from " +
           std::string(release_page) + ".";
}

void ProgressPublisher::operator()(uint64_t done, uint64_t total) {
    // The first and last reports pass regardless of the step. With last_ at 65536, a report of
    // 100000 is dropped and 131072 goes through. Testing done < last_ first keeps the unsigned
    // subtraction from wrapping.
    if (done != 0 && done != total && (done < last_ || done - last_ < 65536)) return;
    last_ = done;
    Guard guard(*lock_);
    // Once the phase is Installing, a late report can't turn it back to Downloading.
    if (!std::holds_alternative<phase::Downloading>(state_->phase)) return;
    if (total > 0 && done >= total) {
        state_->phase = phase::Installing{};
    } else {
        state_->phase = phase::Downloading{done, total};
    }
}

Updater::Updater(UpdaterConfig config) : config_(std::make_shared<const UpdaterConfig>(std::move(config))) {
    clean_update_leftovers(config_->install_kind);
}

Updater::~Updater() {
    {
        Guard guard(*lock_);
        const bool installing = std::holds_alternative<phase::Downloading>(state_->phase) ||
                                std::holds_alternative<phase::Installing>(state_->phase);
        // A running check is not waited for; it ends on its own with its shares of the state.
        if (!state_->busy || !installing) return;
        state_->cancel->store(true);
    }
    // Waits about 5 seconds at most (500 times 10 ms). The lock is free during each sleep, as the
    // install thread needs it to clear busy.
    for (int i = 0; i < 500; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Guard guard(*lock_);
        if (!state_->busy) return;
    }
}

void Updater::start_check() {
    {
        Guard guard(*lock_);
        if (state_->busy) return;
        // Set before the thread starts: set afterwards, it could overwrite the false of a thread
        // that had already finished and block later starts.
        state_->busy = true;
        state_->phase = phase::Checking{};
    }
    std::thread(check_thread_main, config_, lock_, state_).detach();
}

void Updater::start_install() {
    std::shared_ptr<std::atomic<bool>> cancel;
    InstallOffer offer;
    {
        Guard guard(*lock_);
        const auto* install = state_->offer ? std::get_if<InstallOffer>(&*state_->offer) : nullptr;
        if (!install || state_->busy) return;
        offer = *install;
        state_->busy = true;
        // Each install gets a new flag, because cancel() also marks the current one when nothing
        // is running, and that must not stop the next install.
        state_->cancel = cancel = std::make_shared<std::atomic<bool>>(false);
        // Needed before the thread starts, since ProgressPublisher drops reports in any other
        // phase.
        state_->phase = phase::Downloading{0, offer.entry.size};
    }
    std::thread(install_thread_main, std::move(offer), std::move(cancel), config_, lock_, state_).detach();
}

void Updater::cancel() {
    Guard guard(*lock_);
    // Only a request: the phase changes when the download returns Cancelled. The lock guards the
    // pointer, which start_install replaces.
    state_->cancel->store(true);
}

UpdatePhase Updater::snapshot() const {
    Guard guard(*lock_);
    return state_->phase;
}

void Updater::refresh_snapshot() {
    Guard guard(*lock_);
    if (state_->busy) return;
    if (state_->offer) {
        state_->phase = phase::Available{*state_->offer};
    } else {
        state_->phase = phase::Idle{};
    }
}

std::expected<void, UpdateError> Updater::start_installed_version() const {
    std::optional<RestartPlan> plan;
    {
        Guard guard(*lock_);
        // Copied so that the restart runs without the lock; the stored plan stays for another try.
        plan = state_->installed;
    }
    if (!plan) return std::unexpected(no_installed_update());
    return apply_update_and_restart(*plan, config_->restart_args);
}

}  // namespace kwz::update
