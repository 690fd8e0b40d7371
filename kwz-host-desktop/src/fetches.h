#pragma once
// Web pages fetched for the application (the theme import), one thread per fetch, polled
// by id without waiting.
#include <atomic>
#include <cstdint>
#include <expected>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "kwz-update/src/fetch/fetcher.h"

namespace kwz::host {

// Pages larger than this are refused, not cut.
inline constexpr uint64_t page_cap = 2 * 1024 * 1024;

class PageFetcher {
public:
    // The client is the updater's HTTPS agent, made at the first fetch unless given.
    explicit PageFetcher(std::shared_ptr<update::Fetcher> client = nullptr) : client_(std::move(client)) {}
    PageFetcher(const PageFetcher&) = delete;
    PageFetcher& operator=(const PageFetcher&) = delete;
    ~PageFetcher() { stop(); }

    // Starts fetching an https address; the first fetch gets id 1.
    uint32_t start(std::string address);
    // None while the fetch runs (or for an id not running); then the page text or an error
    // text, once.
    std::optional<std::expected<std::string, std::string>> poll(uint32_t id);
    // Cancels every fetch and waits for their threads, which notice within a moment: quitting
    // never waits on the network. Fetches started later are cancelled at once.
    void stop();

private:
    struct Running {
        std::future<std::expected<std::string, std::string>> result;
        std::thread thread;
    };

    std::shared_ptr<update::Fetcher> client_;
    std::map<uint32_t, Running> running_;
    std::atomic<bool> stopping_{false};  // read by the fetch threads, which end before this
    uint32_t last_id_ = 0;
};

}  // namespace kwz::host
