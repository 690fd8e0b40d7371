#pragma once
// The sentences the user sees for media errors and stream notes, and the names of codecs
// and time spans in the interface. Pure functions: every input gives a sentence.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kwz-core/src/error.h"
#include "kwz-demux/src/error.h"

namespace kwz::app {

// A demuxer or reader error as the decode error of the same kind.
core::DecodeError as_decode_error(const demux::DemuxError& error);

// One plain sentence for an error of a decoder, a demuxer, a session or the host.
std::string user_message_for_error(const core::DecodeError& error);

namespace messages {

// "Couldn't open <name>. " (or "Couldn't open that. " without a name) and the sentence.
std::string couldnt_open(std::string_view name, const core::DecodeError& error);

// The status line for a playing item's note "video disabled (<codec>): <reason>".
std::string no_picture_message(std::string_view note);
// The line for the notes "audio disabled (<codec>): <reason>" of a playing item's sound tracks,
// every one of them refused, naming each.
std::string no_sound_message(std::span<const std::string> notes);
// The error of an item without a picture whose every sound track was refused: `notes` are the
// refusals before the last, `error` the last, of a track in `codec`. Each track is named as in
// the no-sound line; a lone refusal gives the error's own sentence.
std::string no_sound_error(std::span<const std::string> notes, std::string_view codec, const core::DecodeError& error);
// The same note while another sound track, labelled `playing`, plays in place of the refused one.
std::string other_sound_message(std::string_view note, std::string_view playing);

// The codec's common name ("H.264", "HEVC (H.265)", "MPEG-2") for any id a demuxer hands out,
// or "an unknown codec".
std::string codec_name(std::string_view id);

// A lower-case text without a final full stop (a note of the host) as a status line.
std::string status_sentence(std::string_view text);

// "45 s" below a minute, else whole minutes ("1 min").
std::string duration_label(uint16_t seconds);

}  // namespace messages
}  // namespace kwz::app
