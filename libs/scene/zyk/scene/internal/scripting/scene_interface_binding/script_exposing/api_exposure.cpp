/*
 * Builds the script API once per process and publishes it in script contexts. prepare_script_api
 * fills the registry, touches its types and stores the list of what to publish; the exposure
 * functions call it first and then only read that list. Classes become script classes,
 * enumerations plain objects of numbers, and global functions properties of `zyk`. A script object
 * built here owns a heap rttr::variant with its native value: a constructor attaches it, the
 * property hooks look inside it, and the finalizer deletes it.
 */
#include <zyk/scene/internal/scripting/scene_interface_binding/script_exposing/api_exposure.hpp>

#include <zyk/scene/interfaces/scene.hpp>
#include <zyk/scene/internal/scripting/scene_interface_binding/script_api.hpp>
#include <zyk/scene/internal/scripting/scene_interface_binding/script_exposing/value_bridge.hpp>

#include <zyk/js_engine/exception.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/module_loggers.hpp>

#include <rttr/constructor.h>
#include <rttr/enumeration.h>
#include <rttr/instance.h>
#include <rttr/property.h>

#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zyk::scripting {

namespace {

// Metadata key of the single-instance classes. A class whose value for it converts to true stays
// out of g_published, but can still be published through expose_script_engine_types.
const std::string constructable_once = "ConstructableOnce";

bool has_zyk_name(const rttr::type& type)
{
    return is_zyk_name(type.get_name());
}

// What expose_scene_api publishes, taken from the registry once it is whole:
// the classes, records and enumerations under "zyk." names but the
// single-instance classes, and the functions under "zyk." names, in the
// order of their registration.
struct published_api {
    std::vector<rttr::type> types;
    std::vector<rttr::method> functions;
};

// Written once, inside the call_once of prepare_script_api, and read without a lock. A reader must
// therefore call prepare_script_api first, since returning from call_once makes the finished write
// visible to its thread.
published_api g_published;
// Set by prepare_script_api; a failure leaves it to the next call.
std::once_flag g_prepared;

// Makes the reflection library's data of what the member uses: it makes a
// type's data on the first call that names the type, and a class's member
// tables on the first question about them.
void touch_signature(const rttr::method& method)
{
    // The results are dropped on purpose: the calls matter for the data they make. Removing them
    // as dead code would leave that work to the first script thread that needs it.
    static_cast<void>(method.get_return_type());
    static_cast<void>(method.get_declaring_type());
    for (const auto& parameter : method.get_parameter_infos()) {
        static_cast<void>(parameter.get_type());
    }
}

void touch_type(const rttr::type& type)
{
    static_cast<void>(type.get_raw_type());
    static_cast<void>(type.get_wrapped_type());
    static_cast<void>(type.get_template_arguments());
    if (type.is_enumeration()) {
        static_cast<void>(type.get_enumeration().get_underlying_type());
    }
    // Only classes have member tables, so numbers, enumerations and pointers are finished at this
    // point.
    if (!type.is_class()) {
        return;
    }
    static_cast<void>(type.get_base_classes());
    static_cast<void>(type.get_derived_classes());
    for (const auto& method : type.get_methods()) {
        touch_signature(method);
    }
    for (const auto& property : type.get_properties()) {
        static_cast<void>(property.get_type());
        static_cast<void>(property.get_declaring_type());
    }
    for (const auto& constructor : type.get_constructors()) {
        static_cast<void>(constructor.get_instantiated_type());
        static_cast<void>(constructor.get_declaring_type());
        for (const auto& parameter : constructor.get_parameter_infos()) {
            static_cast<void>(parameter.get_type());
        }
    }
}

// Touches every type of the registry, and the types that doing so made,
// until it makes no more.
void touch_every_type()
{
    // Global functions belong to no type, so the loop over types below would miss the types in
    // their signatures.
    for (const auto& function : rttr::type::get_global_methods()) {
        touch_signature(function);
    }
    std::unordered_set<rttr::type> touched;
    // Repeats until a pass finds nothing untouched. With 100 types whose touching adds 3 more, the
    // first pass touches 100, the second only the 3 new ones, and the third none, which ends the
    // loop.
    for (;;) {
        // A copy: touching a type may add types to the registry.
        const auto all = rttr::type::get_types();
        const std::vector<rttr::type> types(all.begin(), all.end());
        bool made = false;
        for (const auto& type : types) {
            if (touched.insert(type).second) {
                touch_type(type);
                made = true;
            }
        }
        if (!made) {
            return;
        }
    }
}

std::string exposed_name(const rttr::string_view& registered)
{
    // Drops the four characters of "zyk.", so "zyk.Touch" becomes "Touch". Callers check the
    // prefix first; substr would throw on a name shorter than four characters.
    return registered.to_string().substr(4);
}

// The reflected type whose properties a held value has: a record built with
// `new` is held through a shared pointer, whose own type has none.
rttr::type property_owner(const rttr::variant& held)
{
    const rttr::type type = held.get_type();
    const rttr::type wrapped = type.get_wrapped_type();
    // The wrapped type can itself be a pointer, hence get_raw_type. A value that is not in a
    // wrapper has no valid wrapped type and is looked up by its own type.
    return wrapped.is_valid() ? wrapped.get_raw_type() : type;
}

rttr::variant& holder_of(const js::object& self, const std::string& name)
{
    // The variant belongs to the script object, so the returned reference is good only until
    // finalizer_hook runs for that object.
    rttr::variant* holder = native_holder(self);
    if (holder == nullptr) {
        ZYK_THROW(js::exception, "property: " << name << " has no 'this' object");
    }
    return *holder;
}

// Serves property reads for all the classes exposed in a context, finding the property by name in
// the held value's type. An empty holder or an unknown name reads as null; only an object without
// a holder throws.
js::value property_getter_hook(js::context& ctx, const js::object& self, const std::string& name)
{
    const rttr::variant& held = holder_of(self, name);
    if (holds_nothing(held)) {
        return js::value::null(ctx);
    }
    const rttr::property property = property_owner(held).get_property(name);
    if (!property.is_valid()) {
        return js::value::null(ctx);
    }
    // An rttr::instance does not own what it refers to, so the variant given to instance_of is a
    // local that outlives the get_value call.
    rttr::variant pointer;
    return convert_from_rttr(ctx, property.get_value(instance_of(held, pointer)));
}

// Stricter than the getter: an empty holder throws here instead of being passed over. Each path
// that returns gives false, and a write that fails leaves as a js::exception.
bool property_setter_hook(js::context& /*ctx*/, const js::object& self, const std::string& name, js::value value)
{
    rttr::variant& held = holder_of(self, name);
    if (holds_nothing(held)) {
        ZYK_THROW(js::exception, "property: " << name << " has no object to set");
    }
    const rttr::property property = property_owner(held).get_property(name);
    if (!property.is_valid()) {
        return false;
    }
    // Converted to the property's declared type beforehand, because set_value does not take a
    // value of another type and reports that by returning false.
    const rttr::variant converted = convert_to_rttr(value, property.get_type());
    rttr::variant pointer;
    if (!property.set_value(instance_of(held, pointer), converted)) {
        ZYK_THROW(js::exception, "Failed to set property `" << name << "` of " << property_owner(held).get_name());
    }
    return false;
}

void finalizer_hook(js::object& instance)
{
    // Deleting a null holder does nothing, which covers objects whose constructor threw before
    // attaching one. Deleting the variant releases a shared pointer it holds, but leaves the
    // target of a raw pointer, such as the host's scene, alone.
    delete native_holder(instance);
}

// Gives the new script object its own heap copy of a native value.
void hold(js::object& instance, const rttr::variant& value)
{
    // The script object owns this variant until finalizer_hook deletes it. When the value is a
    // shared pointer, the copy shares the native object rather than cloning it.
    instance.set_native_data(new rttr::variant(value));
}

// Builds the native object through the type's first reflected constructor.
js::constructor_t reflected_constructor(const rttr::constructor& constructor)
{
    return [constructor](js::context&, js::object& instance, const std::vector<js::value>& args) {
        const auto parameters = constructor.get_parameter_infos();
        const std::string signature = constructor.get_signature().to_string();
        // Extra arguments must be refused here, or the parameter iterator below would run past its
        // end: three arguments for two parameters throw. Fewer arguments pass, and invoke_variadic
        // decides whether the call can be made.
        if (args.size() > parameters.size()) {
            ZYK_THROW(js::exception, "Invalid argument count, correct signanture is " << signature);
        }
        std::vector<rttr::variant> converted;
        converted.reserve(args.size());
        auto parameter = parameters.begin();
        for (const auto& arg : args) {
            converted.push_back(convert_to_rttr(arg, parameter->get_type()));
            ++parameter;
        }
        // Arguments refer to the variants without owning them. They are built after the loop has
        // finished filling `converted`, which must stay alive and unchanged until the invocation
        // returns.
        std::vector<rttr::argument> arguments(converted.begin(), converted.end());
        rttr::variant made = constructor.invoke_variadic(std::move(arguments));
        // A failed invocation is logged, not thrown, so construction goes on and the script object
        // holds an invalid variant.
        if (!made.is_valid()) {
            module_loggers::scripting().log(severity_level::error, "Failed to invoke `" + signature);
        }
        hold(instance, made);
    };
}

// Hands the host's one instance to the first script object; refuses a
// second construction.
js::constructor_t single_instance_constructor(const std::shared_ptr<single_instance>& single, const std::string& name)
{
    return [single, name](js::context&, js::object& instance, const std::vector<js::value>&) {
        // Releasing the holder empties the shared single_instance, so the next construction finds
        // nothing and throws. For the scene, expose_scene_api makes the first construction itself,
        // and a script's own `new zyk.Scene()` is refused.
        if (!single->holder) {
            ZYK_THROW(js::exception, "zyk." << name << " has one instance only");
        }
        instance.set_native_data(single->holder.release());
    };
}

js::value invoke_without_object(const rttr::method& method, js::context& ctx, const std::vector<js::value>& args)
{
    // Static methods and global functions both come through here; neither has an instance, hence
    // the null.
    return call_native_method(ctx, method, args, nullptr);
}

} // namespace

void prepare_script_api()
{
    // If anything inside throws, call_once leaves the flag unset and the next call runs the whole
    // block again. The registrations come first because the touching and the listing below see
    // only what is already in the registry.
    std::call_once(g_prepared, [] {
        register_scene_api();
        register_converters();
        register_scripting_types();
        register_legacy_api();
        // Made on the first call otherwise: the key type of the methods'
        // metadata, and the pointer that holds the host's scene.
        static_cast<void>(rttr::type::get<method_metadata>());
        static_cast<void>(rttr::type::get<interfaces::scene*>());
        touch_every_type();
        published_api published;
        for (const auto& type : rttr::type::get_types()) {
            const rttr::variant once = type.get_metadata(constructable_once);
            // A type without the key gives an invalid variant, so validity is tested before
            // to_bool. The name test also drops the many types that the registry holds only
            // because some signature uses them.
            if (has_zyk_name(type) && (type.is_class() || type.is_enumeration()) && !(once.is_valid() && once.to_bool())) {
                published.types.push_back(type);
            }
        }
        for (const auto& function : rttr::type::get_global_methods()) {
            if (is_zyk_name(function.get_name())) {
                published.functions.push_back(function);
            }
        }
        // Assigned last, so an exception while the list is being built leaves g_published empty
        // rather than half filled.
        g_published = std::move(published);
    });
}

void expose_scene_api(js::context& ctx, interfaces::scene* scene)
{
    prepare_script_api();
    js::register_js_require(ctx);
    js::object zyk = get_zyk_object(ctx);
    // The variant holds only the raw pointer, so neither this object nor the finalizer ever
    // destroys the scene.
    const auto single = std::make_shared<single_instance>(rttr::variant(scene));
    const rttr::type scene_type = rttr::type::get<interfaces::scene>();
    for (const auto& type : g_published.types) {
        expose_zyk_class(ctx, zyk, type, single, scene_type);
    }
    for (const auto& function : g_published.functions) {
        expose_zyk_function(ctx, zyk, function);
    }
    // Has to follow the loops, since it needs the class zyk.Scene to exist. It also uses up the
    // one instance in `single`.
    [[maybe_unused]] const auto made = ctx.eval("zyk.scene = new zyk.Scene()");
}

void expose_script_engine_types(js::context& ctx, const rttr::type& type, const rttr::variant& instance)
{
    prepare_script_api();
    const auto single = std::make_shared<single_instance>(instance);
    js::register_js_require(ctx);
    js::object zyk = get_zyk_object(ctx);
    // The type is passed as its own single_type, so the first `new` of it in a script receives
    // `instance`. This function builds no script object itself; that is left to the caller.
    expose_zyk_class(ctx, zyk, type, single, type);
}

void expose_zyk_class(js::context& ctx, js::object& target, const rttr::type& type,
    const std::shared_ptr<single_instance>& single, const rttr::type& single_type)
{
    if (!has_zyk_name(type) || !(type.is_class() || type.is_enumeration())) {
        return;
    }
    const std::string name = exposed_name(type.get_name());
    if (type.is_enumeration()) {
        target.set_property(name, expose_enum(ctx, type).to_value());
        return;
    }
    js::class_description description;
    description.name = name;
    description.methods = extract_js_methods(type);
    description.properties = extract_js_properties(type);
    // The hooks, like the finalizer below, are set on the context and not on the class. One set of
    // functions therefore serves all the classes exposed here, and setting them again for each
    // class changes nothing.
    ctx.set_property_handlers(property_getter_hook, property_setter_hook);
    const auto constructors = type.get_constructors();
    // A registered constructor wins, and only the first one is used. A single-instance type must
    // therefore be registered without any, or its host instance would never be handed over. A
    // class with neither gets no constructor in its description.
    if (!constructors.empty()) {
        description.constructor = reflected_constructor(*constructors.begin());
    } else if (type == single_type && single) {
        description.constructor = single_instance_constructor(single, name);
    }
    ctx.finalizer = finalizer_hook;
    const js::class_t registered = ctx.register_class(description);
    target.set_property(name, registered.get_export_object().to_value());
}

void expose_zyk_function(js::context& /*ctx*/, js::object& target, const rttr::method& function)
{
    const auto registered = function.get_name();
    if (!is_zyk_name(registered)) {
        return;
    }
    // The function handle is captured by value because the callback outlives this call. "zyk.log"
    // is set as `log` on the target.
    target.set_function({exposed_name(registered),
        [function](js::context& c, const js::object&, js::object&, const std::vector<js::value>& args) {
            return invoke_without_object(function, c, args);
        }});
}

js::object expose_enum(js::context& ctx, const rttr::type& type)
{
    ZYK_ASSERT_MSG(type.is_enumeration(), "Not an enum");
    js::object result(ctx);
    const rttr::enumeration enumeration = type.get_enumeration();
    for (const auto& name : enumeration.get_names()) {
        const rttr::variant number = enumeration.name_to_value(name);
        // name_to_value gives a variant of the enumeration's own type; to_int64 turns it into the
        // number that scripts see. An enumeration with a = 0 and b = 1 becomes an object with a: 0
        // and b: 1.
        result.set_property(name.to_string(), js::value::from_int64(ctx, number.to_int64()));
    }
    return result;
}

std::vector<js::function_description> extract_js_methods(const rttr::type& type_obj)
{
    ZYK_ASSERT_MSG(type_obj.is_class(), "Not a сlass");
    std::vector<js::function_description> methods;
    // get_methods also yields the methods of base classes known to the reflection library, so a
    // derived class offers them to scripts too.
    for (const auto& method : type_obj.get_methods()) {
        js::function_description description;
        description.name = method.get_name().to_string();
        // A static method runs without looking at `this`; an instance method goes through
        // native_method_thunk, which receives the script object as `self`.
        if (method.is_static()) {
            description.callback = [method](js::context& c, const js::object&, js::object&,
                                       const std::vector<js::value>& args) {
                return invoke_without_object(method, c, args);
            };
        } else {
            description.callback = [method](js::context& c, const js::object& function, js::object& self,
                                       const std::vector<js::value>& args) {
                return native_method_thunk(method, c, function, self, args);
            };
        }
        methods.push_back(std::move(description));
    }
    return methods;
}

std::vector<js::property> extract_js_properties(const rttr::type& type_obj)
{
    ZYK_ASSERT_MSG(type_obj.is_class(), "Not a сlass");
    std::vector<js::property> properties;
    for (const auto& property : type_obj.get_properties()) {
        // These entries only declare the names: the callbacks do nothing but return null and
        // false. The values are read and written by property_getter_hook and property_setter_hook,
        // which expose_zyk_class sets on the context.
        properties.push_back({property.get_name().to_string(),
            [](js::context& c, const js::object&, const std::string&) { return js::value::null(c); },
            [](js::context&, const js::object&, const std::string&, js::value) { return false; }});
    }
    return properties;
}

} // namespace zyk::scripting
