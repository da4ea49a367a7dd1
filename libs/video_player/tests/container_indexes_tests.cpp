// What the Matroska, AVI and FLV demuxers would build for a file's index,
// told from its claims (small files here, each claim where the demuxer takes
// it); every reader of videos refuses a container of any kind whose index
// would pass a video's share of the memory bound, naming the file, while
// real clips in each container open; and FFmpeg's messages about a file,
// folded and bounded, through the one logger.

#include "clips.hpp"
#include "file_bytes.hpp"

#include <zyk/testing/sized_media.hpp>

#include <zyk/utils/log_configurator.hpp>
#include <zyk/utils/memory_bounds.hpp>
#include <zyk/video_player/internal/container_indexes.hpp>
#include <zyk/video_player/ffmpeg_messages.hpp>
#include <zyk/video_player/internal/video_decoding.hpp>
#include <zyk/video_player/media_file.hpp>
#include <zyk/video_player/picture_reader.hpp>
#include <zyk/video_player/video_texture_impl.hpp>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace clips = zyk::video_testing;
using zyk::media::index_claim;
using zyk::media::read_bytes;

std::string little32(std::uint32_t value)
{
    return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
        static_cast<char>(value >> 24)};
}

std::string big32(std::uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
        static_cast<char>(value)};
}

index_claim walk_claim(index_claim (*walk)(const read_bytes&, std::uint64_t), const std::string& file)
{
    return walk(clips::reader_of(file), file.size());
}

constexpr std::uint64_t grown_entry = 2 * sizeof(AVIndexEntry);

TEST(container_indexes, claims_are_counted_where_the_demuxers_take_them)
{
    using zyk::media::claim_of_avi_index;
    using zyk::media::claim_of_cues;
    using zyk::media::claim_of_keyframes;
    namespace made = zyk::testing;
    // An FLV script tag holding both arrays of a thousand.
    const std::string both = [] {
        std::string flv = made::flv_claiming_keyframes(1000);
        const std::string times = std::string("\0\x05times\x0a", 8);
        const auto at = flv.find(times);
        return flv.insert(at, std::string("\0\x0d" "filepositions\x0a", 16) + big32(1000));
    }();
    // An OpenDML index of indexes whose one grown_entry points at a standard
    // index of twenty million entries, at the file's end.
    const std::string odml = [] {
        const std::string avih = "avih" + little32(56) + std::string(56, '\0');
        const auto indx = [](std::uint32_t offset) {
            return "indx" + little32(24 + 16) + std::string("\x04\0\0\0", 4) + little32(1) + "00dc" + std::string(12, '\0')
                + little32(offset) + little32(0) + little32(32) + little32(0);
        };
        const std::string strl = "LIST" + little32(4 + 8 + 40) + "strl" + indx(0);
        const std::string hdrl = "LIST" + little32(static_cast<std::uint32_t>(4 + avih.size() + strl.size())) + "hdrl";
        const std::string movi = "LIST" + little32(4) + "movi";
        const auto at = static_cast<std::uint32_t>(12 + hdrl.size() + avih.size() + strl.size() + movi.size());
        const std::string pointed = "ix00" + little32(24) + std::string("\x02\0\0\x01", 4) + little32(20'000'000)
            + "00dc" + std::string(12, '\0');
        const std::string body = "AVI " + hdrl + avih + "LIST" + little32(4 + 8 + 40) + "strl" + indx(at) + movi + pointed;
        return "RIFF" + little32(static_cast<std::uint32_t>(body.size())) + body;
    }();
    // A Matroska cue list that the seek head points at, past a cluster of
    // no size.
    const std::string sought = [] {
        const std::string header = std::string("\x1a\x45\xdf\xa3\x8b\x42\x82\x88matroska", 16);
        const std::string cues = std::string("\x1c\x53\xbb\x6b\x01\x00\x00\x00\x10\x00\x00\x00", 12);
        // Seek: its ID (the cue list's), its position from the segment's
        // start (after the seek head of 22 bytes and the cluster's 5).
        const std::string seek = std::string("\x4d\xbb\x8e\x53\xab\x84\x1c\x53\xbb\x6b\x53\xac\x84\x00\x00\x00\x1b", 17);
        const std::string head = std::string("\x11\x4d\x9b\x74\x91", 5) + seek;
        return header + std::string("\x18\x53\x80\x67\x01\xff\xff\xff\xff\xff\xff\xff", 12) + head.substr(0, 22)
            + std::string("\x1f\x43\xb6\x75\xff", 5) + cues;
    }();
    struct row {
        std::string name;
        index_claim (*walk)(const read_bytes&, std::uint64_t);
        std::string file;
        std::uint64_t entries;
        std::uint64_t bytes; // 0: only whether they pass the bound
        bool refused;
    };
    const std::vector<row> rows = {
        {"an FLV keyframe table of 2^28 - 1 entries", claim_of_keyframes, made::flv_claiming_keyframes(0x0FFFFFFF),
            0x0FFFFFFF, 0x0FFFFFFFULL * 8, true},
        {"an FLV keyframe table of 2^28 entries, which the demuxer does not take", claim_of_keyframes,
            made::flv_claiming_keyframes(0x10000000), 0, 0, false},
        {"an FLV's keyframes, both arrays", claim_of_keyframes, both, 1000, 2000 * 8 + 1000 * grown_entry, false},
        {"no FLV at all", claim_of_keyframes, std::string(100, 'F'), 0, 0, false},
        {"a Matroska cue list of 190 MB", claim_of_cues, made::matroska_claiming_cues(190'000'000), 190'000'000, 0,
            true},
        {"a Matroska cue list of a kilobyte", claim_of_cues, made::matroska_claiming_cues(1000), 1000, 9000, false},
        {"a Matroska cue list a seek head points at", claim_of_cues, sought, 0x10000000, 0, true},
        {"an AVI idx1 of twenty million entries", claim_of_avi_index, made::avi_claiming_index(20'000'000), 20'000'000,
            20'000'000 * grown_entry, true},
        {"an AVI idx1 of a thousand entries", claim_of_avi_index, made::avi_claiming_index(1000), 1000, 1000 * grown_entry,
            false},
        {"an AVI's OpenDML index of indexes", claim_of_avi_index, odml, 20'000'000, 0, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto claim = walk_claim(r.walk, r.file);
        EXPECT_EQ(claim.entries, r.entries);
        if (r.bytes != 0) {
            EXPECT_EQ(claim.bytes, r.bytes);
        }
        EXPECT_EQ(claim.bytes > zyk::memory_bounds::video_index_bytes, r.refused) << claim.bytes << " bytes";
    }
}

// Each container's crafted file (a few hundred bytes, whatever its name
// says) is refused by the texture, the sound probe and the picture reader
// before the demuxer builds its index, naming the file; a clip in each
// container with its real index opens.
TEST(container_indexes, every_reader_refuses_an_index_past_the_bound_in_any_container)
{
    namespace made = zyk::testing;
    const std::string mp4 = clips::read_file(clips::red_clip());
    struct row {
        std::string name;
        std::string bytes;
        std::string claim;
    };
    const std::vector<row> rows = {
        {"keyframes.mp4", made::flv_claiming_keyframes(0x0FFFFFFF), "its keyframe table claims 268435455 entries"},
        {"cues.mkv", made::matroska_claiming_cues(190'000'000), "its cue lists take 190000000 bytes"},
        {"idx1.avi", made::avi_claiming_index(20'000'000), "its index claims 20000000 entries"},
        {"sidx.mp4", made::mp4_claiming_references(mp4, 190),
            "its sample tables claim 15 samples and its segment indexes 12451650 references"},
        {"trun_in_moov.mp4", made::mp4_claiming_run(mp4, 80'000'000, true), "its sample tables claim 80000015 samples"},
        {"traf.mp4", made::mp4_claiming_run(mp4, 80'000'000, false), "its sample tables claim 80000015 samples"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = clips::write_file(r.name, r.bytes);
        const std::string refusal = "cannot read " + path + ": " + r.claim + ", which its demuxer would take ";
        zyk::video_texture_impl texture(path);
        EXPECT_FALSE(texture.state_flag());
        EXPECT_THAT(texture.open_failure(), testing::HasSubstr(refusal));
        EXPECT_THAT(texture.open_failure(), testing::HasSubstr("MB for, past the 128 MB a video's index may take"));
        EXPECT_FALSE(zyk::media::video_file_has_sound(path));
        EXPECT_THAT([&] { zyk::media::picture_reader reader(path); },
            testing::ThrowsMessage<zyk::media::unreadable_video>(testing::HasSubstr(refusal)));
    }
    for (const auto& [name, codec] : {std::pair{"indexed.flv", "flv1"}, {"indexed.mkv", "mpeg4"}, {"indexed.avi", "mpeg4"}}) {
        SCOPED_TRACE(name);
        const std::string clip = clips::clip(name, std::string("-f lavfi -i testsrc=size=64x48:rate=10 -t 2 -c:v ") + codec);
        zyk::video_texture_impl texture(clip);
        EXPECT_TRUE(texture.state_flag()) << texture.open_failure();
        zyk::media::picture_reader reader(clip);
    }
}

// FFmpeg's messages reach the "ffmpeg" logger at the matching severity,
// named by the file they are about: a line that repeats is folded, and a
// file gives at most `lines_per_file` lines and one that says the rest are
// left out, from its demuxer and its decoder alike (an AVI of 30,000 index
// entries that point at no picture: one message each).
TEST(ffmpeg_messages, repeats_are_folded_and_each_file_gives_a_bounded_number_of_lines)
{
    struct record {
        zyk::severity_level level;
        std::string message;
    };
    std::mutex guard;
    std::vector<record> records;
    zyk::log_configurator config;
    config.set_log_record_callback(
        [&](zyk::severity_level level, const std::string& channel, const std::string& message) {
            if (channel == "ffmpeg") {
                const std::lock_guard<std::mutex> held(guard);
                records.push_back({level, message});
            }
        },
        zyk::severity_level::debug);
    using budget = zyk::media::message_budget;
    {
        budget file("a.mp4");
        AVFormatContext* format = avformat_alloc_context();
        ASSERT_NE(format, nullptr);
        file.attach(format);
        for (int i = 0; i < 1000; ++i) {
            av_log(format, AV_LOG_ERROR, "the same\n");
        }
        av_log(format, AV_LOG_WARNING, "in ");
        av_log(format, AV_LOG_WARNING, "pieces\n");
        av_log(format, AV_LOG_VERBOSE, "below the level\n");
        for (int i = 0; i < 300; ++i) {
            av_log(format, AV_LOG_INFO, "line %d\n", i);
        }
        avformat_free_context(format);
    }
    {
        const std::lock_guard<std::mutex> held(guard);
        ASSERT_EQ(records.size(), budget::lines_per_file + 1);
        EXPECT_EQ(records[0].message, "a.mp4: the same");
        EXPECT_EQ(records[0].level, zyk::severity_level::error);
        EXPECT_EQ(records[1].message, "a.mp4: the lines above repeated 999 times");
        EXPECT_EQ(records[2].message, "a.mp4: in pieces");
        EXPECT_EQ(records[2].level, zyk::severity_level::warning);
        EXPECT_EQ(records[3].message, "a.mp4: line 0");
        EXPECT_EQ(records[3].level, zyk::severity_level::info);
        EXPECT_EQ(records.back().message, "a.mp4: further messages of FFmpeg are left out");
        records.clear();
    }

    const std::string avi = clips::write_file("junk_entries.avi", [] {
        const std::string picture = clips::read_file(clips::clip("one.avi",
            "-f lavfi -i testsrc=size=64x48:rate=10 -t 0.1 -c:v mjpeg"));
        const auto at = picture.find("idx1");
        std::string entries;
        for (int i = 0; i < 30'000; ++i) {
            entries += "00dc" + little32(0x10) + little32(4 + 8 * (i % 2)) + little32(16);
        }
        std::string out = picture.substr(0, at) + "idx1" + little32(static_cast<std::uint32_t>(entries.size())) + entries;
        return out.replace(4, 4, little32(static_cast<std::uint32_t>(out.size() - 8)));
    }());
    {
        zyk::media::picture_reader reader(avi);
        EXPECT_EQ(reader.next([](std::uint32_t, std::uint32_t) { return zyk::media::picture_reader::rows{}; }),
            zyk::media::picture_reader::outcome::end);
    }
    {
        // A decoder given packets_without_picture packets in a row with no
        // picture out is given no more: the readers end the video there.
        using zyk::media::video_decoding;
        video_decoding video(std::make_unique<zyk::media::input>(avi));
        ASSERT_FALSE(video.open({}).has_value());
        const std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
        auto fate = video_decoding::packet_fate::sent;
        unsigned fed = 0;
        for (; fed <= video_decoding::packets_without_picture && fate == video_decoding::packet_fate::sent; ++fed) {
            ASSERT_EQ(av_new_packet(packet.get(), 16), 0);
            std::memset(packet->data, 0x55, 16);
            packet->stream_index = video.stream_index();
            fate = video.feed(packet.get());
        }
        EXPECT_EQ(fate, video_decoding::packet_fate::undecodable);
        EXPECT_EQ(fed, video_decoding::packets_without_picture + 1);
    }
    const std::lock_guard<std::mutex> held(guard);
    const auto about = std::count_if(records.begin(), records.end(),
        [&](const record& r) { return r.message.starts_with(avi + ": "); });
    EXPECT_GT(about, 0);
    EXPECT_LE(static_cast<std::size_t>(about), budget::lines_per_file + 1);
    EXPECT_LE(records.size(), budget::lines_per_file + 1);
    // The decoder's two messages about each packet, folded.
    const std::string folded = avi + ": the lines above repeated ";
    const auto fold = std::find_if(records.rbegin(), records.rend(), [&](const record& r) { return r.message.starts_with(folded); });
    ASSERT_NE(fold, records.rend());
    EXPECT_GE(std::stoul(fold->message.substr(folded.size())), 10'000U);
}

} // namespace
