#pragma once

// The script API of effects: the scene's classes, records and enumerations
// registered once per process with the reflection library under "zyk.<Name>"
// names, and their publication in a script context under the global object
// `zyk`.

#include <zyk/js_engine/context.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rttr {
class variant;
}

namespace zyk::interfaces {
class scene;
}

namespace zyk::scripting {

class event_listener;

// A touch as scripts see it ("zyk.Touch"); a script that builds one with
// `new` holds it by value.
struct touch {
    float x = 0.0f;
    float y = 0.0f;
    std::uint32_t id = 0;
};

// Keys of the metadata of registered methods.
enum class method_metadata {
    // An effect_file_parameter: the method takes a file of the effect (a
    // load or an upload), which scripts reach only through the context's
    // effect file resolver.
    effect_file,
    // A counted_object finding the result: the method makes a native object
    // for the script (a factory), which counts
    // memory_bounds::script_object_bytes against the script's memory limit
    // for as long as it lives, and what it holds by its real size.
    creates,
    // A counted_object finding the instance: each call adds a record to the
    // instance (a task to a render list, say), which counts
    // memory_bounds::script_record_bytes more against the limit for as long
    // as the instance lives.
    grows,
    // A counted_object finding the instance: the call may change what the
    // instance holds (a name, a text, pixels): afterwards its real size
    // counts against the limit in place of what it counted before, for as
    // long as it lives.
    holds,
    // A counted_argument: the call may change what the object its argument
    // names holds (a mesh that the asset manager fills from a file): its
    // real size counts as for `holds`.
    fills,
};

// Finds the native object that a count follows in a reflected value (a
// method's result or instance): its owner, empty when it holds none; and
// the bytes of what scripts can make it keep (its texts, its pixels), 0
// when it holds none.
struct counted_object {
    std::weak_ptr<const void> (*owner)(const rttr::variant& held) = nullptr;
    std::size_t (*size)(const rttr::variant& held) = nullptr;
};

// The object that an argument of a call names, counted as `counted` says.
struct counted_argument {
    std::size_t index = 0;
    counted_object counted;
};

// What a file-taking method's name stands for.
enum class effect_file_kind : std::uint8_t {
    // A file of the effect.
    file,
    // A file, or a "$builtin$" name (a built-in mesh), which is kept.
    asset,
    // The stem of two shader files, name + ".vert" and name + ".frag", or a
    // "$builtin$" name (a built-in material), which is kept.
    shaders,
};

struct effect_file_parameter {
    // Which parameter names the file.
    std::size_t index = 0;
    effect_file_kind kind = effect_file_kind::file;
};

// Turns a file name that a script passes to a file-taking method into the
// name that the loaders read, raising std::runtime_error for a name outside
// the effect folder; `method` is the method's name, for the message.
using effect_file_resolver =
    std::function<std::string(const std::string& name, const std::string& method, effect_file_kind kind)>;

// Sets the resolver for the scripts of the context, or removes it when it is
// empty. A context without one refuses every file that a script names. Who
// sets it removes it before the context goes.
void set_effect_file_resolver(const js::context& ctx, effect_file_resolver resolver);

// Registers the scene API: 10 enumerations, 30 classes binding the scene's
// interfaces and 8 value records. The bare registration, as the two below:
// prepare_script_api calls them.
void register_scene_api();

// Registers "zyk.Touch", "zyk.EventListener" (a single-instance class) and
// the global function "zyk.log".
void register_scripting_types();

// Registers "zyk.PolykaApi", the single-instance class of legacy scripts.
void register_legacy_api();

// The whole script API of the process, made once, by the first call, on
// the calling thread: the three registrations above and the converters,
// every type that the registered members name and that their calls and
// conversions use, and what exposure publishes. The reflection library
// makes a type's data on the first use of the type and keeps the data of
// all types in tables that it does not guard: whoever starts a thread that
// runs scripts calls this first, so that script threads only read them
// (a run that another thread stopped waiting for, or let go, may still run
// beside the next effect's). Each exposure below calls it; a call that
// fails leaves it to the next.
void prepare_script_api();

// Publishes a script engine's own API in its context: `zyk.Touch`,
// `zyk.log`, and `zyk.eventListener`, the script object of the engine's
// listener (which must outlive the context's script objects).
void expose_script_engine_api(js::context& ctx, event_listener& listener);

// A new script object of zyk.Touch holding a copy of the touch.
js::value make_touch_object(js::context& ctx, const touch& t);

// Publishes the whole registry in the context (but the single-instance
// classes), defines `require`, and makes `zyk.scene` the script object of the
// given scene, which must outlive the context.
void expose_scene_api(js::context& ctx, interfaces::scene* scene);

// "zyk.log": the text as one record of severity 1 under the tag "SceneApi",
// cut to 1023 characters.
void scene_api_log(const std::string& text);

} // namespace zyk::scripting
