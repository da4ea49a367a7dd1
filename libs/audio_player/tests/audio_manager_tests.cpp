/*
 * Exercises the OpenAL side of sound playing without audible output and checks it from two
 * directions. The fixture writes sounds of known length, the tests make managers and units from
 * them, and the results are read back both from OpenAL, through the units' source and buffer
 * names, and from the messages logged on the way. The OpenAL queries need a current context, so
 * they come while a switched-on manager lives. The device is shared by the whole process, which is
 * why tests about opening and closing count its uses down to zero.
 */
#include "audio_fixture.hpp"

#include <zyk/audio_player/audio_manager.hpp>
#include <zyk/audio_player/impl/open_al/audio_manager_impl.hpp>
#include <zyk/audio_player/impl/open_al/audio_unit_impl.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/internal/test_hooks.hpp>
#include <zyk/utils/load_budget.hpp>

#include <AL/al.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include <unistd.h>

using namespace zyk::audio_test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::SizeIs;
using zyk::severity_level;

namespace {

// OpenAL reads its settings on first use: the null back end plays silently
// in real time, and no configuration file of the machine takes part.
class null_back_end : public ::testing::Environment {
public:
    // Googletest calls this before the first test, so the variables are in place before any test
    // reaches OpenAL. The last argument of 1 replaces values inherited from the surrounding
    // environment.
    void SetUp() override
    {
        setenv("ALSOFT_DRIVERS", "null", 1);
        setenv("ALSOFT_CONF", "/dev/null", 1);
    }
};
// Registration happens while statics are initialised, ahead of the test run. Googletest takes
// ownership of the environment and deletes it, so nothing here may.
const auto* const g_back_end = ::testing::AddGlobalTestEnvironment(new null_back_end);

class audio_manager_test : public audio_fixture {
protected:
    // Googletest builds a new fixture for every test, so the files are written afresh each time.
    // Later checks rest on these lengths: mono.wav is 44100 frames at 22050 Hz, so 2 s; stereo.ogg
    // is 88200 frames at 44100 Hz, also 2 s; six.wav is 1 s.
    audio_manager_test()
    {
        write_sound(folder / "mono.wav", sound_format::wav_pcm16, 1, 22050, sine(440, 44100, 1, 22050, 0.5));
        write_sound(folder / "stereo.ogg", sound_format::ogg_vorbis, 2, 44100, sine(440, 88200, 2, 44100, 0.5));
        write_sound(folder / "six.wav", sound_format::wav_pcm16, 6, 8000, sine(440, 8000, 6, 8000, 0.5));
        write_wav16(folder / "empty.wav", 1, 8000, {});
    }

    // The vendor and device texts differ between machines, so each logged line is replaced by its
    // bare prefix. A line logged twice gives its prefix twice, and the result follows the order of
    // the list here, not that of the log.
    std::vector<std::string> device_lines() const
    {
        std::vector<std::string> out;
        for (const auto* prefix : {"AL_VENDOR: ", "AL_RENDERER: ", "ALC_DEVICE_SPECIFIER: "}) {
            out.insert(out.end(), messages("audio_manager_impl", severity_level::info, prefix).size(), prefix);
        }
        return out;
    }

    // A failed query leaves v at 0. That is none of the source states, so a state check then
    // fails, but it does equal AL_FALSE.
    static ALint source_int(const zyk::audio_unit_impl& unit, ALenum what)
    {
        ALint v = 0;
        alGetSourcei(static_cast<ALuint>(unit.source()), what, &v);
        return v;
    }
    static ALint buffer_int(const zyk::audio_unit_impl& unit, ALenum what)
    {
        ALint v = 0;
        alGetBufferi(static_cast<ALuint>(unit.buffer()), what, &v);
        return v;
    }
    static float gain(const zyk::audio_unit_impl& unit)
    {
        ALfloat v = 0;
        alGetSourcef(static_cast<ALuint>(unit.source()), AL_GAIN, &v);
        return v;
    }
    // The tests need source(), buffer() and held_bytes() of the implementation class, so ownership
    // moves from the interface pointer to one of that type. An end of 0 stands for the end of the
    // sound.
    static std::unique_ptr<zyk::audio_unit_impl> unit_of(zyk::audio_manager_impl& manager, const std::string& name,
                                                        std::int64_t start_ms = 0, std::int64_t end_ms = 0)
    {
        return std::unique_ptr<zyk::audio_unit_impl>(
            dynamic_cast<zyk::audio_unit_impl*>(manager.create_audio_unit(name, start_ms, end_ms).release()));
    }
};

TEST_F(audio_manager_test, manual_audio_opens_the_device_only_when_switched_on)
{
    // A manager made with no arguments opens no device and adds nothing to the use count, which is
    // 1, not 2, once the other manager is on.
    const zyk::audio_manager passed_on;
    EXPECT_EQ(zyk::audio_manager_impl::shared_device(), nullptr);
    auto manager = zyk::audio_manager_impl::create(true);
    EXPECT_EQ(zyk::audio_manager_impl::shared_device(), nullptr);
    EXPECT_EQ(manager->context(), nullptr);
    EXPECT_THAT(device_lines(), IsEmpty());

    manager->enable(true);
    EXPECT_NE(zyk::audio_manager_impl::shared_device(), nullptr);
    EXPECT_NE(manager->context(), nullptr);
    EXPECT_EQ(zyk::audio_manager_impl::device_use_count(), 1);
    EXPECT_THAT(device_lines(), ElementsAre("AL_VENDOR: ", "AL_RENDERER: ", "ALC_DEVICE_SPECIFIER: "));

    auto unit = unit_of(*manager, "mono.wav");
    ASSERT_TRUE(unit);
    EXPECT_TRUE(unit->get_status());
    unit->play(false);
    EXPECT_EQ(source_int(*unit, AL_SOURCE_STATE), AL_PLAYING);
    // The source belongs to the context that the next call replaces, so the unit goes while that
    // context still exists.
    unit.reset();

    // On again from on: the old context and use are given back first.
    manager->enable(true);
    // A use that was not given back would make this 2, and the device would then stay open after
    // the switch-off below.
    EXPECT_EQ(zyk::audio_manager_impl::device_use_count(), 1);
    manager->enable(false);
    EXPECT_EQ(manager->context(), nullptr);
    EXPECT_EQ(zyk::audio_manager_impl::shared_device(), nullptr);
    EXPECT_EQ(zyk::audio_manager_impl::device_use_count(), 0);
    EXPECT_THAT(messages("audio_manager_impl", severity_level::error), IsEmpty());
}

TEST_F(audio_manager_test, the_device_closes_when_the_last_manager_goes)
{
    auto first = zyk::audio_manager_impl::create(false);
    auto* const device = zyk::audio_manager_impl::shared_device();
    ASSERT_NE(device, nullptr);
    auto second = zyk::audio_manager_impl::create(false);
    EXPECT_EQ(zyk::audio_manager_impl::shared_device(), device);
    EXPECT_EQ(zyk::audio_manager_impl::device_use_count(), 2);
    // The device is shared but the contexts are not, so one manager can go without taking the
    // other's context along.
    EXPECT_NE(first->context(), second->context());

    first.reset();
    EXPECT_EQ(zyk::audio_manager_impl::shared_device(), device);
    EXPECT_EQ(zyk::audio_manager_impl::device_use_count(), 1);
    auto unit = unit_of(*second, "mono.wav");
    EXPECT_TRUE(unit->get_status());
    unit.reset();
    second.reset();
    EXPECT_EQ(zyk::audio_manager_impl::shared_device(), nullptr);
    EXPECT_EQ(zyk::audio_manager_impl::device_use_count(), 0);
}

// Sizes are frames times channels times 2 bytes. The stereo file gives 88200 * 4 = 352800 bytes;
// the six-channel one is brought down to a single channel, so its 8000 frames take 16000 bytes
// rather than 96000.
TEST_F(audio_manager_test, buffers_are_mono_or_stereo_at_the_file_rate)
{
    auto manager = zyk::audio_manager_impl::create(false);
    struct buffer_case {
        const char* name;
        ALint channels;
        ALint frequency;
        ALint bytes;
    };
    for (const auto& c : {buffer_case{"mono.wav", 1, 22050, 44100 * 2}, buffer_case{"stereo.ogg", 2, 44100, 88200 * 4},
             buffer_case{"six.wav", 1, 8000, 8000 * 2}}) {
        const auto unit = unit_of(*manager, c.name);
        EXPECT_TRUE(unit->get_status()) << c.name;
        EXPECT_EQ(buffer_int(*unit, AL_CHANNELS), c.channels) << c.name;
        EXPECT_EQ(buffer_int(*unit, AL_BITS), 16) << c.name;
        EXPECT_EQ(buffer_int(*unit, AL_FREQUENCY), c.frequency) << c.name;
        EXPECT_EQ(buffer_int(*unit, AL_SIZE), c.bytes) << c.name;
        EXPECT_EQ(source_int(*unit, AL_BUFFER), static_cast<ALint>(unit->buffer())) << c.name;
    }
    // A range in milliseconds keeps that part of the sound: 0.5 s to 1.5 s.
    const auto part = unit_of(*manager, "mono.wav", 500, 1500);
    // 1000 ms at 22050 Hz is 22050 frames of 2 bytes, 44100 bytes in all.
    EXPECT_EQ(buffer_int(*part, AL_SIZE), 22050 * 2);
    // With an end of 0 the cut runs from 1 s to the end at 2 s, so it has the same size as the
    // part above.
    const auto tail = unit_of(*manager, "mono.wav", 1000, 0);
    EXPECT_EQ(buffer_int(*tail, AL_SIZE), 22050 * 2);
    EXPECT_THAT(messages("audio_unit_impl", severity_level::error), IsEmpty());
}

TEST_F(audio_manager_test, play_pause_resume_and_stop_follow_the_source_state)
{
    auto manager = zyk::audio_manager_impl::create(false);
    const auto unit = unit_of(*manager, "mono.wav");
    // A new unit already has a gain of 0.7 before any volume is set.
    EXPECT_FLOAT_EQ(gain(*unit), 0.7f);
    unit->set_volume(0.25f);
    EXPECT_FLOAT_EQ(gain(*unit), 0.25f);

    // Neither pause nor resume may start or alter a source that has never played.
    unit->pause();
    EXPECT_EQ(source_int(*unit, AL_SOURCE_STATE), AL_INITIAL);
    unit->resume();
    EXPECT_EQ(source_int(*unit, AL_SOURCE_STATE), AL_INITIAL);
    // Looping keeps the 2 s sound from ending by itself, so the stopped state further down can
    // only come from stop().
    unit->play(true);
    EXPECT_EQ(source_int(*unit, AL_LOOPING), AL_TRUE);
    EXPECT_EQ(source_int(*unit, AL_SOURCE_STATE), AL_PLAYING);
    unit->resume();
    EXPECT_EQ(source_int(*unit, AL_SOURCE_STATE), AL_PLAYING);
    unit->pause();
    EXPECT_EQ(source_int(*unit, AL_SOURCE_STATE), AL_PAUSED);
    unit->pause();
    EXPECT_EQ(source_int(*unit, AL_SOURCE_STATE), AL_PAUSED);
    unit->resume();
    EXPECT_EQ(source_int(*unit, AL_SOURCE_STATE), AL_PLAYING);
    unit->stop();
    EXPECT_EQ(source_int(*unit, AL_SOURCE_STATE), AL_STOPPED);
    // A stopped sound is not a paused one: pause and resume leave it stopped, and it takes play()
    // to start it again.
    unit->pause();
    EXPECT_EQ(source_int(*unit, AL_SOURCE_STATE), AL_STOPPED);
    unit->resume();
    EXPECT_EQ(source_int(*unit, AL_SOURCE_STATE), AL_STOPPED);
    // The loop flag is set anew on each play, so the earlier looping does not carry over.
    unit->play(false);
    EXPECT_EQ(source_int(*unit, AL_LOOPING), AL_FALSE);
    EXPECT_EQ(source_int(*unit, AL_SOURCE_STATE), AL_PLAYING);
    EXPECT_THAT(messages("audio_unit_impl", severity_level::error), IsEmpty());
}

TEST_F(audio_manager_test, a_sound_without_samples_gives_a_unit_that_is_not_loaded)
{
    auto manager = zyk::audio_manager_impl::create(false);
    for (const std::string name : {"empty.wav", "sound.mp3"}) {
        const auto unit = unit_of(*manager, name);
        EXPECT_FALSE(unit->get_status()) << name;
        unit->play(false);
        unit->pause();
        unit->resume();
        unit->set_volume(0.5f);
        unit->stop();
    }
    // Cut to nothing.
    EXPECT_FALSE(unit_of(*manager, "mono.wav", 5000, 0)->get_status());
}

// A bad file is an error: no unit is made for it.
TEST_F(audio_manager_test, a_file_that_cannot_be_decoded_gives_no_unit)
{
    // Both files start with the right four-byte mark and end two bytes later, so the extension
    // picks a reader and the reader then fails.
    write_bytes(folder / "bad.wav", {'R', 'I', 'F', 'F', 0, 0});
    write_bytes(folder / "bad.ogg", {'O', 'g', 'g', 'S', 0, 0});
    zyk::audio_manager manager(false);
    // The OpenAL names alive, among the first ones.
    const auto alive = [] {
        // Any number may be passed to alIsSource and alIsBuffer, so trying the names 1 to 256
        // lists the live ones without relying on the manager's own books.
        std::vector<ALuint> sources;
        std::vector<ALuint> buffers;
        for (ALuint name = 1; name <= 256; ++name) {
            if (alIsSource(name) == AL_TRUE) {
                sources.push_back(name);
            }
            if (alIsBuffer(name) == AL_TRUE) {
                buffers.push_back(name);
            }
        }
        return std::pair{sources, buffers};
    };
    // This unit keeps a source and a buffer alive throughout. Without it both scans could be empty
    // and compare equal while showing nothing.
    const auto probe = manager.create_audio_unit("mono.wav");
    const auto before = alive();
    ASSERT_FALSE(before.first.empty());
    EXPECT_THROW((void)manager.create_audio_unit("bad.wav"), zyk::resource_loading_error);
    EXPECT_THROW((void)manager.create_audio_unit("bad.ogg"), zyk::resource_loading_error);
    // Nothing is left behind by the failed decodes.
    EXPECT_EQ(alive(), before);
}

// The first three errors come from making the unit (filling the buffer, attaching it, setting the
// gain) and the fourth from play(). Later calls may add more, so only a minimum is asked for,
// which also guards the indexing.
TEST_F(audio_manager_test, without_a_context_unit_calls_fail_and_are_logged)
{
    zyk::audio_manager manager(true);
    auto unit = manager.create_audio_unit("mono.wav");
    unit.play(false);
    unit.pause();
    unit.set_volume(0.1f);
    unit.stop();
    const auto errors = messages("audio_unit_impl", severity_level::error);
    // The line number is matched as digits only, so moving code in that file does no harm. The
    // call texts below are matched in full, so renaming a variable in one of those calls means
    // changing the pattern too.
    const std::string here = R"(\. Here: libs/audio_player/zyk/audio_player/impl/open_al/audio_unit_impl:[0-9]+)";
    ASSERT_THAT(errors, SizeIs(::testing::Ge(4U)));
    EXPECT_THAT(errors[0], MatchesRegex(R"(alBufferData\(made->name, format, samples\.buffer\.data\(\), )"
                                        R"(ALsizei\(samples\.buffer\.size\(\) \* 2\), samples\.sample_rate\) )"
                                        R"(failed: .+)" + here));
    EXPECT_THAT(errors[1], MatchesRegex(R"(alSourcei\(m_source, AL_BUFFER, ALint\(m_buffer->name\)\) failed: .+)" + here));
    EXPECT_THAT(errors[2], MatchesRegex(R"(alSourcef\(m_source, AL_GAIN, default_volume\) failed: .+)" + here));
    EXPECT_THAT(errors[3], MatchesRegex(R"(alSourcei\(m_source, AL_LOOPING, loop\) failed: .+)" + here));
    // The loaded flag reports what the file gave, whatever OpenAL did.
    EXPECT_TRUE(unit.get_status());

    // Switched on, units made from then on play.
    manager.enable(true);
    auto later = manager.create_audio_unit("mono.wav");
    // Drops the errors logged so far, so the last check covers just the three calls that follow.
    logs.clear();
    later.play(false);
    later.pause();
    later.resume();
    EXPECT_THAT(messages("audio_unit_impl", severity_level::error), IsEmpty());
}

// The reads of a file's pieces while the object lives.
class counted_reads {
public:
    // The hook and the counter are shared by the whole process, so only one such object may live
    // at a time: a second would zero the first one's count, and whichever went first would remove
    // the hook for both.
    counted_reads()
    {
        s_reads = 0;
        zyk::set_read_piece_hook([](const std::filesystem::path&) { ++s_reads; });
    }
    ~counted_reads() { zyk::set_read_piece_hook(nullptr); }
    counted_reads(const counted_reads&) = delete;
    counted_reads& operator=(const counted_reads&) = delete;

    // Reading also sets the count back to zero, so each call gives the reads since the one before.
    [[nodiscard]] static int reads() { return s_reads.exchange(0); }

private:
    static inline std::atomic<int> s_reads{0};
};

// The sounds of one effect (one load account) made of one file, under any
// name, cut the same way, share one buffer: the file is read and decoded
// once, its samples count once among what the effect's assets hold (with
// another unit once the first goes) and its bytes once among the files
// read. A cut of its own, or a unit made without an account, reads it.
TEST_F(audio_manager_test, the_units_of_one_file_under_several_names_share_one_buffer_read_once)
{
    // A hard link is a second name for the same file that no resolving of paths leads back to
    // mono.wav, so comparing paths, even resolved ones, would not find the two to be one.
    ASSERT_EQ(::link((folder / "mono.wav").c_str(), (folder / "hard.wav").c_str()), 0);
    std::filesystem::create_symlink("mono.wav", folder / "link.wav");
    auto manager = zyk::audio_manager_impl::create(false);
    const counted_reads counted;
    const auto account = std::make_shared<zyk::load_account>(nullptr, "the bound", std::size_t{1} << 30);
    // Ties the account to this thread while it lives, so it must stand before the first unit is
    // made.
    const zyk::load_budget budget(account);

    auto first = unit_of(*manager, "mono.wav");
    ASSERT_TRUE(first && first->get_status());
    EXPECT_GT(counted.reads(), 0);
    const std::size_t bytes = first->held_bytes();
    EXPECT_EQ(bytes, std::size_t{44100} * 2);
    const std::size_t file_bytes = account->files_read();
    // The file holds the same 88200 bytes of 16-bit samples plus its WAV header, hence more than
    // the unit holds.
    EXPECT_GT(file_bytes, bytes);

    std::vector<std::unique_ptr<zyk::audio_unit_impl>> same;
    for (const char* name : {"mono.wav", "./mono.wav", "hard.wav", "link.wav"}) {
        same.push_back(unit_of(*manager, name));
        ASSERT_TRUE(same.back() && same.back()->get_status()) << name;
        EXPECT_EQ(counted.reads(), 0) << name << " was read again";
        EXPECT_EQ(same.back()->buffer(), first->buffer()) << name;
        // The buffer is shared but each unit has a source of its own, so they can play at the same
        // time.
        EXPECT_NE(same.back()->source(), first->source()) << name;
        EXPECT_EQ(same.back()->held_bytes(), 0U) << name << " counted the samples again";
    }
    EXPECT_EQ(account->files_read(), file_bytes);
    EXPECT_EQ(first->held_bytes(), bytes);
    first->play(false);
    same.back()->play(false);
    EXPECT_EQ(source_int(*same.back(), AL_SOURCE_STATE), AL_PLAYING);

    // The first unit goes: the buffer plays on, counted with another unit.
    const auto shared = static_cast<ALuint>(first->buffer());
    first.reset();
    EXPECT_EQ(alIsBuffer(shared), AL_TRUE);
    // Which of the four takes over the count is left open; only the sum is fixed, so the samples
    // are counted neither twice nor not at all.
    std::size_t held = 0;
    for (const auto& unit : same) {
        held += unit->held_bytes();
    }
    EXPECT_EQ(held, bytes);
    EXPECT_EQ(buffer_int(*same.back(), AL_SIZE), static_cast<ALint>(bytes));
    same.clear();
    EXPECT_EQ(alIsBuffer(shared), AL_FALSE) << "the last unit deletes it";

    // Once none holds it, and cut another way: read again, counted so.
    auto again = unit_of(*manager, "hard.wav");
    EXPECT_GT(counted.reads(), 0);
    EXPECT_EQ(account->files_read(), 2 * file_bytes);
    // The cut is part of what must match, so this does not share with the whole sound still held
    // above. 100 ms at 22050 Hz is 2205 frames, 4410 bytes, yet the account is charged for the
    // whole file again.
    auto cut = unit_of(*manager, "mono.wav", 100, 200);
    EXPECT_GT(counted.reads(), 0);
    EXPECT_NE(cut->buffer(), again->buffer());
    EXPECT_EQ(cut->held_bytes(), std::size_t{2205} * 2);
    EXPECT_EQ(account->files_read(), 3 * file_bytes);
}

} // namespace

