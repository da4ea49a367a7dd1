/*
 * Copies files piece by piece and renders recorded sound starts into a WAV file. Both functions
 * check their output up to the close and report a failure as std::runtime_error; neither removes a
 * partly written destination. The audio goes from records to a silent-length track, through the
 * mixer and the encoder, and the file is opened only when the whole WAV is in memory.
 */
#include <zyk/effect_player/internal/processing/media_files.hpp>

#include <zyk/audio_player/audio_mixer.hpp>
#include <zyk/audio_player/wav_encoder.hpp>
#include <zyk/effect_player/internal/context/effect_context.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/regular_file.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>
#include <stdexcept>
#include <system_error>

namespace zyk {

void copy_file(const std::string& source, const std::string& destination)
{
    // Read through the door: a regular file only, in pieces that a stop
    // request ends.
    std::optional<regular_file> from;
    try {
        from.emplace(std::filesystem::path(source));
    } catch (const regular_file_error&) {
        ZYK_THROW(std::runtime_error, "Cannot open the file to copy: \"" << source << "\"");
    }
    // Opening the destination empties it: a file copied onto itself, under
    // whatever name, is left as it is.
    std::error_code not_there;
    // The error_code form returns false for a destination that does not exist yet instead of
    // throwing, so a first copy goes on.
    if (std::filesystem::equivalent(std::filesystem::path(source), std::filesystem::path(destination), not_there)) {
        return;
    }
    std::ofstream to(std::filesystem::path(destination), std::ios::out | std::ios::trunc | std::ios::binary);
    if (!to.is_open()) {
        ZYK_THROW(std::runtime_error, "Cannot open the copy's destination: \"" << destination << "\"");
    }
    bool read_failed = false;
    std::vector<char> piece(regular_file::read_piece_bytes);
    try {
        while (const std::size_t n = from->read(piece.data(), piece.size())) {
            to.write(piece.data(), static_cast<std::streamsize>(n));
        }
    } catch (const regular_file_error&) {
        // Only noted here, so that the destination is closed before the error is raised.
        read_failed = true;
    }
    // Closing flushes the last buffered bytes, so the stream is tested after it: a disk that fills
    // up at the very end still counts as a failure.
    to.close();
    if (read_failed || !to) {
        ZYK_THROW(std::runtime_error, "Copying \"" << source << "\" to \"" << destination << "\" failed");
    }
}

void write_effect_audio(const std::vector<media_record>& records, const std::string& path, std::int64_t duration_ms)
{
    if (duration_ms == 0 && !records.empty()) {
        const auto& last = records.back();
        // An active last record with offset 4000, start 500 and end 1500 gives 4000 + 1000 = 5000
        // ms; with an end of 0 it gives 4000.
        double derived = static_cast<double>(last.offset);
        if (last.active && last.end != 0.0) {
            derived += last.end - last.start;
        }
        duration_ms = static_cast<std::int64_t>(derived);
    }

    audio_samples track = make_effect_sound_track(duration_ms);
    std::vector<media_event> sounds;
    sounds.reserve(records.size());
    for (const auto& record : records) {
        sounds.push_back({record.name, record.looped, record.start, record.end, record.offset});
    }
    audio_mixer().mix(track, std::move(sounds), 1.0F);
    const auto wav = encode_wav(track);

    // Every step is checked and a failure names its cause ("No space left
    // on device"): a short file is no sound track.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        ZYK_THROW(std::runtime_error,
            "Cannot open the effect sound file for writing: \"" << path << "\": " << std::strerror(errno));
    }
    int error = 0;
    if (std::fwrite(wav.data(), 1, wav.size(), file) != wav.size() || std::fflush(file) != 0) {
        error = errno != 0 ? errno : EIO;
    }
    // The file is closed after a failed write too, and the first error is the one reported.
    if (std::fclose(file) != 0 && error == 0) {
        error = errno != 0 ? errno : EIO;
    }
    if (error != 0) {
        ZYK_THROW(std::runtime_error, "Writing the effect sound file \"" << path << "\" failed: " << std::strerror(error));
    }
}

} // namespace zyk
