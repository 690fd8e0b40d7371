// The folder's owner as the threads that write see it: the main thread and the thread that
// saves the queue ask it at the same moments, also while the lock file goes away.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <barrier>
#include <thread>

#include "kwz-host-desktop/src/folder_owner.h"
#include "kwz-host-desktop/src/storage.h"
#include "kwz-host-desktop/tests/test_support.h"

namespace kwz::host {
namespace {

namespace fs = std::filesystem;

// Whether another open of the file finds its lock held.
bool lock_held(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// Each round deletes the lock file (every fourth the whole folder), then both threads write
// at once. The owner takes the lock again exactly once per deletion, never sees its own new
// lock as another window's, and both writes land.
TEST(FolderOwner, TwoWritingThreadsTakeADeletedLockOnce) {
    test::TempDir dir;
    const fs::path data = dir / "data";
    auto lock = InstanceLock::take(data);
    ASSERT_TRUE(lock);
    const auto owner = std::make_shared<FolderOwner>(std::move(*lock), data);
    Storage storage(data);
    storage.set_owner(owner);

    constexpr uint32_t rounds = 300;
    std::barrier sync(2);
    std::thread saver([&, saver_storage = storage] {
        for (uint32_t round = 0; round < rounds; ++round) {
            sync.arrive_and_wait();
            (void)storage::write_key(saver_storage, "session/position", std::to_string(round));
            sync.arrive_and_wait();
        }
    });
    uint32_t round = 0;
    for (; round < rounds; ++round) {
        if (round % 4 == 3) fs::remove_all(data);
        else fs::remove(data / "instance.lock");
        sync.arrive_and_wait();
        (void)storage::write_key(storage, "settings/app", std::to_string(round));
        sync.arrive_and_wait();
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_TRUE(owner->may_write()) << owner->notice().value_or("");
        EXPECT_EQ(owner->moves(), round + 1);
        EXPECT_TRUE(lock_held(data / "instance.lock"));
        EXPECT_EQ(test::read_text(data / "session%2fposition.bin"), std::to_string(round));
        EXPECT_EQ(test::read_text(data / "settings%2fapp.bin"), std::to_string(round));
        if (::testing::Test::HasFailure()) break;
    }
    if (round < rounds) sync.arrive_and_drop();  // the saver goes on alone to its end
    saver.join();
    EXPECT_FALSE(owner->notice());
    EXPECT_EQ(storage.losses(), rounds);
}

}  // namespace
}  // namespace kwz::host
