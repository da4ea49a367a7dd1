#pragma once

// Exposure of the reflected script API in one script context: one script
// class per class registered under "zyk.<Name>", one object per
// enumeration and one function per global function, each under the global
// object `zyk` with the name after "zyk.". Every script object of an exposed
// class holds a heap rttr::variant as its native data, freed by the
// context's finalizer hook.

#include <zyk/scene/internal/scripting/scene_interface_binding/script_api.hpp>

#include <zyk/js_engine/context.hpp>
#include <zyk/js_engine/value.hpp>

#include <rttr/method.h>
#include <rttr/type>
#include <rttr/variant.h>

#include <memory>
#include <vector>

namespace zyk::scripting {

// The one native instance of a single-instance class. The first script
// construction of the class takes it; a later one is refused with a script
// error, so that no two script objects share (and free) one holder.
struct single_instance {
    explicit single_instance(rttr::variant instance)
        : holder(std::make_unique<rttr::variant>(std::move(instance)))
    {
    }
    std::unique_ptr<rttr::variant> holder;
};

// Publishes one class whose only instance the host supplies (its metadata
// "ConstructableOnce" is true): a script statement `new zyk.<Name>()` then
// makes the script object of `instance`. Prepares the script API
// (prepare_script_api) and defines `require`.
void expose_script_engine_types(js::context& ctx, const rttr::type& type, const rttr::variant& instance);

// Publishes `type` on `target` when its own registered name starts "zyk.":
// an enumeration as an object of numbers, a class as a script class. The
// class's constructor is its first reflected constructor; a class without
// one whose type is `single_type` hands out `single`.
void expose_zyk_class(js::context& ctx, js::object& target, const rttr::type& type,
    const std::shared_ptr<single_instance>& single, const rttr::type& single_type);

// Publishes a global function registered under "zyk.<name>" on `target`.
void expose_zyk_function(js::context& ctx, js::object& target, const rttr::method& function);

// An object holding the enumeration's values as numbers, by name.
js::object expose_enum(js::context& ctx, const rttr::type& type);

std::vector<js::function_description> extract_js_methods(const rttr::type& type_obj);
std::vector<js::property> extract_js_properties(const rttr::type& type_obj);

} // namespace zyk::scripting
