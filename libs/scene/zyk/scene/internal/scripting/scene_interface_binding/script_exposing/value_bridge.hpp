#pragma once

// The bridge between script values and reflected native values: converters
// both ways, script objects around native values (every script object of an
// exposed class holds a heap rttr::variant as its native data), calls of
// reflected methods with script arguments, and the callback behind every
// exposed instance method. Messages go to the logger "scripting" at
// severity 3.

#include <zyk/js_engine/context.hpp>
#include <zyk/scene/internal/scripting/scene_interface_binding/script_api.hpp>
#include <zyk/js_engine/value.hpp>

#include <rttr/method.h>
#include <rttr/type>
#include <rttr/variant.h>

#include <cstddef>
#include <string>
#include <vector>

namespace zyk::scripting {

// Fills the two converter tables, and makes the types that the conversions
// name themselves. Runs once per process, right after the script API was
// registered (prepare_script_api); the tables never change afterwards.
void register_converters();

// A native value as a script value: null for an empty value, an empty shared
// pointer or a type that is neither converted, a container, an enumeration
// (its number) nor a class; an array for a container; a new script object
// of the exposed class for a class value.
js::value convert_from_rttr(js::context& ctx, const rttr::variant& value);

// A script value as a native value of the wanted type. A parameter of type
// js::value receives the value itself; records come from arrays of numbers or
// from objects that hold a native value; a type that is neither converted nor
// exposed gets a null pointer. Raises zyk::js::exception for a value that
// cannot make the wanted record.
rttr::variant convert_to_rttr(const js::value& value, const rttr::type& wanted);

// Calls the method with the script arguments converted to its parameter
// types, on the instance held by `instance` or, when it is null, without one.
// A wrong argument count or a failed call is logged and gives an empty value.
rttr::variant invoke_native_method(
    const rttr::method& method, const std::vector<js::value>& args, const rttr::variant* instance);

// invoke_native_method for a script, its result as a script value. What
// the call makes for the script (method_metadata::creates and grows) counts
// against the context's memory limit, and what it makes an object hold by
// its real size (creates and holds); past it the call raises std::bad_alloc,
// before anything is made for a fixed count, after the call for a size.
js::value call_native_method(js::context& ctx, const rttr::method& method, const std::vector<js::value>& args,
    const rttr::variant* instance);

[[nodiscard]] std::size_t count_parameters(const rttr::method& method);

// A new script object of the exposed class of the value's type (a shared
// pointer's element type) holding a copy of the value. Two calls give two
// script objects.
js::value wrap_native_object(js::context& ctx, const rttr::variant& value);

// A copy of the native value that a script object holds; empty when it
// holds none.
rttr::variant unwrap_native_object(const js::value& value);

// Whether a registered name starts "zyk.".
[[nodiscard]] bool is_zyk_name(const rttr::string_view& name);

// Whether the type (or what it wraps, up to two levels deep) is registered
// under a name that starts "zyk." and the type itself is a class or an
// enumeration.
[[nodiscard]] bool is_zyk_type(const rttr::type& type);

// The global object `zyk`, made when the global holds nothing truthy.
js::object get_zyk_object(js::context& ctx);

// The callback behind an exposed instance method: calls it on the native
// value of `self`; without one it logs "function: <name> has no 'this'
// object" and gives null.
js::value native_method_thunk(const rttr::method& method, js::context& ctx, const js::object& function,
    js::object& self, const std::vector<js::value>& args);

// The file that a script of the context names for the method, through the
// context's effect file resolver (set_effect_file_resolver); a context
// without one refuses it with std::runtime_error.
[[nodiscard]] std::string resolve_effect_file(
    const js::context& ctx, const std::string& name, const std::string& method, effect_file_kind kind);

// Whether the value holds no object: empty, a null pointer, or a pointer
// (smart or not) to nothing. Such values never reach the reflection
// library's instances, which would dereference them.
[[nodiscard]] bool holds_nothing(const rttr::variant& value);

// An instance of the object a held value holds: of the raw pointer a shared
// pointer wraps (put in `pointer`, which must outlive the instance), else of
// the held value itself, so a write reaches it. An instance of a shared
// pointer would make the reflection library's data of a pointer to it on the
// script thread; the raw pointer's data is made with the rest.
[[nodiscard]] rttr::instance instance_of(const rttr::variant& held, rttr::variant& pointer);

// The native value that a script object holds (its native data), or null.
[[nodiscard]] rttr::variant* native_holder(const js::object& object);

} // namespace zyk::scripting
