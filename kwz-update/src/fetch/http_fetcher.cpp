#include "kwz-update/src/fetch/http_fetcher.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

#include "kwz-core/src/fatal.h"
#include "kwz-core/src/text.h"

namespace kwz::update {
namespace {

using Clock = std::chrono::steady_clock;

// A long, because curl_easy_setopt is variadic and reads its numeric options as long.
constexpr long max_redirects = 4;
constexpr size_t max_buffered = 256 * 1024;  // body bytes held before the transfer pauses
// The longest wait for the socket in one round, so that the cancel flag and the time limits are
// looked at again soon even when the server is silent.
constexpr int poll_ms = 100;

// Rounds up to whole seconds, so a short limit never reads as "0 s": 1500 ms gives (1500 + 999) /
// 1000 = 2, and 30000 ms stays 30.
std::string seconds_text(std::chrono::milliseconds time) {
    return std::to_string((time.count() + 999) / 1000) + " s";
}

// One HTTPS exchange, driven on the caller's thread: fetch runs it to the response head,
// then the body is pulled through read.
class HttpTransfer final : public ByteStream {
public:
    HttpTransfer(std::shared_ptr<const HttpAgentOptions> options, std::string address, FetchLimits limits)
        : options_(std::move(options)), address_(std::move(address)), limits_(limits) {}

    // The order is libcurl's: the easy handle leaves the multi handle before either is freed. Both
    // may still be null when set_up failed or never ran.
    ~HttpTransfer() override {
        if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
        if (easy_) curl_easy_cleanup(easy_);
        if (multi_) curl_multi_cleanup(multi_);
    }

    // `self` owns this very object. On success it moves into the response; on an error return it
    // destroys the transfer, so the error is copied out first. Moving the pointer leaves the
    // object where it is, which matters because libcurl holds its address from set_up on.
    std::expected<FetchResponse, UpdateError> start(std::unique_ptr<HttpTransfer> self) {
        if (auto error = set_up()) return std::unexpected(*error);
        while (!head_done_ && !finished_) pump();
        // A failure after the head belongs to the body: read reports it in its turn.
        if (!head_done_) {
            if (error_) return std::unexpected(*error_);
            // The transfer ended without an error and without a head being noticed, so status and
            // length are taken from libcurl now.
            take_head();
        }
        if (status_ >= 400 && status_ <= 599) return std::unexpected(UpdateError::http_status(status_));
        FetchResponse response;
        response.length = length_;
        response.body = std::move(self);
        return response;
    }

    // Pumps until unread bytes exist or the transfer has ended. Bytes that arrived before a
    // failure are handed out first; the error follows once the buffer is empty.
    std::expected<size_t, UpdateError> read(std::span<uint8_t> buffer) override {
        while (taken_ == body_.size()) {
            body_.clear();
            taken_ = 0;
            if (finished_) {
                // Past the cap the transfer was stopped on purpose: what arrived shows it.
                if (error_ && !over_cap_) return std::unexpected(*error_);
                return 0;
            }
            if (paused_) {
                // Cleared before the call, because libcurl may deliver the held-back data from
                // inside curl_easy_pause and on_body may pause again. The loop then looks at the
                // buffer before it pumps.
                paused_ = false;
                curl_easy_pause(easy_, CURLPAUSE_CONT);
                continue;
            }
            pump();
        }
        const size_t n = std::min(buffer.size(), body_.size() - taken_);
        std::copy_n(body_.data() + taken_, n, buffer.data());
        taken_ += n;
        return n;
    }

private:
    std::shared_ptr<const HttpAgentOptions> options_;  // the agent's, kept while the body is read
    std::string address_;
    FetchLimits limits_;
    CURLM* multi_ = nullptr;
    CURL* easy_ = nullptr;
    // libcurl writes here during the transfer, so the buffer has to live as long as the easy
    // handle.
    char error_buffer_[CURL_ERROR_SIZE] = {};
    bool head_done_ = false;
    bool finished_ = false;
    bool paused_ = false;
    bool over_cap_ = false;
    bool location_ = false;  // the current head names a redirect target
    long status_ = 0;
    std::optional<uint64_t> length_;
    std::optional<UpdateError> error_;
    // Set once and not reset on a redirect, so head_time covers the whole chain of redirects.
    std::optional<Clock::time_point> request_sent_;
    Clock::time_point head_at_;
    std::vector<uint8_t> body_;  // arrived, not yet read from taken_ on
    size_t taken_ = 0;
    // Counts the body bytes of the whole transfer; body_ cannot serve for that, as read clears it.
    uint64_t received_ = 0;

    // The client's description may quote what the server sent (a redirect's address).
    UpdateError cannot_reach(std::string_view cause) const {
        return UpdateError::io("cannot reach " + address_ + ": " + core::printable_excerpt(cause, 200));
    }

    // Sets every option before the handle joins the multi handle; the transfer itself starts with
    // the first pump. Gives the error, or nothing on success.
    std::optional<UpdateError> set_up() {
        multi_ = curl_multi_init();
        easy_ = curl_easy_init();
        if (!multi_ || !easy_) return cannot_reach("the HTTPS client could not start");
        // With CURL_BLOB_COPY libcurl keeps its own copy of the certificates, so this local may go
        // out of scope. The cast is needed only because the field is not const.
        curl_blob roots{const_cast<char*>(options_->roots.data()), options_->roots.size(), CURL_BLOB_COPY};
        curl_easy_setopt(easy_, CURLOPT_URL, address_.c_str());
        curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, max_redirects);
        // Keeps libcurl from using signals for its timeouts, which would not work with several
        // threads fetching at once.
        curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        // A cancelled transfer is dropped without waiting for a name lookup to end.
        curl_easy_setopt(easy_, CURLOPT_QUICK_EXIT, 1L);
        curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_->connect_time.count()));
        if (!options_->user_agent.empty()) curl_easy_setopt(easy_, CURLOPT_USERAGENT, options_->user_agent.c_str());
        // Only the built-in roots: the system's store is switched off explicitly.
        curl_easy_setopt(easy_, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(easy_, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(easy_, CURLOPT_CAINFO_BLOB, &roots);
        curl_easy_setopt(easy_, CURLOPT_PROXY_CAINFO, nullptr);
        curl_easy_setopt(easy_, CURLOPT_PROXY_CAPATH, nullptr);
        curl_easy_setopt(easy_, CURLOPT_PROXY_CAINFO_BLOB, &roots);
        curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
        // 2 demands that the certificate names the host being contacted, on top of the chain check
        // above.
        curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
        // Set even when empty, so that libcurl never picks a proxy of its own.
        curl_easy_setopt(easy_, CURLOPT_PROXY, options_->proxy.proxy.c_str());
        curl_easy_setopt(easy_, CURLOPT_NOPROXY, options_->proxy.no_proxy.c_str());
        if (limits_.pace == BodyPace::Steady) {
            // Makes libcurl itself fail a slow download: with the default options, below 1024
            // bytes per second for 30 seconds. A Whole body is limited by late instead.
            curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options_->stall_rate));
            curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_->stall_time.count()));
        }
        curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_);
        curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &HttpTransfer::on_header);
        curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &HttpTransfer::on_body);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
        if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return cannot_reach("the HTTPS client could not start");
        return std::nullopt;
    }

    // The head of the final answer: not an interim 1xx, not a redirect being followed.
    void take_head() {
        head_done_ = true;
        head_at_ = Clock::now();
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status_);
        // libcurl reports -1 when the size is unknown; length_ then stays empty rather than
        // becoming a huge unsigned number.
        curl_off_t length = -1;
        curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length >= 0) length_ = static_cast<uint64_t>(length);
    }

    // libcurl calls this for each header line, which is not null-terminated. Returning anything
    // but `size` would abort the transfer.
    static size_t on_header(char* data, size_t, size_t size, void* user) {
        auto* self = static_cast<HttpTransfer*>(user);
        const std::string_view line(data, size);
        // A status line opens a new head, so a Location seen in the previous one no longer counts.
        if (line.starts_with("HTTP/")) self->location_ = false;
        if (core::ascii_lower(line.substr(0, 9)) == "location:") self->location_ = true;
        if (line != "\r\n" && line != "\n") return size;
        long status = 0;
        curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &status);
        // Decided at the blank line that ends a head. A 302 with Location is passed over, since
        // libcurl follows it; a 304 without one is the final answer.
        const bool interim = status / 100 == 1 || (status / 100 == 3 && self->location_);
        if (!interim) self->take_head();
        return size;
    }

    // Stores a chunk of the body, or refuses it while max_buffered bytes are unread. The test
    // comes before the insert, so the buffer may exceed the limit by one chunk.
    static size_t on_body(char* data, size_t, size_t size, void* user) {
        auto* self = static_cast<HttpTransfer*>(user);
        if (!self->head_done_) self->take_head();
        if (self->body_.size() - self->taken_ >= max_buffered) {
            self->paused_ = true;
            // libcurl keeps the refused chunk and delivers it again after the pause, so it must
            // not be stored or counted here.
            return CURL_WRITEFUNC_PAUSE;
        }
        self->body_.insert(self->body_.end(), data, data + size);
        self->received_ += size;
        // Counted as the bytes arrive: one past the cap is enough to tell, so stop there.
        if (self->received_ > self->limits_.cap) {
            // The bytes past the cap are already in body_, so the caller can see the excess.
            // Returning 0 makes libcurl end with a write error, which read hides because of this
            // flag.
            self->over_cap_ = true;
            return 0;
        }
        return size;
    }

    // Called from pump, not from a callback, where libcurl does not allow handles to be removed.
    // Callers test finished_ before they pump again.
    void finish(std::optional<UpdateError> error) {
        finished_ = true;
        error_ = std::move(error);
        curl_multi_remove_handle(multi_, easy_);
    }

    // The phase limits that libcurl does not keep itself.
    std::optional<std::string> late(Clock::time_point now) {
        if (!head_done_) {
            curl_off_t pretransfer = 0;
            curl_easy_getinfo(easy_, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
            // A pretransfer time above 0 means that the connection is ready and the request is
            // about to go out. Until then the connect timeout applies, not head_time.
            if (pretransfer > 0 && !request_sent_) request_sent_ = now;
            if (request_sent_ && now - *request_sent_ > options_->head_time) {
                return "no answer within " + seconds_text(options_->head_time);
            }
        } else if (limits_.pace == BodyPace::Whole && now - head_at_ > options_->body_time) {
            // Measured from the head and not from the last read, so time the caller spends between
            // reads counts too.
            return "the answer took longer than " + seconds_text(options_->body_time);
        }
        return std::nullopt;
    }

    // One round of the transfer: waits a little for the socket, then moves what it can.
    void pump() {
        if (limits_.cancel && limits_.cancel->load()) return finish(UpdateError::cancelled());
        int running = 0;
        if (curl_multi_perform(multi_, &running) != CURLM_OK) return finish(cannot_reach("the HTTPS client failed"));
        int queued = 0;
        if (CURLMsg* message = curl_multi_info_read(multi_, &queued); message && message->msg == CURLMSG_DONE) {
            // Copied out before finish runs, because removing the handle invalidates the message.
            const CURLcode code = message->data.result;
            if (code == CURLE_OK) return finish(std::nullopt);
            return finish(cannot_reach(*error_buffer_ ? error_buffer_ : curl_easy_strerror(code)));
        }
        if (auto cause = late(Clock::now())) return finish(cannot_reach(*cause));
        // Skipped after on_body has paused: the buffer is full, and read can hand out bytes
        // without waiting for the socket.
        if (!paused_) curl_multi_poll(multi_, nullptr, 0, poll_ms, nullptr);
    }
};

class HttpFetcher final : public Fetcher {
public:
    explicit HttpFetcher(HttpAgentOptions options)
        : options_(std::make_shared<const HttpAgentOptions>(std::move(options))) {}

    std::expected<FetchResponse, UpdateError> fetch(std::string_view address, const FetchLimits& limits) override {
        if (address.starts_with("file://")) {
            std::string_view path = address.substr(7);
            // "file:///C:/..." names a drive path.
            if (path.size() >= 3 && path[0] == '/' && path[2] == ':') path.remove_prefix(1);
            return open_local_file(std::filesystem::path(path));
        }
        if (address.find("://") == std::string_view::npos) return open_local_file(std::filesystem::path(address));
        if (!address.starts_with("https://")) return std::unexpected(UpdateError::not_https(std::string(address)));
        auto transfer = std::make_unique<HttpTransfer>(options_, std::string(address), limits);
        HttpTransfer& running = *transfer;
        return running.start(std::move(transfer));
    }

private:
    std::shared_ptr<const HttpAgentOptions> options_;
};

// A variable that is set but empty ends the search: an empty ALL_PROXY hides HTTPS_PROXY and means
// no proxy.
const char* first_env(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (const char* value = std::getenv(name)) return value;
    }
    return nullptr;
}

}  // namespace

ProxySettings proxy_from_environment() {
    ProxySettings settings;
    if (const char* proxy = first_env({"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                                       "http_proxy"})) {
        settings.proxy = proxy;
    }
    if (const char* hosts = first_env({"NO_PROXY", "no_proxy"})) settings.no_proxy = hosts;
    return settings;
}

HttpAgentOptions default_agent_options(std::string user_agent) {
    HttpAgentOptions options;
    options.user_agent = std::move(user_agent);
    options.roots = builtin_roots();
    options.proxy = proxy_from_environment();
    return options;
}

std::string build_user_agent(std::string_view version) {
    std::string agent = "Sonderquay/" + std::string(version);
    const char* prefix = std::getenv("KWZ_UPDATE_UA_PREFIX");
    // A prefix that the lossy UTF-8 conversion would change is ignored as a whole, not repaired.
    if (!prefix || core::utf8_lossy(std::string_view(prefix)) != prefix) return agent;
    const std::string_view trimmed = core::trim_unicode(prefix);
    if (trimmed.empty()) return agent;
    return std::string(trimmed) + " " + agent;
}

std::shared_ptr<Fetcher> build_http_agent(std::string user_agent) {
    return build_http_agent(default_agent_options(std::move(user_agent)));
}

// The other overload ends here too, so libcurl's global setup runs once per process and before any
// transfer, even when several threads build agents.
std::shared_ptr<Fetcher> build_http_agent(HttpAgentOptions options) {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) core::fatal("cannot start libcurl");
    });
    return std::make_shared<HttpFetcher>(std::move(options));
}

}  // namespace kwz::update
