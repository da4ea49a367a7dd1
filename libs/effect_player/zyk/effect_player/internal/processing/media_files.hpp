#pragma once

// The files that video processing leaves beside the processed video: a copy
// of a file, and the effect's sounds mixed into one WAV file.

#include <cstdint>
#include <string>
#include <vector>

namespace zyk {

struct media_record;

// Copies the file byte for byte, replacing the destination. A destination
// that is the source itself (another name or link of it) stays as it is.
void copy_file(const std::string& source, const std::string& destination);

// Mixes the recorded sound starts into a stereo WAV file of `duration_ms`;
// a duration of 0 is taken from the last record (its offset, plus its
// length when it was cut short).
void write_effect_audio(const std::vector<media_record>& records, const std::string& path, std::int64_t duration_ms);

} // namespace zyk
