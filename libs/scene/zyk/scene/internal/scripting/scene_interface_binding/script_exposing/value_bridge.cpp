/*
 * Moves values between scripts and rttr reflection, and runs reflected methods with script
 * arguments. A call enters at native_method_thunk, which takes the native variant out of `self`
 * and swaps in a resolved effect file name where the method's metadata asks for one.
 * call_native_method then does the memory accounting around invoke_native_method, which converts
 * the arguments through the lookup tables, and its result goes back through convert_from_rttr,
 * where class values become new script objects. register_converters must have filled the tables
 * before the first conversion, because they are read without a lock. The resolver map, in
 * contrast, changes as contexts come and go, so a mutex guards it.
 */
#include <zyk/scene/internal/scripting/scene_interface_binding/script_exposing/value_bridge.hpp>

#include <zyk/scene/internal/scripting/scene_interface_binding/script_api.hpp>

#include <zyk/scene/interfaces/camera.hpp>
#include <zyk/scene/interfaces/component.hpp>
#include <zyk/scene/interfaces/image.hpp>
#include <zyk/scene/interfaces/material.hpp>
#include <zyk/scene/interfaces/mesh_instance.hpp>
#include <zyk/scene/interfaces/morphing.hpp>
#include <zyk/scene/interfaces/types.hpp>

#include <zyk/js_engine/exception.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/load_budget.hpp>
#include <zyk/utils/memory_bounds.hpp>
#include <zyk/utils/module_loggers.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace {

using from_rttr_converter = std::function<zyk::js::value(const zyk::js::context&, const rttr::variant&)>;
using to_rttr_converter = std::function<rttr::variant(const zyk::js::value&)>;

// Written once by register_converters, read only afterwards.
std::unordered_map<rttr::type, from_rttr_converter> convert_from_rttr_map;
// Keyed by the wanted parameter type. convert_to_rttr looks here before it tests for a "zyk."
// name, so a type with an entry gets its own rule and not the plain held value.
std::unordered_map<rttr::type, to_rttr_converter> convert_to_rttr_map;
// Records that a script builds with `new` are held through a shared pointer;
// a parameter of the record's type takes the record's value. Keyed by the
// shared pointer's type.
std::unordered_map<rttr::type, std::function<rttr::variant(const rttr::variant&)>> shared_record_map;

// The effect file resolvers of the contexts that have one.
std::mutex effect_file_resolvers_mutex;
// The key is the context's address and nothing here tracks its lifetime. An entry has to be
// erased, by setting an empty resolver, before the context goes away, or a later context at the
// same address would find it.
std::unordered_map<const zyk::js::context*, zyk::scripting::effect_file_resolver> effect_file_resolvers;

} // namespace

namespace zyk::scripting {

namespace {

void log_error(const std::string& message)
{
    module_loggers::scripting().log(severity_level::error, message);
}

bool is_array(const js::value& v)
{
    return v.get_type() == js::value_kind::object && v.to_object().is_array();
}

template<typename T>
void add_shared_record()
{
    shared_record_map[rttr::type::get<std::shared_ptr<T>>()] = [](const rttr::variant& held) {
        const auto& record = held.get_value<std::shared_ptr<T>>();
        // A null shared pointer gives an empty variant instead of being dereferenced.
        return record ? rttr::variant(*record) : rttr::variant();
    };
}

// The native value held by a script object, its record's value when it is
// a record built with `new`; empty when the value holds none.
rttr::variant held_value(const js::value& v)
{
    rttr::variant held = unwrap_native_object(v);
    const auto record = shared_record_map.find(held.get_type());
    if (record != shared_record_map.end()) {
        // The record is copied out of its shared pointer, so the called method gets a value of its
        // own and later changes to the script's record do not reach it.
        return record->second(held);
    }
    // Other held values go on as they are: a held shared pointer still points at the same native
    // object.
    return held;
}

// The first `count` numbers of a script array; an array of fewer numbers is
// refused (raising, so that no record is read past its numbers).
std::vector<float> numbers_of(const js::value& v, std::size_t count)
{
    const auto elements = v.to_vector();
    // Only too few numbers are refused; extra ones are ignored. With a count of 3, an array of 5
    // gives its first 3 and an array of 2 raises.
    if (elements.size() < count) {
        ZYK_THROW(js::exception, "Expected an array of " << count << " numbers, got " << elements.size());
    }
    std::vector<float> numbers;
    numbers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        numbers.push_back(elements[i].to_float());
    }
    return numbers;
}

// The record's float fields, in order, from the numbers.
template<typename T, std::size_t... I>
T record_of(const std::vector<float>& numbers, std::index_sequence<I...>)
{
    // The size check proves that the record is exactly this many floats, with no padding and no
    // further field that the braces below would leave at zero. For three indices they expand to
    // T{numbers.at(0), numbers.at(1), numbers.at(2)}, so the order of the fields in the record is
    // the order of the script array.
    static_assert(sizeof(T) == sizeof...(I) * sizeof(float));
    return T{numbers.at(I)...};
}

// Turns the count N into the index list 0 to N-1 that the overload above unpacks.
template<typename T, std::size_t N>
T record_of(const std::vector<float>& numbers)
{
    return record_of<T>(numbers, std::make_index_sequence<N>());
}

// Vector rule: an array gives the record from its first N numbers; an object
// that holds a native value gives that value, whatever it is.
template<typename T, std::size_t N>
rttr::variant vector_from(const js::value& v)
{
    static_assert(sizeof(T) == N * sizeof(float));
    // The kind is tested before to_object is called. An object without native data is not taken
    // here and goes on to the number rule below.
    if (!is_array(v) && v.get_type() == js::value_kind::object && native_holder(v.to_object()) != nullptr) {
        return held_value(v);
    }
    return record_of<T, N>(numbers_of(v, N));
}

// Matrix rule: an array of `Rows` rows of 4 numbers, row by row.
template<typename T, std::size_t Rows>
rttr::variant matrix_from(const js::value& v)
{
    static_assert(sizeof(T) == Rows * 4 * sizeof(float));
    // What is not an array is left to the vector rule, mainly for its branch that takes the native
    // value held by an object.
    if (!is_array(v)) {
        return vector_from<T, Rows * 4>(v);
    }
    const auto rows = v.to_vector();
    for (const auto& row : rows) {
        if (!is_array(row)) {
            log_error("js::value not an array of arrays");
            break;
        }
    }
    std::vector<std::vector<float>> numbers;
    numbers.reserve(rows.size());
    for (const auto& row : rows) {
        numbers.push_back(numbers_of(row, 4));
    }
    // Rows past the needed count are dropped here, but they were converted above, so an extra row
    // with fewer than 4 numbers still raises.
    if (numbers.size() < Rows) {
        ZYK_THROW(js::exception, "Expected an array of " << Rows << " rows, got " << numbers.size());
    }
    // Each row was cut to 4 numbers, so the flat list has exactly Rows * 4 entries and row r,
    // column c lands at r * 4 + c: row 1, column 2 is entry 6.
    std::vector<float> all;
    all.reserve(Rows * 4);
    for (std::size_t r = 0; r < Rows; ++r) {
        all.insert(all.end(), numbers[r].begin(), numbers[r].end());
    }
    return record_of<T, Rows * 4>(all);
}

// The script number, narrowed to the enumeration's underlying type.
template<typename E>
void add_enumeration()
{
    convert_to_rttr_map[rttr::type::get<E>()] = [](const js::value& v) {
        return rttr::variant(static_cast<E>(static_cast<std::underlying_type_t<E>>(v.to_int64())));
    };
}

// Sub-geometry names of a render task: none for undefined or null, else an
// array of strings.
rttr::variant optional_names(const js::value& v)
{
    const auto kind = v.get_type();
    // Absent and empty differ: undefined or null gives an optional without a value, while an empty
    // array gives an optional that holds an empty list.
    if (kind == js::value_kind::undefined || kind == js::value_kind::null) {
        return std::optional<std::vector<std::string>>();
    }
    std::vector<std::string> names;
    for (const auto& element : v.to_vector()) {
        names.push_back(element.to_string());
    }
    return std::optional<std::vector<std::string>>(std::move(names));
}

std::string signature_of(const rttr::method& method)
{
    return method.get_signature().to_string();
}

} // namespace

// Works by comparing with a variant of nullptr: a raw pointer directly, a wrapper such as a shared
// pointer after one layer is taken off. A wrapper around something other than a pointer counts as
// holding an object, and so does a plain value.
bool holds_nothing(const rttr::variant& value)
{
    if (!value.is_valid()) {
        return true;
    }
    const rttr::type type = value.get_type();
    if (type.is_pointer()) {
        return value == rttr::variant(nullptr);
    }
    if (type.is_wrapper()) {
        const rttr::variant inner = value.extract_wrapped_value();
        return inner.get_type().is_pointer() && inner == rttr::variant(nullptr);
    }
    return false;
}

// The returned instance only refers to storage owned by the caller: `held` for a plain value,
// `pointer` for a wrapper. That is why the extracted pointer goes to an out parameter; a local
// variant would be gone on return.
rttr::instance instance_of(const rttr::variant& held, rttr::variant& pointer)
{
    if (!held.get_type().is_wrapper()) {
        return rttr::instance(held);
    }
    pointer = held.extract_wrapped_value();
    return rttr::instance(pointer);
}

// The cast is unchecked, so it is valid only for objects whose native data was set from an
// rttr::variant, as wrap_native_object does. The script object keeps ownership, and callers must
// not delete the result.
rttr::variant* native_holder(const js::object& object)
{
    return static_cast<rttr::variant*>(object.get_native_data());
}

// Lookup is by exact type, so a type without an entry falls through to the later branches of
// convert_from_rttr and convert_to_rttr. The two tables are not mirror images: vectors and
// matrices can be given as arrays, but have no entry for the way back and so reach scripts as
// wrapped objects.
void register_converters()
{
    using js::context;
    using js::value;
    namespace i = zyk::interfaces;

    convert_from_rttr_map[rttr::type::get<std::int64_t>()] = [](const context& c, const rttr::variant& v) {
        return value::from_int64(c, v.get_value<std::int64_t>());
    };
    convert_from_rttr_map[rttr::type::get<int>()] = [](const context& c, const rttr::variant& v) {
        return value::from_int(c, v.get_value<int>());
    };
    convert_from_rttr_map[rttr::type::get<bool>()] = [](const context& c, const rttr::variant& v) {
        return value::from_bool(c, v.get_value<bool>());
    };
    // Widening is exact, so a script sees the float's true value: 0.5f stays 0.5, but 0.1f shows
    // as 0.10000000149011612.
    convert_from_rttr_map[rttr::type::get<float>()] = [](const context& c, const rttr::variant& v) {
        return value::from_double(c, static_cast<double>(v.get_value<float>()));
    };
    convert_from_rttr_map[rttr::type::get<double>()] = [](const context& c, const rttr::variant& v) {
        return value::from_double(c, v.get_value<double>());
    };
    convert_from_rttr_map[rttr::type::get<std::string>()] = [](const context& c, const rttr::variant& v) {
        return value::from_string(c, v.get_value<std::string>());
    };
    // Sizes and indices that the scene keeps unsigned.
    convert_from_rttr_map[rttr::type::get<std::uint32_t>()] = [](const context& c, const rttr::variant& v) {
        // Passed as 64 bits because the upper half of the range, such as 4294967295, does not fit
        // a signed 32-bit integer.
        return value::from_int64(c, v.get_value<std::uint32_t>());
    };

    convert_to_rttr_map[rttr::type::get<std::int64_t>()] = [](const value& v) { return rttr::variant(v.to_int64()); };
    convert_to_rttr_map[rttr::type::get<int>()] = [](const value& v) { return rttr::variant(v.to_int()); };
    convert_to_rttr_map[rttr::type::get<bool>()] = [](const value& v) { return rttr::variant(v.to_bool()); };
    convert_to_rttr_map[rttr::type::get<float>()] = [](const value& v) { return rttr::variant(v.to_float()); };
    convert_to_rttr_map[rttr::type::get<double>()] = [](const value& v) { return rttr::variant(v.to_double()); };
    convert_to_rttr_map[rttr::type::get<std::string>()] = [](const value& v) { return rttr::variant(v.to_string()); };
    convert_to_rttr_map[rttr::type::get<std::uint32_t>()] = [](const value& v) {
        // Read as 64 bits for the same reason; the cast then keeps the low 32 bits.
        return rttr::variant(static_cast<std::uint32_t>(v.to_int64()));
    };
    convert_to_rttr_map[rttr::type::get<i::vec3>()] = vector_from<i::vec3, 3>;
    convert_to_rttr_map[rttr::type::get<i::vec4>()] = vector_from<i::vec4, 4>;
    convert_to_rttr_map[rttr::type::get<i::mat2x4>()] = matrix_from<i::mat2x4, 2>;
    convert_to_rttr_map[rttr::type::get<i::mat3x4>()] = matrix_from<i::mat3x4, 3>;
    convert_to_rttr_map[rttr::type::get<i::mat4x4>()] = matrix_from<i::mat4x4, 4>;
    add_enumeration<i::texture_filtering_mode>();
    add_enumeration<i::animation_mode>();
    add_enumeration<i::attachment_type>();
    add_enumeration<i::blending_mode>();
    add_enumeration<i::morphing_type>();
    add_enumeration<i::image_type>();
    add_enumeration<i::projection_type>();
    add_enumeration<i::segmentation_mask_type>();
    add_enumeration<i::component_type>();
    add_enumeration<i::camera_texture_format>();
    convert_to_rttr_map[rttr::type::get<std::optional<std::vector<std::string>>>()] = optional_names;

    // These entries unpack what an object holds and do not make a type convertible from arrays.
    // state, camera_parameters and eyes_status have no entry in convert_to_rttr_map, so parameters
    // of these types reach held_value only through the name test at the end of convert_to_rttr.
    add_shared_record<i::state>();
    add_shared_record<i::vec3>();
    add_shared_record<i::vec4>();
    add_shared_record<i::mat2x4>();
    add_shared_record<i::mat3x4>();
    add_shared_record<i::mat4x4>();
    add_shared_record<i::camera_parameters>();
    add_shared_record<i::eyes_status>();

    // The types that the conversions name, made here with the rest
    // (prepare_script_api): a parameter that takes the script value itself,
    // and the null pointer that an empty object is compared with.
    static_cast<void>(rttr::type::get<js::value>());
    static_cast<void>(rttr::variant(nullptr).get_type());
}

// The order of the tests matters. std::string and the standard containers are classes too, so the
// table and the container branch must come before the class branch, which would try to wrap them
// as exposed objects.
js::value convert_from_rttr(js::context& ctx, const rttr::variant& value)
{
    if (!value.is_valid()) {
        return js::value::null(ctx);
    }
    ZYK_ASSERT_MSG(!::convert_from_rttr_map.empty(), "need to registry convertors");
    const rttr::type type = value.get_type();
    const auto converter = convert_from_rttr_map.find(type);
    if (converter != convert_from_rttr_map.end()) {
        return converter->second(ctx, value);
    }
    if (type.is_sequential_container()) {
        std::vector<js::value> elements;
        // The view hands out elements inside a reference wrapper; taking it off gives the
        // element's own type, which the table lookup needs. The recursion turns nested containers
        // into nested arrays.
        for (const auto& element : value.create_sequential_view()) {
            elements.push_back(convert_from_rttr(ctx, element.extract_wrapped_value()));
        }
        return js::value::from_vector(ctx, elements);
    }
    if (type.is_enumeration()) {
        bool ok = false;
        const auto number = value.to_int64(&ok);
        return ok ? js::value::from_int64(ctx, number) : js::value::null(ctx);
    }
    if (!type.is_class()) {
        return js::value::null(ctx);
    }
    // An empty shared pointer (a find that found nothing) is null to scripts.
    if (holds_nothing(value)) {
        return js::value::null(ctx);
    }
    return wrap_native_object(ctx, value);
}

rttr::variant convert_to_rttr(const js::value& value, const rttr::type& wanted)
{
    // Tested before the table, which has no entry for js::value, so that a method can take the
    // script value unconverted.
    if (wanted == rttr::type::get<js::value>()) {
        return value;
    }
    ZYK_ASSERT_MSG(!::convert_to_rttr_map.empty(), "need to registry convertors");
    const auto converter = convert_to_rttr_map.find(wanted);
    if (converter != convert_to_rttr_map.end()) {
        return converter->second(value);
    }
    if (!is_zyk_type(wanted)) {
        return rttr::variant(nullptr);
    }
    // The held type is not compared with the wanted one. On a mismatch rttr declines the call and
    // returns an invalid variant, which invoke_native_method logs. A value that is not an object
    // gives an empty variant here.
    return held_value(value);
}

std::size_t count_parameters(const rttr::method& method)
{
    return method.get_parameter_infos().size();
}

rttr::variant invoke_native_method(
    const rttr::method& method, const std::vector<js::value>& args, const rttr::variant* instance)
{
    // The count must match exactly, and parameters with registered defaults are counted too: a
    // method of three parameters, one with a default, is refused when given two arguments.
    if (args.size() != count_parameters(method)) {
        log_error("Invalid argument count, correct signanture is " + signature_of(method));
        return {};
    }
    std::vector<rttr::variant> converted;
    converted.reserve(args.size());
    std::size_t i = 0;
    // A conversion that raises does so before the method runs, so a bad argument leaves the native
    // object untouched.
    for (const auto& parameter : method.get_parameter_infos()) {
        converted.push_back(convert_to_rttr(args[i++], parameter.get_type()));
    }
    // An rttr::argument refers to its variant and does not copy it, so `converted` must stay alive
    // and unchanged until the call has returned.
    std::vector<rttr::argument> arguments(converted.begin(), converted.end());
    rttr::variant result;
    // A null `instance` means a function that needs no object. An instance that is given but holds
    // nothing skips the call, leaves the result empty and is reported as a failure below.
    if (instance == nullptr) {
        result = method.invoke_variadic(rttr::instance(), std::move(arguments));
    } else if (!holds_nothing(*instance)) {
        rttr::variant pointer;
        result = method.invoke_variadic(instance_of(*instance, pointer), std::move(arguments));
    }
    // rttr returns a valid variant of type void for a method without a result, so only a call that
    // did not take place is logged. convert_from_rttr later turns that void value into null.
    if (!result.is_valid()) {
        log_error("Failed to invoke `" + signature_of(method));
    }
    return result;
}

bool is_zyk_name(const rttr::string_view& name)
{
    // Taking the prefix from position 0 is fine for names shorter than four characters: "zyk"
    // yields "zyk", which does not compare equal.
    return std::string_view(name.data(), name.size()).substr(0, 4) == "zyk.";
}

// The name comes from the innermost type, the kind from the type itself. A shared pointer has no
// "zyk." name of its own, so what it wraps is tested for the name while the pointer type passes as
// a class; a raw pointer is not a class and fails.
bool is_zyk_type(const rttr::type& type)
{
    rttr::type named = type;
    const rttr::type wrapped = type.get_wrapped_type();
    if (wrapped.is_valid()) {
        named = wrapped;
        const rttr::type inner = wrapped.get_wrapped_type();
        if (inner.is_valid()) {
            named = inner;
        }
    }
    return is_zyk_name(named.get_name()) && (type.is_class() || type.is_enumeration());
}

js::object get_zyk_object(js::context& ctx)
{
    js::object global = ctx.get_global_object();
    const js::value existing = global.get_property("zyk");
    if (existing.to_bool()) {
        return existing.to_object();
    }
    js::object zyk(ctx);
    // Stored on the global object before it is returned, so the next call finds this same object.
    global.set_property("zyk", zyk.to_value());
    return zyk;
}

// The registered name must start with "zyk.", because the first four characters are cut off to get
// the class name: "zyk.camera" is looked up as "camera". With two layers of wrapping, such as a
// reference to a shared pointer, the outer one is removed so that the script object holds the
// inner wrapper itself and not a reference into someone else's storage.
js::value wrap_native_object(js::context& ctx, const rttr::variant& value)
{
    std::string name = value.get_type().get_name().to_string();
    rttr::variant held = value;
    const rttr::type wrapped = value.get_type().get_wrapped_type();
    if (wrapped.is_valid()) {
        name = wrapped.get_name().to_string();
        const rttr::type inner = wrapped.get_wrapped_type();
        if (inner.is_valid()) {
            held = value.extract_wrapped_value();
            name = inner.get_name().to_string();
        }
    }
    // The unique pointer owns the variant until the script object exists, so it is freed if
    // new_instance raises. After release() the context's finalizer hook frees it; keeping
    // ownership here as well would free it twice.
    auto holder = std::make_unique<rttr::variant>(std::move(held));
    const js::class_t instance = ctx.new_instance(name.substr(4), holder.get());
    holder.release();
    return instance.get_object().to_value();
}

rttr::variant unwrap_native_object(const js::value& value)
{
    if (value.get_type() != js::value_kind::object) {
        return {};
    }
    const rttr::variant* holder = native_holder(value.to_object());
    // Copying the variant copies what it stores: for a shared pointer, the copy refers to the same
    // object and keeps it alive.
    return holder != nullptr ? *holder : rttr::variant();
}

js::value native_method_thunk(const rttr::method& method, js::context& ctx, const js::object& /*function*/,
    js::object& self, const std::vector<js::value>& args)
{
    const rttr::variant* holder = native_holder(self);
    if (holder == nullptr) {
        log_error("function: " + method.get_name().to_string() + " has no 'this' object");
        return js::value::null(ctx);
    }
    const auto file = method.get_metadata(method_metadata::effect_file);
    // When the file argument is missing, the call goes on unresolved and invoke_native_method
    // reports the wrong count.
    if (file.is_valid() && file.get_value<effect_file_parameter>().index < args.size()) {
        // The file that the script names, as the effect folder has it.
        const auto [index, kind] = file.get_value<effect_file_parameter>();
        // The arguments are const, so the name is replaced in a copy. call_native_method sees only
        // the resolved name, and it is this text whose length it counts for a factory.
        auto resolved = args;
        resolved[index] = js::value::from_string(
            ctx, resolve_effect_file(ctx, args[index].to_string(), method.get_name().to_string(), kind));
        return call_native_method(ctx, method, resolved, holder);
    }
    return call_native_method(ctx, method, args, holder);
}

// The order is check, call, count, convert. The limit is checked first for amounts known in
// advance, the call runs under a load budget if it can make an object hold more, and the real
// sizes are reported once they can be measured. The conversion comes last, so a count that raises
// leaves no new script object behind.
js::value call_native_method(js::context& ctx, const rttr::method& method, const std::vector<js::value>& args,
    const rttr::variant* instance)
{
    const rttr::variant creates = method.get_metadata(method_metadata::creates);
    const rttr::variant grows = method.get_metadata(method_metadata::grows);
    const rttr::variant holds = method.get_metadata(method_metadata::holds);
    const rttr::variant fills = method.get_metadata(method_metadata::fills);
    // Methods without any of the four marks skip the accounting altogether.
    if (!creates.is_valid() && !grows.is_valid() && !holds.is_valid() && !fills.is_valid()) {
        return convert_from_rttr(ctx, invoke_native_method(method, args, instance));
    }
    // A factory of an object (the asset manager) also files what it makes
    // under the texts it was given: they count with the object.
    std::size_t filed = 0;
    // Adds up the lengths of the string arguments: "a.png" and "main" give 5 + 4 = 9 bytes.
    // Without an instance there is no factory to file anything, and the sum stays 0.
    if (creates.is_valid() && instance != nullptr) {
        for (const auto& arg : args) {
            if (arg.get_type() == js::value_kind::string) {
                filed += arg.to_string().size();
            }
        }
    }
    // Refused before anything is made: a factory may keep what it makes
    // (the asset manager does).
    if (creates.is_valid() || grows.is_valid()) {
        // Only a check; the amounts are reported after the call. A method marked both ways asks
        // for the sum of both parts in one go, so two parts that fit singly but not together are
        // refused.
        ctx.check_native_memory((creates.is_valid() ? memory_bounds::script_object_bytes + filed : 0) +
            (grows.is_valid() ? memory_bounds::script_record_bytes : 0));
    }
    // A load into the object that the call fills or makes hold more asks,
    // before it reads or decodes a file, whether what the object will hold
    // then fits: only what it holds beyond what it holds now is new.
    std::optional<load_budget> budget;
    // When both marks are present, the size of the instance is the baseline and the argument is
    // not measured.
    if (holds.is_valid() || fills.is_valid()) {
        std::size_t held = 0;
        if (holds.is_valid() && instance != nullptr) {
            held = holds.get_value<counted_object>().size(*instance);
        } else if (fills.is_valid()) {
            const auto& [index, counted] = fills.get_value<counted_argument>();
            // The argument count has not been checked yet at this point, so an index past the end
            // gives 0 instead of reading outside the list.
            held = index < args.size() ? counted.size(unwrap_native_object(args[index])) : 0;
        }
        // With 300 bytes held now, a load that would bring the object to 1000 asks for 700, and
        // one that ends at 200 asks for nothing.
        budget.emplace([&ctx, held](std::size_t bytes) {
            if (bytes > held) {
                ctx.check_native_memory(bytes - held);
            }
        });
    }
    const rttr::variant result = invoke_native_method(method, args, instance);
    // The budget covers just the call itself. If the call raises, leaving the function destroys it
    // too.
    budget.reset();
    if (creates.is_valid()) {
        const auto& counted = creates.get_value<counted_object>();
        const auto owner = counted.owner(result);
        // The fixed cost and the filed texts are reported apart from the measured size below,
        // under the same owner.
        ctx.count_native_object(owner, memory_bounds::script_object_bytes + filed);
        ctx.count_native_size(owner, counted.size(result));
    }
    if (grows.is_valid() && instance != nullptr) {
        // A fixed amount for each call, unlike the marks below, which measure the object's whole
        // size anew.
        ctx.count_native_growth(grows.get_value<counted_object>().owner(*instance), memory_bounds::script_record_bytes);
    }
    if (holds.is_valid() && instance != nullptr) {
        // What the call made the instance keep counts by its size now.
        const auto& counted = holds.get_value<counted_object>();
        ctx.count_native_size(counted.owner(*instance), counted.size(*instance));
    }
    if (fills.is_valid()) {
        // What the call made the object of its argument keep, likewise.
        const auto& [index, counted] = fills.get_value<counted_argument>();
        if (index < args.size()) {
            const rttr::variant filled = unwrap_native_object(args[index]);
            ctx.count_native_size(counted.owner(filled), counted.size(filled));
        }
    }
    return convert_from_rttr(ctx, result);
}

void set_effect_file_resolver(const js::context& ctx, effect_file_resolver resolver)
{
    const std::lock_guard lock(effect_file_resolvers_mutex);
    // An empty function removes the entry, after which resolve_effect_file refuses names for this
    // context; a non-empty one replaces what was set before.
    if (resolver) {
        effect_file_resolvers[&ctx] = std::move(resolver);
    } else {
        effect_file_resolvers.erase(&ctx);
    }
}

std::string resolve_effect_file(
    const js::context& ctx, const std::string& name, const std::string& method, effect_file_kind kind)
{
    // The resolver is copied under the lock and called outside it. It can then run for long, or
    // set a resolver itself, without blocking on the non-recursive mutex, and the copy stays valid
    // if the entry is replaced or erased meanwhile.
    effect_file_resolver resolver;
    {
        const std::lock_guard lock(effect_file_resolvers_mutex);
        const auto found = effect_file_resolvers.find(&ctx);
        if (found != effect_file_resolvers.end()) {
            resolver = found->second;
        }
    }
    if (!resolver) {
        ZYK_THROW(std::runtime_error,
            "file name \"" << name << "\" of " << method << ": the script has no effect folder.");
    }
    return resolver(name, method, kind);
}

} // namespace zyk::scripting
