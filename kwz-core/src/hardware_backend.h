#pragma once
// A hardware video decoding service of the platform (Media Foundation on Windows). It is
// shared by reference count and serves only streams the software decoders refuse.
#include <memory>
#include <optional>
#include <string>

#include "kwz-core/src/media.h"
#include "kwz-core/src/video_decoder.h"

namespace kwz::core {

class HardwareBackend {
public:
    virtual ~HardwareBackend() = default;
    // The display name, such as "Media Foundation".
    virtual std::string name() const = 0;
    // Nothing when the backend will try the stream, else the reason it will not.
    virtual std::optional<std::string> probe(const StreamInfo& stream) const = 0;
    virtual VideoDecoderResult open(const StreamInfo& stream) const = 0;
};

}  // namespace kwz::core
