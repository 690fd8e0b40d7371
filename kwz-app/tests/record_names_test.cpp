// What a failed save calls each record, and the sentences that say what failed and what is saved
// again.
#include <gtest/gtest.h>

#include "kwz-app/src/library_saves.h"
#include "kwz-app/src/record_names.h"

namespace kwz::app {
namespace {

// Sibling keys under one prefix can have different names: library/history and library/queue have
// their own, while the index, art and favorites are all "the library". In turn, session/position
// shares "the queue" with library/queue.
TEST(RecordNames, EachKeyIsCalledWhatItHolds) {
    const std::pair<const char*, const char*> cases[] = {
        {"library/index", "the library"},           {"library/art/000000000000001f", "the library"},
        {"library/favorites", "the library"},       {"library/history", "the history"},
        {"library/queue", "the queue"},             {"session/position", "the queue"},
        {"desktop/roots", "the library folders"},   {"desktop/window", "the window size"},
        {"settings/setup", "the settings"},         {"settings/theme", "the settings"},
    };
    for (const auto& [key, name] : cases) EXPECT_EQ(record_name(key), name) << key;
}

TEST(RecordNames, SentencesGroupTheRecordsByWhy) {
    EXPECT_EQ(unsaved_records_text({{"the settings", "Is a directory"}}), "the settings (Is a directory)");
    // Four failures give two groups, in the order their reasons first appear. The repeated library
    // pair is said once, and the settings and the window size share one reason, given after both
    // names.
    EXPECT_EQ(unsaved_records_text({{"the library", "No space left on device"},
                                    {"the settings", "Is a directory"},
                                    {"the library", "No space left on device"},
                                    {"the window size", "Is a directory"}}),
              "the library (No space left on device) and the settings and the window size (Is a directory)");
    // The verb follows the wording, not just the count: one name takes "is" or, like "the
    // settings", "are", and two names take "are".
    EXPECT_EQ(saved_again_text({"the window size"}), "The window size is saved again");
    EXPECT_EQ(saved_again_text({"the settings"}), "The settings are saved again");
    EXPECT_EQ(saved_again_text({"the library", "the history"}), "The library and the history are saved again");
}

}  // namespace
}  // namespace kwz::app
