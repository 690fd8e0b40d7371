/*
 * Starts an item's loader and decode tasks on one fresh shared state, and polls a task list.
 */
#include "kwz-player/src/session/tasks.h"

namespace kwz::player {

SpawnedItem spawn_media_tasks(MediaItem item, FactoryHandle factory) {
    SpawnedItem spawned{{}, make_shared_cell<SessionShared>()};
    spawned.tasks.push(media_loader_task(std::move(item), spawned.shared));
    spawned.tasks.push(audio_decode_task(spawned.shared, factory));
    // Last use of the factory, so it is moved; the audio task got a copy.
    spawned.tasks.push(video_decode_task(spawned.shared, std::move(factory)));
    return spawned;
}

size_t poll_tasks(core::TaskList& tasks) {
    tasks.poll_all();
    return tasks.size();
}

}  // namespace kwz::player
