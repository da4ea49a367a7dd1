/*
 * Ties the names that legacy scripts call to the C++ methods of polyka_api and puts one live
 * object behind them. The first function describes the class to rttr; the second looks that
 * description up by type and hands it to a script context with a pointer to the object. The
 * registration has to run before the exposure, or the type has no methods to publish.
 */
#include <zyk/scene/internal/scripting/legacy/polyka_api.hpp>
#include <zyk/scene/internal/scripting/scene_interface_binding/script_api.hpp>
#include <zyk/scene/internal/scripting/scene_interface_binding/script_exposing/api_exposure.hpp>

#include <rttr/registration>

#include <string>

namespace zyk::scripting {

void register_legacy_api()
{
    using rttr::registration;
    // The strings are what scripts call, so renaming one breaks existing effects while renaming a
    // C++ method does not. The table setters and animation_step are left out on purpose of this
    // list: they are called from C++.
    registration::class_<polyka_api>("zyk.PolykaApi")(rttr::metadata(std::string("ConstructableOnce"), true))
        .method("drawingAreaWidth", &polyka_api::drawing_area_width)
        .method("drawingAreaHeight", &polyka_api::drawing_area_height)
        .method("visibleAreaWidth", &polyka_api::visible_area_width)
        .method("visibleAreaHeight", &polyka_api::visible_area_height)
        .method("playSound", &polyka_api::play_sound)
        .method("playSoundRange", &polyka_api::play_sound_range)
        .method("stopSound", &polyka_api::stop_sound)
        .method("pauseSound", &polyka_api::pause_sound)
        .method("setSoundVolume", &polyka_api::set_sound_volume)
        .method("playVideo", &polyka_api::play_video)
        .method("playVideoRange", &polyka_api::play_video_range)
        .method("pauseVideo", &polyka_api::pause_video)
        .method("stopVideo", &polyka_api::stop_video)
        .method("effectEvent", &polyka_api::effect_event)
        .method("setRecognizerFeatures", &polyka_api::set_recognizer_features)
        .method("print", &polyka_api::print)
        .method("getCurrentTimeNs", &polyka_api::get_current_time_ns)
        .method("isMouthOpen", &polyka_api::is_mouth_open)
        .method("isSmile", &polyka_api::is_smile)
        .method("isEyebrowUp", &polyka_api::is_eyebrow_up)
        .method("isDisgust", &polyka_api::is_disgust)
        .method("getEyesStatus", &polyka_api::get_eyes_status)
        .method("setVideoFile", &polyka_api::set_video_file)
        .method("modelview", &polyka_api::modelview)
        .method("polykaMsg", &polyka_api::polyka_msg)
        .method("polykaReset", &polyka_api::polyka_reset);
}

void expose_polyka_api(js::context& ctx, polyka_api& api)
{
    // The variant holds a plain pointer and owns nothing, so the object must live as long as
    // scripts in this context can call it.
    expose_script_engine_types(ctx, rttr::type::get<polyka_api>(), rttr::variant(&api));
}

} // namespace zyk::scripting
