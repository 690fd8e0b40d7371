#pragma once
// What a container reader is to the demuxer: the contents it lists at open, the three
// reading operations, and one opener per container kind. Each opener lives in its reader's
// own source file.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kwz-core/src/media.h"
#include "kwz-demux/src/error.h"
#include "kwz-demux/src/io.h"
#include "kwz-demux/src/tags.h"

namespace kwz::demux {

using core::Packet;
using core::StreamInfo;
using core::TimeBase;
using core::TrackKind;

struct Chapter {
    std::string title;
    int64_t start = 0;  // microseconds
    friend bool operator==(const Chapter&, const Chapter&) = default;
};

// What an opener lists; complete when the demuxer has opened and unchanged afterwards.
struct MediaInfo {
    std::vector<StreamInfo> tracks;   // in the container's track order
    std::optional<int64_t> duration;  // the whole file's, microseconds
    Tags tags;
    std::vector<Chapter> chapters;  // MP4 and Matroska only, sorted by start
};

class ContainerReader {
public:
    virtual ~ContainerReader() = default;

    // The next packet of any track in file order (MP4: in time order where its tracks lie far
    // apart); nullopt at the end of the stream.
    virtual Result<std::optional<Packet>> next_packet() = 0;
    // Repositions so that the following packets start at or before the target (microseconds)
    // and gives the landing time.
    virtual Result<int64_t> seek(int64_t target) = 0;
    // The packets of the listed tracks whose presentation times lie in [from, to], without
    // moving the reading position. Only Matroska answers; the others give an empty list.
    virtual Result<std::vector<Packet>> read_track_window(std::span<const uint32_t> track_ids, int64_t from,
                                                          int64_t to);

    const MediaInfo& info() const { return info_; }
    // Cuts the tag texts the opener read (Tags::bound_texts); the demuxer calls it once, after
    // the opener, so that no reader hands out a longer text.
    void bound_tag_texts() { info_.tags.bound_texts(); }

protected:
    MediaInfo info_;
};

using OpenResult = Result<std::unique_ptr<ContainerReader>>;

// One opener per reader. Each starts from offset 0 of the source; `quick` skips the
// whole-stream frame scan of raw MPEG audio and ADTS.
OpenResult open_mp4(ByteReader input);
OpenResult open_matroska(ByteReader input);
OpenResult open_mpeg_audio(ByteReader input, bool quick);
OpenResult open_adts(ByteReader input, bool quick);
OpenResult open_flac(ByteReader input);
OpenResult open_ogg(ByteReader input);
OpenResult open_wav(ByteReader input);

// The one audio track of the single-track readers (FLAC, WAV, MPEG audio, ADTS): track id 1,
// time base 1/1,000,000 (those readers give packet times in microseconds themselves).
StreamInfo audio_stream_info(std::string codec, uint32_t sample_rate, uint16_t channels,
                             std::vector<uint8_t> codec_private, std::optional<int64_t> duration);

}  // namespace kwz::demux
