// Effect folders made by someone else: every file an effect names is read
// from its own folder only. Each hostile folder is loaded the way the effect
// player loads one (the resource manager set up as the host sets it up,
// "file:///" first and then the effect folder; the scene read, built and
// its deferred tasks run), while the folder outside is watched for any file
// being opened.

#include "effect_folder.hpp"
#include "scene_document.hpp"

#include "../../video_player/tests/clips.hpp"

#include <zyk/scene/effect_scene.hpp>
#include <zyk/scene/interfaces/asset_manager.hpp>
#include <zyk/scene/interfaces/audio_track.hpp>
#include <zyk/scene/interfaces/image.hpp>
#include <zyk/scene/interfaces/scene.hpp>
#include <zyk/scene/internal/assets/effect_files.hpp>
#include <zyk/testing/located.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;
using zyk::testing::message_of;

constexpr const char* files_path = "libs/scene/zyk/scene/internal/assets/effect_files";

// Reports the files of one folder that were opened or read since the last
// look, whatever path reached them (a link included).
class open_watch {
public:
    explicit open_watch(const std::string& folder)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd < 0 || inotify_add_watch(m_fd, folder.c_str(), IN_OPEN | IN_ACCESS) < 0) {
            ADD_FAILURE() << "cannot watch " << folder;
        }
    }
    ~open_watch()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    open_watch(const open_watch&) = delete;
    open_watch& operator=(const open_watch&) = delete;

    std::vector<std::string> touched()
    {
        std::vector<std::string> names;
        alignas(inotify_event) std::array<char, 4096> buffer{};
        for (;;) {
            const auto got = ::read(m_fd, buffer.data(), buffer.size());
            if (got <= 0) {
                return names;
            }
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                names.emplace_back(event->len > 0 ? event->name : "(the folder)");
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd;
};

std::string file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class hostile_effect_test : public ::testing::Test {
protected:
    hostile_effect_test()
    {
        resources.add_scheme_handler("file");
        resources.add_base_url("file:///");
        resources.add_base_url("file://" + effect.str());

        const std::string font = file_bytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        EXPECT_FALSE(font.empty()) << "DejaVu Sans is missing (fonts-dejavu-core)";
        outside.write("secret.ttf", font);
        outside.write("secret.png", png(2, 2, 1, {1, 2, 3, 4}));
        outside.write("secret.wav", file_bytes(zyk::video_testing::clip("outside_tone.wav", "-f lavfi -i sine=duration=0.1")));
        outside.write("secret.ts", file_bytes(zyk::video_testing::clip("outside_pattern.ts", "-f lavfi -i testsrc=size=32x24:rate=10 -t 0.3 -c:v mpeg4")));
        outside.write("secret.js", "var secret = 1;\n");
        outside.write("secret.vert", "void main() {}\n");
        effect.write("fonts/sans.ttf", font);
        effect.write("glow.frag", "void main() {}\n");
    }

    // Loads the document as the effect player does.
    std::unique_ptr<zyk::effect_scene> load(const json& document)
    {
        auto scene = std::make_unique<zyk::effect_scene>(
            "hostile",
            [](zyk::size, zyk::size, zyk::interfaces::render_backend_type) {
                return std::unique_ptr<zyk::render_engine>(std::make_unique<recording_render_engine>());
            },
            zyk::size{64, 64}, zyk::size{64, 64}, zyk::interfaces::render_backend_type::opengl, surface, videos,
            audio);
        scene->read("file://" + effect.str(), document, {64, 64});
        scene->setup_rendering(nullptr);
        scene->run_deferred_tasks();
        return scene;
    }

    // The relative name of the outside folder from the root, which "file:///"
    // would resolve; and from the effect folder, through "..".
    std::string from_root(const std::string& file) const { return outside.str().substr(1) + "/" + file; }
    std::string from_above(const std::string& file) const
    {
        return "../" + outside.path().filename().string() + "/" + file;
    }
    void link(const std::string& name, const std::string& target) const
    {
        std::filesystem::create_directories((effect.path() / name).parent_path());
        std::filesystem::create_symlink(target, effect.path() / name);
    }

    log_capture logs;
    temp_folder effect;
    temp_folder outside;
    zyk::resource_manager resources;
    fixed_surface surface;
    zyk::video_player videos;
    zyk::audio_manager audio{true};
};

TEST_F(hostile_effect_test, names_that_lead_out_of_the_folder_are_refused_and_nothing_outside_is_read)
{
    // Each kind of file an effect names, with the entry that names it.
    struct kind {
        std::string what;
        std::string secret;  // the file outside
        std::string link;    // a link in the folder to it
        std::string entry;   // as the refusal names it
        std::function<json(const std::string&)> naming;
    };
    const std::vector<kind> kinds = {
        {"font", "secret.ttf", "link.ttf", "image caption",
            [](const std::string& name) {
                return json{{"assets", {{"images", {{"caption", {{"type", "text_texture"}, {"font", name},
                                                                   {"width", 16}, {"height", 16}, {"text", "x"}}}}}}}};
            }},
        {"texture", "secret.png", "link.png", "image logo",
            [](const std::string& name) {
                return json{{"assets", {{"images", {{"logo", {{"type", "texture"}, {"file_name", name}}}}}}}};
            }},
        {"sound", "secret.wav", "link.wav", "media tune",
            [](const std::string& name) {
                return json{{"assets", {{"media", {{"tune", {{"type", "audio"}, {"file_name", name}}}}}}}};
            }},
        {"video", "secret.ts", "link.mp4", "media clip",
            [](const std::string& name) {
                return json{{"assets", {{"media", {{"clip", {{"type", "video"}, {"file_name", name}}}}}}}};
            }},
        {"script", "secret.js", "link.js", "script entry_point",
            [](const std::string& name) { return json{{"script", {{"type", "scene"}, {"entry_point", name}}}}; }},
    };

    struct row {
        std::string route;
        json document;
        std::string message;
    };
    const std::string not_inside = " is not inside the effect folder.";
    const std::string not_found = " is not found in the effect folder.";
    std::vector<row> rows;
    for (const auto& k : kinds) {
        link(k.link, outside.str() + "/" + k.secret);
        // The routes out: a relative name that "file:///" would find, an
        // absolute name, "..", a link to the file and a link to its folder.
        const std::vector<std::pair<std::string, std::string>> routes = {
            {from_root(k.secret), not_found},
            {outside.str() + "/" + k.secret, not_inside},
            {from_above(k.secret), not_inside},
            {k.link, not_inside},
            {"linked/" + k.secret, not_inside},
        };
        for (const auto& [name, why] : routes) {
            rows.push_back({k.what + " " + name, k.naming(name), "file name \"" + name + "\" of " + k.entry + why});
        }
    }
    const std::string url = "file://" + outside.str() + "/secret.ttf";
    rows.push_back({"font URL", kinds[0].naming(url), "file name \"" + url + "\" of image caption" + not_inside});
    // Each shader file of a material is checked, also when only one leads out.
    link("glow.vert", outside.str() + "/secret.vert");
    rows.push_back({"shader link", json::parse(R"({"assets": {"materials": {"glow": {
        "state": {"blend": "off", "zwrite": true, "ztest": true, "colorwrite": true, "backfaces": true},
        "samplers": []}}}})"),
        "file name \"glow.vert\" of material glow" + not_inside});
    link("linked", outside.str());

    open_watch watch(outside.str());
    for (const auto& r : rows) {
        SCOPED_TRACE(r.route);
        const std::string refused = message_of<std::runtime_error>([&] { (void)load(scene_document(r.document)); });
        EXPECT_EQ(zyk::testing::without_line(refused), zyk::testing::located(files_path, r.message));
        EXPECT_THAT(watch.touched(), ::testing::IsEmpty());
    }
}

// A playlist names other files: the video decoder opens plain media files
// only, so a playlist inside the folder that names a file outside is refused
// (logged with the file's name; a video that cannot be opened does not stop
// the effect) before anything it names is read.
TEST_F(hostile_effect_test, a_playlist_inside_the_folder_is_refused_before_it_is_followed)
{
    const std::string playlist = effect.write("clip.m3u8",
        "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + outside.str() + "/secret.ts\n#EXT-X-ENDLIST\n");
    open_watch watch(outside.str());
    (void)load(scene_document(json::parse(R"({"assets": {"media": {"clip": {"type": "video", "file_name": "clip.m3u8"}}}})")));
    EXPECT_THAT(logs.messages(zyk::severity_level::error),
        ::testing::Contains("error open file: not a plain media file"));
    EXPECT_THAT(logs.all(), ::testing::Contains(::testing::Field(&log_capture::record::channel,
                                "video_texture(" + playlist + ")")));
    EXPECT_THAT(watch.touched(), ::testing::IsEmpty());
}

// The same names inside the folder load, through "file:///" and the folder
// or through the folder alone: each is found once, in the folder.
TEST_F(hostile_effect_test, files_inside_the_folder_load_under_either_set_of_base_urls)
{
    effect.write("sounds/tone.wav", file_bytes(outside.str() + "/secret.wav"));
    effect.write("main.js", "var loaded = 1;\n");
    const json document = scene_document(json::parse(R"({
        "assets": {
            "images": {"caption": {"type": "text_texture", "font": "fonts/sans.ttf", "width": 16, "height": 16, "text": "x"}},
            "media": {"tune": {"type": "audio", "file_name": "sounds/tone.wav"}}
        },
        "script": {"type": "scene", "entry_point": "main.js"}
    })"));
    for (const bool with_root : {true, false}) {
        SCOPED_TRACE(with_root ? "file:/// and the folder" : "the folder alone");
        if (!with_root) {
            resources.remove_base_url("file:///");
        }
        const auto scene = load(document);
        // The sound was decoded from the folder, the font drawn, the script run.
        ASSERT_EQ(scene->audio_tracks().size(), 1u);
        EXPECT_EQ(scene->audio_tracks()[0]->get_current_track(), "file://" + effect.str() + "/sounds/tone.wav");
        const auto text = scene->scene()->get_asset_manager()->find_image("caption")->as_text_texture();
        EXPECT_EQ(text->get_font(), "file://" + effect.str() + "/fonts/sans.ttf");
        EXPECT_TRUE(scene->has_script());
        EXPECT_THAT(logs.messages(zyk::severity_level::error, "QJS exception"), ::testing::IsEmpty());
        EXPECT_THAT(logs.messages(zyk::severity_level::error, "Resource not found"), ::testing::IsEmpty());
    }
}

// The folder check and the open are two steps: a file that passes the check
// and is then swapped for a link out of the effect's folder (absolute or
// through "..") is refused by the open itself, which opens an effect's files
// beneath its folder.
TEST(effect_files, a_file_swapped_for_a_link_out_between_the_check_and_the_open_is_never_followed)
{
    temp_folder effect;
    temp_folder outside;
    const std::string secret = outside.write("secret.png", "outside");
    zyk::resource_manager resources;
    resources.add_scheme_handler("file");
    resources.add_effect_base_url("file://" + effect.str());
    const std::filesystem::path picture = effect.path() / "pics" / "a.png";
    for (const std::string& target : {secret, "../../" + outside.path().filename().string() + "/secret.png"}) {
        SCOPED_TRACE(target);
        effect.write("pics/a.png", "inside");
        const std::string url = zyk::assets::effect_file_url(effect.str(), "pics/a.png", "image i");
        const auto bytes = resources.read_binary(url);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "inside");

        const std::string checked = zyk::assets::effect_file_url(effect.str(), "pics/a.png", "image i");
        std::filesystem::remove(picture);
        std::filesystem::create_symlink(target, picture);
        EXPECT_THAT(message_of<std::runtime_error>([&] { (void)resources.read_binary(checked); }),
            HasSubstr("Resource can not be read: " + picture.string() + ": it leads out of the folder " + effect.str()));
        std::filesystem::remove(picture);
    }
}

TEST(effect_files, a_name_is_the_url_of_its_file_in_the_folder)
{
    temp_folder folder;
    folder.write("a/b.png", "x");
    folder.write("a b.png", "x");
    const std::string url = "file://" + folder.str();
    for (const std::string& base : {url, url + "/", folder.str(), folder.str() + "/"}) {
        SCOPED_TRACE(base);
        EXPECT_EQ(zyk::assets::effect_file_url(base, "a/b.png", "image i"), url + "/a/b.png");
        EXPECT_EQ(zyk::assets::effect_file_url(base, "a\\b.png", "image i"), url + "/a/b.png");
        EXPECT_EQ(zyk::assets::effect_file_url(base, "./a/../a/b.png", "image i"), url + "/a/b.png");
        EXPECT_EQ(zyk::assets::effect_file_url(base, "a b.png", "image i"), url + "/a b.png");
    }
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"", " is not inside the effect folder."},
        {".", " is not inside the effect folder."},
        {"a/..", " is not inside the effect folder."},
        {"C:/a/b.png", " is not inside the effect folder."},
        {"\\a\\b.png", " is not inside the effect folder."},
        {"a/missing.png", " is not found in the effect folder."},
        {"a/b.png#x", " holds \"#\", \"?\" or \";\", which a resource name cannot hold."},
        {"a/b.png?x", " holds \"#\", \"?\" or \";\", which a resource name cannot hold."},
    };
    for (const auto& [name, why] : refused) {
        EXPECT_LOCATED_THROW((void)zyk::assets::effect_file_url(url, name, "image i"), std::runtime_error, files_path,
            "file name \"" + name + "\" of image i" + why);
    }
    EXPECT_LOCATED_THROW((void)zyk::assets::effect_file_url("", "a/b.png", "image i"), std::runtime_error, files_path,
        "file name \"a/b.png\" of image i has no effect folder to be found in.");
}

} // namespace
