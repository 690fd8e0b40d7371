#pragma once
// The cooperative tasks of one item: the media loader, the audio and video decode tasks and
// the loads of external subtitle files. Each borrows the item's shared state only within a
// poll and yields after a bounded amount of work.
#include <cstdint>
#include <memory>
#include <string>

#include "kwz-core/src/task.h"
#include "kwz-demux/src/source.h"
#include "kwz-player/src/session/decoder_factory.h"
#include "kwz-player/src/session/media_input.h"
#include "kwz-player/src/session/shared.h"

namespace kwz::player {

using FactoryHandle = std::shared_ptr<const DecoderFactory>;

std::unique_ptr<core::Task> media_loader_task(MediaItem item, SharedItem shared);
std::unique_ptr<core::Task> audio_decode_task(SharedItem shared, FactoryHandle factory);
std::unique_ptr<core::Task> video_decode_task(SharedItem shared, FactoryHandle factory);
std::unique_ptr<core::Task> subtitle_load_task(std::unique_ptr<demux::ByteSource> file, std::string name,
                                               SharedItem shared, uint32_t track_id);

struct SpawnedItem {
    core::TaskList tasks;
    SharedItem shared;
};

// A fresh shared state with the item's loader and its two decode tasks.
SpawnedItem spawn_media_tasks(MediaItem item, FactoryHandle factory);

// Polls every task once and gives how many are still pending.
size_t poll_tasks(core::TaskList& tasks);

}  // namespace kwz::player
