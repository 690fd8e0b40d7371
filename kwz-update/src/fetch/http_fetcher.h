#pragma once
// The Fetcher over HTTPS (libcurl) with fixed settings: https only, also on redirects (at
// most 4), time limits per phase, the proxy from the environment, and root certificates
// built into the program instead of the system's store.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "kwz-update/src/fetch/fetcher.h"

namespace kwz::update {

struct ProxySettings {
    std::string proxy;     // empty: no proxy
    std::string no_proxy;  // hosts that bypass it, as NO_PROXY lists them
};

// The first of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy that is
// set, and NO_PROXY or no_proxy.
ProxySettings proxy_from_environment();

struct HttpAgentOptions {
    std::string user_agent;  // empty: no User-Agent header
    std::string roots;       // PEM certificates the server's chain must lead to
    ProxySettings proxy;
    std::chrono::milliseconds connect_time{15'000};
    std::chrono::milliseconds head_time{30'000};  // from the request to the response head
    std::chrono::milliseconds body_time{30'000};  // from the head to the end of a Whole body
    // A Steady body fails only when it stays below stall_rate bytes per second for stall_time.
    std::chrono::seconds stall_time{30};
    uint32_t stall_rate = 1024;
};

// The agent's settings as the program uses them: the given User-Agent, the built-in roots
// and the environment's proxy (read now, once).
HttpAgentOptions default_agent_options(std::string user_agent);

// "Sonderquay/" and the version, after the trimmed KWZ_UPDATE_UA_PREFIX when that is set.
std::string build_user_agent(std::string_view version);

std::shared_ptr<Fetcher> build_http_agent(std::string user_agent);
std::shared_ptr<Fetcher> build_http_agent(HttpAgentOptions options);

// The root certificates built into the program (Debian's ca-certificates bundle). Test
// programs let KWZ_TEST_CA name a PEM file to trust instead.
std::string builtin_roots();

}  // namespace kwz::update
