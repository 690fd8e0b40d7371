/*
 * Fetches https pages, each on its own thread, and hands over each result once by id. start moves
 * a promise into the thread and keeps its future in running_; poll tests that future without
 * waiting, then joins the thread and removes the entry. running_ has no lock, so start, poll and
 * stop must not run at the same time.
 */
#include "kwz-host-desktop/src/fetches.h"

#include <chrono>
#include <thread>

#include "kwz-core/src/text.h"
#include "kwz-host-desktop/src/cli.h"
#include "kwz-update/src/fetch/http_fetcher.h"

namespace kwz::host {
namespace {

std::expected<std::string, std::string> fetch_page(update::Fetcher& client, const std::string& address,
                                                   const std::atomic<bool>& stopping) {
    if (!address.starts_with("https://")) return std::unexpected("only https links are fetched");
    auto body = update::http_get_capped(client, address, page_cap, &stopping);
    if (!body) return std::unexpected(update::update_error_text(body.error()));
    return core::utf8_lossy(std::span<const uint8_t>(*body));
}

}  // namespace

uint32_t PageFetcher::start(std::string address) {
    if (!client_) client_ = update::build_http_agent(update::build_user_agent(version_text));
    const uint32_t id = ++last_id_;
    if (const auto old = running_.find(id); old != running_.end()) {
        // An id can still be present only after last_id_ has wrapped around. The join is needed
        // because destroying a joinable thread terminates the program.
        old->second.thread.join();
        running_.erase(old);
    }
    std::promise<std::expected<std::string, std::string>> result;
    auto future = result.get_future();
    std::thread thread([client = client_, address = std::move(address), result = std::move(result),
                        &stopping = stopping_]() mutable { result.set_value(fetch_page(*client, address, stopping)); });
    running_.insert_or_assign(id, Running{std::move(future), std::move(thread)});
    return id;
}

void PageFetcher::stop() {
    // Set before the joins, so that the fetches are told to give up before anything waits for
    // them.
    stopping_ = true;
    for (auto& [id, fetch] : running_)
        if (fetch.thread.joinable()) fetch.thread.join();
}

std::optional<std::expected<std::string, std::string>> PageFetcher::poll(uint32_t id) {
    const auto it = running_.find(id);
    if (it == running_.end() || it->second.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return std::nullopt;
    // Moved out first, because erasing the entry destroys what it holds.
    auto future = std::move(it->second.result);
    if (it->second.thread.joinable()) it->second.thread.join();  // it has handed over its result
    running_.erase(it);
    try {
        return future.get();
    } catch (const std::future_error&) {
        // The thread ended without a result.
        return std::unexpected("the fetch stopped unexpectedly");
    }
}

}  // namespace kwz::host
