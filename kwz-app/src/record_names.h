#pragma once
// What the user calls each record of the data folder, so that a save that fails names what
// failed: the library, the history, its folders, the queue, the settings, the window size.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kwz::app {

// "the library" for the library's files and pictures, "the history", "the library folders",
// "the queue" (its playing position too), "the settings" (the audio settings, the first-run
// record and the theme too), "the window size"; a resume position is named by
// resume_positions_text.
std::string_view record_name(std::string_view key);
// Where a record's name stands in a sentence naming several: the library first.
size_t record_rank(std::string_view name);

// What could not be saved, each with why: "the settings and the window size (Is a
// directory)", several reasons joined as a list.
using UnsavedRecord = std::pair<std::string, std::string>;  // name, why
std::string unsaved_records_text(const std::vector<UnsavedRecord>& records);

}  // namespace kwz::app
