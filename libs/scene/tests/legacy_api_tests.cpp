// The legacy scripts' zyk.PolykaApi: sizes, sounds and videos by name,
// segmentation masks, and the face of the last frame with one.

#include "script_binding_fixture.hpp"

#include <zyk/scene/interfaces/audio_track.hpp>
#include <zyk/scene/interfaces/image.hpp>
#include <zyk/scene/interfaces/media.hpp>
#include <zyk/scene/internal/scene_json_deserializer.hpp>
#include <zyk/scene/internal/scripting/legacy/polyka_binding.hpp>

#include <zyk/types/results/face.hpp>
#include <zyk/types/results/kinds.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <gmock/gmock.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The binding as the scene reader builds it, over an effect folder with one
// sound; the script holds the API as `api`.
class legacy_api_test : public script_binding_test<zyk::scripting::polyka_binding> {
protected:
    // Replaces the fixture's binding with one that has a file resolver, then declares the script
    // globals again, because a new engine does not have what the old one had loaded.
    legacy_api_test()
    {
        // The same file name exists in both folders, so a sound refused from the outside folder is
        // refused for its place and not because the file is absent.
        effect.write("beep.wav", "x");
        outside.write("beep.wav", "x");
        resources.add_scheme_handler("file");
        // With the root of the file system as a base beside the effect folder, an outside path is
        // not ruled out by the list of bases; keeping to the effect folder is the resolver's work.
        resources.add_base_url("file:///");
        resources.add_base_url("file://" + effect.str() + "/");
        // Captured by value below, since the resolver is called long after this local is gone.
        const auto folder = "file://" + effect.str() + "/";
        // Destroys the old binding first. The assignment alone would build the new one while the
        // old one was still attached to the same scene.
        engine.reset();
        engine = std::make_unique<zyk::scripting::polyka_binding>(
            scene.get(), [folder](const std::string& name, const std::string& method, zyk::scripting::effect_file_kind) {
                return zyk::scene_json_deserializer::resolve_file_in(folder, name, "script call " + method);
            });
        engine->load_script("var calls = []; var api = new zyk.PolykaApi();");
    }

    // Gives null when no track has this name, so a test can tell "not created" from "created"
    // before it touches the media.
    std::shared_ptr<zyk::interfaces::media> track_media(const std::string& name)
    {
        const auto track = assets->find_audio_track(name);
        return track ? track->as_media() : nullptr;
    }

    temp_folder effect;
    temp_folder outside;
    zyk::resource_manager resources;
};

TEST_F(legacy_api_test, the_drawing_area_is_the_effect_size_and_the_visible_area_the_surface)
{
    // Four different numbers, so a swapped width and height or a mix-up of the two areas would
    // show in the result.
    scene->get_render_engine()->set_fx_size({720, 1280});
    scene->get_render_engine()->set_surface_size({300, 200});
    EXPECT_EQ(value_of("[api.drawingAreaWidth(), api.drawingAreaHeight(), api.visibleAreaWidth(), "
                       "api.visibleAreaHeight()]"),
        "[720,1280,300,200]");
}

TEST_F(legacy_api_test, play_sound_creates_and_loads_once_then_restarts)
{
    // The second number is the end position and not a length: 1.5 and 3 give an end of 3.0, not
    // 4.5.
    engine->load_script("api.playSoundRange('beep.wav', 1.5, 3, false, 0);");
    const auto media = track_media("beep.wav");
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(assets->find_audio_track("beep.wav")->get_current_track(), "file://" + effect.str() + "/beep.wav");
    EXPECT_FLOAT_EQ(media->get_end_position(), 3.0f);
    // Set by hand to a value other than 0, so that the 0 expected after playSound proves the call
    // reset it.
    media->set_start_position(1.5f);
    engine->load_script("api.playSound('beep.wav', true, 0);");
    // The same media object as before: a second play reuses the track found by name instead of
    // creating another.
    EXPECT_EQ(track_media("beep.wav"), media);
    EXPECT_FLOAT_EQ(media->get_start_position(), 0.0f);
    EXPECT_TRUE(media->is_looped());
    EXPECT_THAT(messages("PolykaAPi"), ::testing::IsEmpty());
}

// Sound files come from the effect folder only.
TEST_F(legacy_api_test, a_sound_outside_the_effect_folder_is_refused_and_logged)
{
    // Climbs out of the effect folder and into the outside one by its folder name. This reaches
    // the real file as long as both temporary folders have the same parent.
    const std::string escapes = "../" + std::filesystem::path(outside.str()).filename().string() + "/beep.wav";
    // Three ways to fail: a relative path that leaves the folder, an absolute URL elsewhere, and a
    // name without a file. None may leave a track behind under the name asked for.
    for (const std::string& name : {escapes, "file://" + outside.str() + "/beep.wav", std::string("missing.wav")}) {
        engine->load_script("api.playSound('" + name + "', false, 0);");
        EXPECT_EQ(assets->find_audio_track(name), nullptr) << name;
    }
    const auto errors = messages("PolykaAPi");
    ASSERT_EQ(errors.size(), 3u);
    for (const auto& e : errors) {
        EXPECT_THAT(e, ::testing::StartsWith("Failed to play audio: "));
    }
    // A refused sound is a logged error and not a script exception, so the statements after it in
    // a script still run.
    EXPECT_THAT(messages("java script"), ::testing::IsEmpty());
}

TEST_F(legacy_api_test, sounds_that_do_not_exist_are_left_alone)
{
    // Unknown names are a silent no-op for these calls: no exception reaches the script and
    // nothing is logged. Were one of them to throw, the rest of this text would not run, and the
    // check on the script log would show it.
    engine->load_script("api.stopSound('none'); api.pauseSound('none'); api.setSoundVolume('none', 0.5);"
                        "api.playVideo('none', true, 0); api.pauseVideo('none'); api.stopVideo('none');"
                        "api.effectEvent('a', 'b');");
    EXPECT_THAT(messages("java script"), ::testing::IsEmpty());
    EXPECT_THAT(messages("PolykaAPi"), ::testing::IsEmpty());
}

TEST_F(legacy_api_test, recognizer_features_switch_exactly_the_named_masks_on)
{
    const auto hair = assets->create_segmentation_mask("hair", zyk::interfaces::segmentation_mask_type::hair);
    const auto skin = assets->create_segmentation_mask("skin", zyk::interfaces::segmentation_mask_type::skin);
    // The list is the complete wanted state and not an addition: masks it names go on and the
    // others go off. 'other' matches no mask and is passed over.
    engine->load_script("api.setRecognizerFeatures(['hair', 'other']);");
    EXPECT_TRUE(hair->as_segmentation_mask()->is_active());
    EXPECT_FALSE(skin->as_segmentation_mask()->is_active());
    // An empty list therefore switches hair off again.
    engine->load_script("api.setRecognizerFeatures([]);");
    EXPECT_FALSE(hair->as_segmentation_mask()->is_active());
    EXPECT_FALSE(skin->as_segmentation_mask()->is_active());
}

TEST_F(legacy_api_test, the_face_state_is_the_last_frame_with_a_face)
{
    // One expression for the whole face state, read three times: before a face, after a frame with
    // one, and after a frame without.
    const std::string read = "[api.isMouthOpen(), api.isSmile(), api.isEyebrowUp(), api.isDisgust(), "
                             "api.getEyesStatus(), api.modelview().m11, api.modelview().m12, api.modelview().m44]";
    // Empty handlers, so that the frames below have something to call.
    engine->load_script("function onUpdate() {} function onFTKUpdate() {}");
    // Before the first face the flags are false and the matrix reads as identity: m11 and m44 are
    // 1, m12 is 0.
    EXPECT_EQ(value_of(read), "[false,false,false,false,[false,false],1,0,1]");

    zyk::frame_data frame;
    zyk::face_data f = face(1, {}, {});
    // Element i holds i + 2, so a value tells its place: m11 is element 0 and reads 2, m12 is
    // element 1 and reads 3, m44 is element 15 and reads 17. No element equals its identity value.
    for (std::size_t i = 0; i < 16; ++i) {
        f.camera_pos.model_view[i] = static_cast<float>(i + 2);
    }
    add_faces(frame, {f});
    // Smile and mouth arrive as events in the frame. Eyebrow and disgust have none here and stay
    // false.
    frame.add_event(zyk::allocate_unique<zyk::smile_event>(true));
    frame.add_event(zyk::allocate_unique<zyk::mouth_open_event>(false));
    auto eyes = zyk::allocate_unique<zyk::eye_state>();
    // Just the second eye is closed; the first keeps its default, which the script reads as true.
    eyes->second_open = false;
    frame.add_event(std::move(eyes));
    engine->update(frame, 0);
    EXPECT_EQ(value_of(read), "[false,true,false,false,[true,false],2,3,17]");

    // A frame without a face keeps them.
    frame_without_face();
    EXPECT_EQ(value_of(read), "[false,true,false,false,[true,false],2,3,17]");
}

TEST_F(legacy_api_test, print_logs_on_the_api_logger)
{
    // The time must arrive as a plain number, which typeof tells apart from a BigInt that scripts
    // could not mix with other numbers.
    engine->load_script("api.print('hello'); calls.push(typeof api.getCurrentTimeNs());");
    EXPECT_EQ(calls(), R"(["number"])");
    EXPECT_THAT(logs.at_least(zyk::severity_level::info, "PolykaAPi"),
        ::testing::Contains(log_capture::record{zyk::severity_level::info, "PolykaAPi", "hello"}));
}

} // namespace
