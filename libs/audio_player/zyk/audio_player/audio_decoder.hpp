#pragma once

#include <zyk/audio_player/audio_samples.hpp>
#include <zyk/utils/logging.hpp>
#include <zyk/utils/regular_file.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zyk {

// Decodes a sound file whole into 16-bit samples, choosing the reader by the
// name's extension: ".wav" (WAV) or ".ogg" (Ogg Vorbis); case matters. Made
// for one use and dropped after it.
class audio_decoder : public logged_object {
public:
    audio_decoder();

    // Reads the file through the resource manager's door and decodes it:
    // its header is read first and its samples asked of the thread's load
    // budget, then its bytes (load_budget::check_file), and only then is
    // its body read, piece by piece. No result
    // for another extension (logged). A file that cannot be decoded raises
    // zyk::resource_loading_error; a well-formed file without samples gives
    // an empty buffer.
    [[nodiscard]] std::optional<audio_samples> decode(const std::string& file_name);
    // As decode, on the file `open` opened for the name.
    [[nodiscard]] std::optional<audio_samples> decode(const std::string& file_name, const regular_file& file);
    // The sound file of the name through the door (its URL found, opened
    // beneath its effect's folder), not yet read: what decode reads.
    [[nodiscard]] static regular_file open(const std::string& file_name);
    // Whether the name's extension is one decode reads.
    [[nodiscard]] static bool decodes(const std::string& file_name);

    // As decode, on bytes already read; the name only chooses the reader
    // and names the file in messages.
    [[nodiscard]] std::optional<audio_samples> decode(const std::string& file_name,
                                                      std::span<const std::uint8_t> bytes);
};

} // namespace zyk
