#include "kwz-host-desktop/src/services.h"

#include <cstdlib>

#include "kwz-core/src/text.h"

namespace kwz::host::services {

std::string manifest_address(const std::optional<std::string>& option) {
    if (option) return *option;
    const char* variable = std::getenv("KWZ_UPDATE_MANIFEST_URL");
    if (variable && *variable && core::utf8_lossy(std::string_view(variable)) == variable) return variable;
    return std::string(built_in_manifest);
}

}  // namespace kwz::host::services
