#pragma once
// What the services dialogs read of the host's desktop services, rebuilt once per frame,
// and the update and integration offers' state.
#include <cstdint>
#include <optional>
#include <string>

#include "kwz-host-desktop/src/services.h"

namespace kwz::app {

using host::services::DefaultPlayerNote;
using host::services::UpdateView;

struct ServicesSnapshot {
    std::string version;
    std::string offered_version;  // the version last offered: available or ready to restart
    std::optional<DefaultPlayerNote> note;
    UpdateView update;
    bool has_services = false;
    bool can_update = false;  // this installation offers update checks
    bool offers_allowed = false;
    uint8_t menu_status = host::services::menu_not_applicable;
    friend bool operator==(const ServicesSnapshot&, const ServicesSnapshot&) = default;
};

// The per-run flags of the offers; they only go from false to true, but for the pending check.
struct OfferFlags {
    bool auto_check_pending = false;
    bool auto_checked = false;
    bool menu_offer_considered = false;
    bool player_offer_considered = false;
};

// Seconds since 1970 by the system clock; 0 before 1970.
int64_t system_unix_seconds();

// "Sonderquay now opens 3 kinds of files": n, a space, then the singular word when n is 1.
std::string count_label(size_t n, std::string_view singular, std::string_view plural);
// "a", "a and b", "a, b and c".
std::string and_list(const std::vector<std::string>& names);

}  // namespace kwz::app
