/*
 * Registers with rttr the types and the log function that scripts see under `zyk.`, and puts them
 * into a script context. register_scripting_types fills the registry that expose_script_engine_api
 * then reads by type and by the name "zyk.log", so the registration has to come first.
 */
#include <zyk/scene/internal/scripting/scene_interface_binding/script_api.hpp>

#include <zyk/scene/internal/scripting/event_listener.hpp>
#include <zyk/scene/internal/scripting/scene_interface_binding/script_exposing/api_exposure.hpp>
#include <zyk/scene/internal/scripting/scene_interface_binding/script_exposing/value_bridge.hpp>

#include <zyk/utils/logging.hpp>

#include <rttr/registration>

#include <cstdint>
#include <string>

namespace zyk::scripting {

namespace {

touch make_touch(float x, float y, std::uint32_t id)
{
    return {x, y, id};
}

} // namespace

void scene_api_log(const std::string& text)
{
    // The text is an argument of "%s", never the format itself, so a script can log "100%" as it
    // stands.
    log_sdk_record("SceneApi", "%s", text.c_str());
}

void register_scripting_types()
{
    using rttr::registration;
    registration::class_<touch>("zyk.Touch")
        .constructor(&make_touch)
        .property("x", &touch::x)
        .property("y", &touch::y)
        .property("id", &touch::id);
    registration::class_<event_listener>("zyk.EventListener")(rttr::metadata(std::string("ConstructableOnce"), true))
        .method("on", &event_listener::on)
        .method("once", &event_listener::once)
        .method("off", &event_listener::off);
    registration::method("zyk.log", &scene_api_log);
}

void expose_script_engine_api(js::context& ctx, event_listener& listener)
{
    // The variant holds a pointer, not a copy: scripts and native code share this one listener,
    // which must outlive its use by the context.
    expose_script_engine_types(ctx, rttr::type::get<event_listener>(), rttr::variant(&listener));
    js::object zyk = get_zyk_object(ctx);
    expose_zyk_class(ctx, zyk, rttr::type::get<touch>(), nullptr, rttr::type::get<touch>());
    expose_zyk_function(ctx, zyk, rttr::type::get_global_method("zyk.log"));
    // Comes after the types are exposed, as the text looks up `zyk.EventListener` by name.
    [[maybe_unused]] const auto made = ctx.eval("zyk.eventListener = new zyk.EventListener()");
}

js::value make_touch_object(js::context& ctx, const touch& t)
{
    // The variant copies `t`, so the script's object does not depend on the caller's touch.
    return wrap_native_object(ctx, rttr::variant(t));
}

} // namespace zyk::scripting
