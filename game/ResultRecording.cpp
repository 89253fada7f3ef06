/*
 * Tests a score against the saved table and enters it there, loading the file in each call.
 * EntersTable inserts into a local copy only, with an empty name, as placing depends on the score
 * alone.
 */
#include "game/ResultRecording.h"

#include "game/ScoreInsertion.h"
#include "scores/HighscoreFile.h"

namespace vornask {

bool EntersTable(std::int32_t score) {
    scores::HighscoreTable trial = scores::LoadHighscoreFileOrDefault(scores::kHighscoreFileName);
    return InsertHighscore(trial, score, {}).has_value();
}

Recording RecordResult(std::int32_t score, std::string_view name) {
    scores::HighscoreTable table = scores::LoadHighscoreFileOrDefault(scores::kHighscoreFileName);
    Recording recording;
    recording.place = InsertHighscore(table, score, name);
    if (!recording.place)
        return recording;
    recording.saved = scores::SaveHighscoreFile(scores::kHighscoreFileName, table);
    // The file lacks the new entry, so its index would mark another row.
    if (!recording.saved)
        recording.place.reset();
    return recording;
}

} // namespace vornask
