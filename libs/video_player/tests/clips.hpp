#pragma once

// Video clips written by the ffmpeg command-line tool into one temporary
// folder per test process; each is made once, on first use.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace zyk::video_testing {

// Removed with everything in it when the process ends.
inline const std::filesystem::path& clip_folder()
{
    struct folder {
        std::filesystem::path path;
        folder()
        {
            std::string pattern = (std::filesystem::temp_directory_path() / "zyk_video_XXXXXX").string();
            if (!::mkdtemp(pattern.data())) {
                throw std::runtime_error("cannot make the clip folder");
            }
            path = pattern;
        }
        ~folder()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const folder made;
    return made.path;
}

// Writes a file of the clip folder; its path.
inline std::string write_file(const std::string& name, const std::string& bytes)
{
    const auto path = clip_folder() / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path.string();
}

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `arguments` go between "ffmpeg -y -v error" and the output file; "{dir}"
// stands for the clip folder (to read a clip made earlier).
inline std::string clip(const std::string& name, std::string arguments)
{
    static std::map<std::string, std::string> made;
    if (auto it = made.find(name); it != made.end()) {
        return it->second;
    }
    const std::string dir = clip_folder().string();
    for (auto at = arguments.find("{dir}"); at != std::string::npos; at = arguments.find("{dir}")) {
        arguments.replace(at, 5, dir);
    }
    const std::string path = (clip_folder() / name).string();
    const std::string command = "ffmpeg -nostdin -y -v error " + arguments + " '" + path + "'";
    if (std::system(command.c_str()) != 0 || !std::filesystem::exists(path)) {
        throw std::runtime_error("ffmpeg failed: " + command);
    }
    return made[name] = path;
}

// 320 x 180, 30 pictures a second, 1 second of the moving test pattern.
inline std::string pattern_clip()
{
    return clip("pattern.mp4", "-f lavfi -i testsrc=size=320x180:rate=30 -t 1 -c:v mpeg4");
}

// 10 pictures a second of the same pattern.
inline std::string slow_clip()
{
    return clip("slow.mp4", "-f lavfi -i testsrc=size=320x180:rate=10 -t 1 -c:v mpeg4");
}

// A solid red clip, 64 x 64.
inline std::string red_clip()
{
    return clip("red.mp4", "-f lavfi -i color=c=red:size=64x64:rate=30 -t 0.5 -c:v mpeg4 -q:v 2");
}

// The pattern clip with its stream's "rotate" metadata (Matroska keeps it as
// a tag) or, in MP4, a display matrix made from it.
inline std::string rotated_clip(const std::string& name, const std::string& rotate)
{
    pattern_clip();
    // The MP4 writer reads the key in lower case only.
    const bool mp4 = name.ends_with(".mp4");
    return clip(name, "-i {dir}/pattern.mp4 -c copy -metadata:s:v " + std::string(mp4 ? "rotate=" : "ROTATE=") + rotate);
}

} // namespace zyk::video_testing
