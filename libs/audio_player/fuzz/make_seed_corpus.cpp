// Writes the decoder fuzzer's seed corpus: short sounds in the WAV codings
// and the Ogg Vorbis layouts the decoder meets.
// Usage: zyk_audio_make_seed_corpus <folder>

#include "sound_files.hpp"

#include <filesystem>
#include <iostream>

using namespace zyk::audio_test;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <folder>\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    write_sound(folder / "mono16.wav", sound_format::wav_pcm16, 1, 8000, sine(440, 64, 1, 8000, 0.5));
    write_sound(folder / "stereo_u8.wav", sound_format::wav_pcm_u8, 2, 11025, sine(440, 64, 2, 11025, 0.5));
    write_sound(folder / "float.wav", sound_format::wav_float, 2, 48000, sine(440, 64, 2, 48000, 0.5));
    write_sound(folder / "six.wav", sound_format::wav_pcm16, 6, 16000, sine(440, 16, 6, 16000, 0.5));
    write_sound(folder / "mono.ogg", sound_format::ogg_vorbis, 1, 8000, sine(440, 256, 1, 8000, 0.5));
    write_sound(folder / "stereo.ogg", sound_format::ogg_vorbis, 2, 22050, sine(440, 256, 2, 22050, 0.5));
    return 0;
}
