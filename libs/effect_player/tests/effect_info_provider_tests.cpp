/*
 * Checks the questions that can be asked of an effect folder without loading the effect: which
 * sounds and videos it holds, whether its scripts mention touch handlers, and whether a
 * configuration asks for background separation. Each test writes small folders through the fixture
 * and passes their paths to the functions of effect_info_provider. The answers come from searching
 * the folder and its subfolders, by file name for media, by text for config.js and by parsed JSON
 * for config.json. Bad input is treated differently by the two groups: a path that is no folder
 * gives empty media lists, but an exception from the two yes-or-no questions.
 */
#include "support/effect_folder.hpp"

#include <zyk/effect_player/internal/context/effect_info_provider.hpp>

#include <zyk/testing/located.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <regex>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace info = zyk::effect_info_provider;

const std::string provider_source = "libs/effect_player/zyk/effect_player/internal/context/effect_info_provider";

using files = std::vector<std::pair<std::string, std::string>>; // relative path, content

// Builds effect folders from lists of files, as many as a test needs.
class effect_info : public zyk::testing::effect_folder_fixture, public ::testing::Test {
protected:
    // A fresh effect folder holding the files; returns its path.
    std::string effect(const files& content)
    {
        // The counter gives effect0, effect1 and so on, so that files of an earlier call in the
        // same test cannot affect a later answer.
        const std::string name = "effect" + std::to_string(m_count++);
        std::filesystem::create_directories(folder.path() / name);
        for (const auto& [path, text] : content) {
            write(name + "/" + path, text);
        }
        return folder.str() + "/" + name;
    }

    // Directory iteration has no defined order, so lists with more than one path are sorted before
    // they are compared.
    static std::vector<std::string> sorted(std::vector<std::string> v)
    {
        std::sort(v.begin(), v.end());
        return v;
    }

private:
    int m_count = 0;
};

TEST_F(effect_info, sounds_and_videos_are_regular_files_named_with_the_exact_extension_at_any_depth)
{
    // Near misses stand beside the real matches: an extension in capitals, a folder named like a
    // sound, a further suffix after .mp4, and a file called ogg that has no extension at all.
    const auto url = effect({{"Music.OGG", "x"}, {"music.ogg", "x"}, {"sounds/deep/fx.ogg", "x"},
        {"folder.ogg/readme.txt", "x"}, {"clip.mp4", "x"}, {"clip.mp4.part", "x"}, {"ogg", "x"}});
    EXPECT_EQ(sorted(info::audio_files(url)), (std::vector<std::string>{url + "/music.ogg", url + "/sounds/deep/fx.ogg"}));
    EXPECT_EQ(info::video_files(url), (std::vector<std::string>{url + "/clip.mp4"}));

    // With the near misses alone, both lists must be empty.
    const auto silent = effect({{"Music.OGG", "x"}, {"folder.ogg/readme.txt", "x"}});
    EXPECT_TRUE(info::audio_files(silent).empty());
    EXPECT_TRUE(info::video_files(silent).empty());
}

TEST_F(effect_info, touch_handlers_are_found_by_a_text_search_of_every_config_js)
{
    // The script is searched as text and not understood as code, so a name inside a comment
    // counts. onTouch() does not, as the name looked for is onTouches. The file name must be
    // config.js exactly, and an empty script does not end the search of the others.
    const struct {
        const char* name;
        files content;
        bool expected;
    } cases[] = {
        {"gesture handler in a subfolder", {{"scripts/config.js", "function onScaleGesture(e) {}"}}, true},
        {"touch handler inside a comment", {{"config.js", "// onTouchesBegan is not used\n"}}, true},
        {"other handlers only", {{"config.js", "function onFrame() { onTouch(); }"}}, false},
        {"names that only contain config.js",
            {{"my_config.js", "onTouchesBegan"}, {"config.js.bak", "onTouchesEnded"}}, false},
        {"an empty script is skipped", {{"config.js", ""}, {"a/config.js", "onLongTapGesture"}}, true},
        {"no script", {{"config.json", R"({"scene": "x"})"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(info::uses_touches(effect(c.content)), c.expected);
    }
}

// The scan finds what the pattern (onTouches\w*)|(on\w*Gesture\w*) finds,
// in one pass: the pattern, run on ordinary texts here, is the measure.
TEST(effect_info_scan, finds_the_handlers_the_pattern_finds)
{
    const std::regex pattern(R"((onTouches\w*)|(on\w*Gesture\w*))", std::regex::ECMAScript);
    // Many samples differ from a match by one detail. buttonGesture matches, because its "on" is
    // directly followed by Gesture, while "on-Gesture" does not, because a hyphen is no word
    // character. No answers are written by hand: the pattern supplies them.
    for (const std::string text : {"onTouchesBegan", "x.onTouches", "onTouche", "onScaleGesture", "buttonGesture",
             "on_Gesture", "onGesture", "on Gesture", "on-Gesture", "Gesture on", "ongesture", "onGestur",
             "one two Gesture", "xonyGesturez", "o\nnGesture", "on1Gesture", "nGesture on", "onon", "",
             "function onFrame() { onTouch(); }", "a.b = onLongTapGesture;", "on\xc3\xa9Gesture"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(info::mentions_touch_handler(text), std::regex_search(text, pattern));
    }
}

// A 16 MiB config.js of one word after "on" (which the pattern's search
// ran out of stack on) is scanned in one pass; a config.js linking out of
// the effect's folder is not read.
TEST_F(effect_info, a_script_of_one_long_word_and_a_script_linking_out_are_scanned_safely)
{
    const std::size_t size = std::size_t{16} << 20;
    // "on" and size - 2 letters make exactly 16777216 bytes, with no Gesture to find.
    EXPECT_FALSE(info::uses_touches(effect({{"config.js", "on" + std::string(size - 2, 'w')}})));
    // "on" and "Gesture" take 9 characters together, so the size stays the same and the match is
    // complete only at the very last byte.
    EXPECT_TRUE(info::uses_touches(effect({{"config.js", "on" + std::string(size - 9, 'w') + "Gesture"}})));

    // The script does name a handler, so following the link would turn the answer to true.
    const auto outside = write("elsewhere.js", "function onTouchesBegan() {}");
    // The placeholder file brings the scripts folder into being, which the link below needs.
    const auto linked = effect({{"scripts/keep.txt", ""}});
    std::filesystem::create_symlink(outside, linked + "/scripts/config.js");
    EXPECT_FALSE(info::uses_touches(linked));
}

TEST_F(effect_info, background_separation_is_asked_by_any_config_json)
{
    // The backgroundSeparation member counts by being present, whatever its value, even false or
    // null. The recognizer counts by its content: "background", in exactly this case, as a text,
    // in an array or as an object's value. One config.json that asks is enough, even when another
    // does not.
    const struct {
        const char* name;
        files content;
        bool expected;
    } cases[] = {
        {"presence is enough", {{"config.json", R"({"scene": "x", "backgroundSeparation": false})"}}, true},
        {"null too", {{"config.json", R"({"backgroundSeparation": null})"}}, true},
        {"among the recognizer features", {{"config.json", R"({"recognizer": ["face", "background"]})"}}, true},
        {"a single recognizer text", {{"config.json", R"({"recognizer": "background"})"}}, true},
        {"a recognizer object's value", {{"config.json", R"({"recognizer": {"bg": "background"}})"}}, true},
        {"names compared with case", {{"config.json", R"({"recognizer": ["Background"]})"}}, false},
        {"a second config.json below",
            {{"config.json", R"({"scene": "x"})"}, {"nested/config.json", R"({"recognizer": ["background"]})"}},
            true},
        {"not an object", {{"config.json", R"(["backgroundSeparation"])"}}, false},
        {"no configuration", {{"config.js", "backgroundSeparation"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(info::uses_background_separation(effect(c.content)), c.expected);
    }
}

TEST_F(effect_info, a_url_that_names_no_folder)
{
    const auto file = write("effect.zip", "x");
    // A regular file and a path that does not exist must be answered alike.
    for (const auto& url : {file, folder.str() + "/missing"}) {
        SCOPED_TRACE(url);
        EXPECT_TRUE(info::audio_files(url).empty());
        EXPECT_TRUE(info::video_files(url).empty());
        EXPECT_LOCATED_THROW((void)info::uses_touches(url), std::runtime_error, provider_source,
            "Path to effect should be a directory!");
        EXPECT_LOCATED_THROW((void)info::uses_background_separation(url), std::runtime_error, provider_source,
            "Path to effect should be a directory!");
    }
}

TEST_F(effect_info, a_broken_config_json_ends_the_background_question)
{
    // An empty config.json is an error here, unlike an empty config.js, which is skipped. The file
    // is in a subfolder, so nested configurations are held to the same syntax.
    for (const std::string text : {"", "{\"recognizer\": [", "// comment\n{}"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW((void)info::uses_background_separation(effect({{"sub/config.json", text}})),
            nlohmann::json::parse_error);
    }
}

TEST_F(effect_info, a_config_json_too_deep_anywhere_in_the_folder_is_refused_by_name)
{
    // The depth limit of the effect's own configuration holds for nested ones too, and the message
    // gives the full path, which tells apart several files named config.json.
    const std::string url = effect({{"sub/config.json", std::string(100000, '[') + std::string(100000, ']')}});
    EXPECT_LOCATED_THROW((void)info::uses_background_separation(url), std::runtime_error,
        "libs/effect_player/zyk/effect_player/internal/context/effect_json",
        url + "/sub/config.json is nested deeper than the 1000 levels an effect's JSON may have");
}

TEST_F(effect_info, the_built_in_effect_needs_nothing)
{
    // The empty url stands for the built-in effect and not for a missing folder, so the two
    // questions answer false and do not throw.
    EXPECT_TRUE(info::audio_files("").empty());
    EXPECT_TRUE(info::video_files("").empty());
    EXPECT_FALSE(info::uses_touches(""));
    EXPECT_FALSE(info::uses_background_separation(""));
}

TEST_F(effect_info, a_folder_that_cannot_be_listed_is_an_error)
{
    // Root may list a folder whatever its permissions are, so the expected error would not occur.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not hold for root";
    }
    const auto url = effect({{"locked/music.ogg", "x"}});
    std::filesystem::permissions(url + "/locked", std::filesystem::perms::none);
    // Media lists are empty for a path that is no folder, but a subfolder that cannot be read must
    // not pass for one without sounds.
    EXPECT_THROW((void)info::audio_files(url), std::filesystem::filesystem_error);
    // Gives access back so that the folder can be emptied and removed afterwards. The check above
    // is an EXPECT, so this line is reached even when it fails.
    std::filesystem::permissions(url + "/locked", std::filesystem::perms::owner_all);
}

} // namespace
