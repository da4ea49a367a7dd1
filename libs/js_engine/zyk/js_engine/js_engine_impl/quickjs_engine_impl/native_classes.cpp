/*
 * Makes native C++ classes and functions usable from scripts. A registration builds a prototype
 * object, hangs callable engine objects on it for the methods, the constructor and the property
 * accessors, and remembers the class by name in the engine record. Each callable owns a heap
 * record that its callback reads back and its finalizer deletes. Calls from a script pass through
 * the callbacks, which wrap the engine values in handles, run the native code and turn its result
 * or exception into an engine value. Class identifiers are shared by the whole process under one
 * mutex, while registration with the engine is done per runtime.
 */
#include <zyk/js_engine/js_engine_impl/quickjs_engine_impl/engine.hpp>

#include <zyk/utils/error.hpp>
#include <zyk/utils/module_loggers.hpp>

#include <mutex>

namespace zyk::js {

namespace {

// Engine class identifiers are process-wide, and a runtime sizes its class
// tables by the largest identifier it registers. Native classes therefore
// draw from one shared list: the n-th class that a runtime registers takes
// the n-th identifier, so runtimes made one after another reuse the same
// identifiers instead of growing their tables without end.
std::mutex g_class_ids_mutex;
// Grows only and is never reordered, so an index keeps its identifier for the life of the process.
// Read and extended under g_class_ids_mutex.
std::vector<JSClassID> g_native_class_ids;

// These four stay zero until ensure_engine_class allocates them. The identifier is then the same
// in every runtime, but each runtime still has to register the class itself.
JSClassID g_function_class_id = 0;
JSClassID g_constructor_class_id = 0;
JSClassID g_getter_class_id = 0;
JSClassID g_setter_class_id = 0;

// The index is the number of native classes the runtime has registered so far. With one identifier
// in the list, index 0 returns it and index 1 allocates a second one first.
JSClassID native_class_id(std::size_t index)
{
    std::lock_guard lock(g_class_ids_mutex);
    while (g_native_class_ids.size() <= index) {
        JSClassID id = 0;
        g_native_class_ids.push_back(JS_NewClassID(&id));
    }
    return g_native_class_ids[index];
}

// Owned by the constructor object and deleted by constructor_finalizer. The class is looked up by
// this name at every call, so once the name is registered again, a constructor made earlier builds
// instances of the later class.
struct constructor_data {
    std::string class_name;
    constructor_t callback;
};

// JS_GetOpaque gives null when the object is not of class `id`, which is why the callbacks check
// the result before using it. T must be the type stored for that class, as the cast checks
// nothing.
template<typename T>
T* record_of(JSValueConst obj, JSClassID id)
{
    return static_cast<T*>(JS_GetOpaque(obj, id));
}

// The value handed back to the engine: one more reference. A callback that
// returns the exception marker without a pending exception gives undefined.
JSValue give_back(JSContext* ctx, const value& result)
{
    const JSValue v = access::ref(result).v;
    if (JS_IsException(v)) {
        return JS_UNDEFINED;
    }
    return JS_DupValue(ctx, v);
}

// The engine only lends argv for the length of the call. Each handle takes a reference of its own,
// so a callback may keep a copied argument after it returns.
std::vector<value> arguments(JSContext* ctx, int argc, JSValueConst* argv)
{
    std::vector<value> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        args.push_back(access::share(ctx, argv[i]));
    }
    return args;
}

// Native exceptions stop here: they become script exceptions, so that no
// native exception unwinds through the engine's frames. What a native
// function does is bounded work (js::bounded_work): it ends by itself.

JSValue js_function_callback(JSContext* ctx, JSValueConst func_obj, JSValueConst this_val, int argc,
                             JSValueConst* argv, int /*flags*/)
{
    // Declared outside the try block so that it also covers the conversion of an exception in the
    // catch block.
    const bounded_work bounded;
    try {
        auto* callback = record_of<function_description::callback_t>(func_obj, g_function_class_id);
        if (callback == nullptr) {
            ZYK_THROW(exception, "js_function_callback has no callback data");
        }
        context& c = context_of(ctx);
        const auto args = arguments(ctx, argc, argv);
        const object function = access::share_object(ctx, func_obj);
        object self = access::share_object(ctx, this_val);
        const value result = (*callback)(c, function, self, args);
        // give_back takes the engine's reference while `result` still holds the value; the handles
        // are released only after that.
        return native_result(ctx, give_back(ctx, result));
    } catch (...) {
        return native_result(ctx, throw_current_exception(ctx));
    }
}

// `this` and the call flags are ignored, so a call with or without `new` gives a fresh instance.
// The instance starts with null native data; if the callback throws before attaching any, the
// finalizer hook later gets null.
JSValue js_constructor_callback(JSContext* ctx, JSValueConst func_obj, JSValueConst /*this_val*/, int argc,
                                JSValueConst* argv, int /*flags*/)
{
    const bounded_work bounded;
    try {
        auto* data = record_of<constructor_data>(func_obj, g_constructor_class_id);
        if (data == nullptr) {
            ZYK_THROW(exception, "js_function_callback has no callback data");
        }
        context& c = context_of(ctx);
        const auto args = arguments(ctx, argc, argv);
        class_t instance = c.new_instance(data->class_name, nullptr);
        object& obj = access::record(instance).obj;
        data->callback(c, obj, args);
        return native_result(ctx, JS_DupValue(ctx, access::ref(obj).v));
    } catch (...) {
        return native_result(ctx, throw_current_exception(ctx));
    }
}

JSValue get_property_cb(JSContext* ctx, JSValueConst func_obj, JSValueConst this_val, int /*argc*/,
                        JSValueConst* /*argv*/, int /*flags*/)
{
    const bounded_work bounded;
    try {
        auto* p = record_of<property>(func_obj, g_getter_class_id);
        if (p == nullptr) {
            ZYK_THROW(exception, "get_property_cb has no callback data");
        }
        context& c = context_of(ctx);
        const object self = access::share_object(ctx, this_val);
        const value result = c.property_getter(c, self, p->name);
        return native_result(ctx, give_back(ctx, result));
    } catch (...) {
        return native_result(ctx, throw_current_exception(ctx));
    }
}

JSValue set_property_cb(JSContext* ctx, JSValueConst func_obj, JSValueConst this_val, int argc, JSValueConst* argv,
                        int /*flags*/)
{
    const bounded_work bounded;
    try {
        auto* p = record_of<property>(func_obj, g_setter_class_id);
        // A script can fetch the setter from the property descriptor and call it with no argument,
        // so argc is checked before argv[0] is read.
        if (p == nullptr || argc < 1) {
            ZYK_THROW(exception, "set_property_cb has no callback data");
        }
        context& c = context_of(ctx);
        const object self = access::share_object(ctx, this_val);
        const bool done = c.property_setter(c, self, p->name, access::share(ctx, argv[0]));
        // An assignment in a script discards what a setter returns. A false from the handler is
        // therefore no script error and shows only when the setter is called directly.
        return native_result(ctx, JS_NewBool(ctx, done));
    } catch (...) {
        return native_result(ctx, throw_current_exception(ctx));
    }
}

void function_finalizer(JSRuntime* /*rt*/, JSValue v)
{
    delete record_of<function_description::callback_t>(v, g_function_class_id);
}

void constructor_finalizer(JSRuntime* /*rt*/, JSValue v)
{
    delete record_of<constructor_data>(v, g_constructor_class_id);
}

// Getter and setter each hold their own copy of the property record, so the two finalizers delete
// different objects, in whichever order the engine collects them.
void getter_finalizer(JSRuntime* /*rt*/, JSValue v)
{
    delete record_of<property>(v, g_getter_class_id);
}

void setter_finalizer(JSRuntime* /*rt*/, JSValue v)
{
    delete record_of<property>(v, g_setter_class_id);
}

// Hands the collected instance's native data to the context's hook. The
// handle holds no engine value, so the hook can neither revive the instance
// nor release it again.
void native_class_finalizer(JSRuntime* rt, JSValue v)
{
    // Runs inside the engine's collection, through whose C frames no exception may pass. That
    // includes the one context_of raises when the runtime has no context attached: it is logged
    // and the hook is not called.
    try {
        // All native classes share this finalizer, so the identifier that JS_GetOpaque needs is
        // read from the object itself.
        void* data = JS_GetOpaque(v, zyk_qjs_class_id(v));
        context& c = context_of(rt);
        if (c.finalizer) {
            object instance = access::collected_instance(data);
            c.finalizer(instance);
        }
    } catch (const std::exception& e) {
        module_loggers::java_script().log(severity_level::error, std::string("finalizer failed: ") + e.what());
    } catch (...) {
        module_loggers::java_script().log(severity_level::error, "finalizer failed");
    }
}

// Makes an object of one of the binding's engine classes owning the record.
// Null when the engine refused (the failure is reported).
template<typename T>
JSValue make_native_object(JSContext* ctx, JSClassID id, std::unique_ptr<T> record)
{
    // On failure the record is still held by the unique_ptr and dies with it. Callers get
    // undefined instead of the exception marker because the error was already reported and must
    // not be reported twice.
    JSValue obj = JS_NewObjectClass(ctx, static_cast<int>(id));
    report(ctx, obj);
    if (JS_IsException(obj)) {
        return JS_UNDEFINED;
    }
    // From here on the object owns the record, and the finalizer registered for `id` deletes it.
    // That finalizer must therefore delete the same type T.
    JS_SetOpaque(obj, record.release());
    return obj;
}

JSContext* context_of_ref(const engine_ref& r)
{
    return r.ctx;
}

} // namespace

void ensure_engine_class(JSContext* ctx, JSClassID& id, const char* name, JSClassFinalizer* finalizer,
                         JSClassCall* call)
{
    JSRuntime* rt = JS_GetRuntime(ctx);
    {
        // The lock covers only the shared identifier. Registration below touches nothing but the
        // caller's own runtime.
        std::lock_guard lock(g_class_ids_mutex);
        if (id == 0) {
            JS_NewClassID(&id);
        }
    }
    // A non-zero identifier does not mean the class is known here: another runtime may have
    // allocated it. Only this check tells whether the runtime still needs the registration.
    if (JS_IsRegisteredClass(rt, id)) {
        return;
    }
    JSClassDef def{};
    def.class_name = name;
    def.finalizer = finalizer;
    def.call = call;
    if (JS_NewClass(rt, id, &def) < 0) {
        ZYK_THROW(exception, "Can't register class");
    }
    // JS_SetClassProto takes over the reference that zyk_qjs_function_proto added. It has to come
    // before the first object of the class is made, since an object gets its prototype at
    // creation.
    JS_SetClassProto(ctx, id, zyk_qjs_function_proto(ctx));
}

bool is_native_instance(JSContext* ctx, JSValueConst v)
{
    const JSClassID id = zyk_qjs_class_id(v);
    // A value that is not an object has class 0. The set of identifiers is asked, not the name
    // table, so instances of a class whose name was registered again still count.
    return id != 0 && access::engine(context_of(ctx)).native_class_ids.contains(id);
}

// The new function object owns a copy of the callback, so the description need not outlive this
// call. Failures are reported and leave the function unset; they are not thrown.
void object::set_function(const function_description& description)
{
    const engine_ref& r = access::ref(*this);
    JSContext* ctx = context_of_ref(r);
    ensure_engine_class(ctx, g_function_class_id, "FunctionClass", function_finalizer,
                        js_function_callback);
    JSValue function = make_native_object(ctx, g_function_class_id,
                                          std::make_unique<function_description::callback_t>(description.callback));
    if (JS_IsUndefined(function)) {
        return;
    }
    const JSAtom atom = make_atom(ctx, description.name);
    if (atom == JS_ATOM_NULL) {
        // The function has not been handed to the object yet, so its reference is dropped here.
        JS_FreeValue(ctx, function);
        report(ctx, JS_EXCEPTION);
        return;
    }
    int set = 0;
    {
        const evaluation_scope scope(ctx);  // a setter or a Proxy trap may run
        // JS_SetProperty takes over the reference to `function` even when it fails, so it must not
        // be freed afterwards. The atom remains ours and is freed below.
        set = JS_SetProperty(ctx, r.v, atom, function);
    }
    report(ctx, set < 0 ? JS_EXCEPTION : JS_UNDEFINED);
    JS_FreeAtom(ctx, atom);
}

// ---- class_t --------------------------------------------------------------

class_t::class_t(std::unique_ptr<class_record> record) noexcept : m_record(std::move(record)) {}
// The copy gets a record of its own, but its handle refers to the same engine object. A moved-from
// class_t holds no record and must be assigned to before it is used or copied.
class_t::class_t(const class_t& other) : m_record(std::make_unique<class_record>(*other.m_record)) {}
class_t::class_t(class_t&& other) noexcept = default;

class_t& class_t::operator=(const class_t& other)
{
    if (this != &other) {
        m_record = std::make_unique<class_record>(*other.m_record);
    }
    return *this;
}

class_t& class_t::operator=(class_t&& other) noexcept = default;
class_t::~class_t() = default;

class_t access::make_class(JSClassID id, object obj)
{
    return class_t(std::make_unique<class_record>(class_record{id, std::move(obj)}));
}

int class_t::get_class_id() const noexcept
{
    return static_cast<int>(m_record->class_id);
}

const object& class_t::get_object() const noexcept
{
    return m_record->obj;
}

// Expects the record's object to be the class prototype. Links the two both ways, as script
// classes are: the constructor's `prototype` and the prototype's `constructor`. The constructor is
// then stored as `export`, where get_export_object finds it.
void class_t::set_constructor(const std::string& class_name, constructor_t constructor)
{
    const engine_ref& proto = access::ref(m_record->obj);
    JSContext* ctx = proto.ctx;
    ensure_engine_class(ctx, g_constructor_class_id, "ConstructorClass", constructor_finalizer,
                        js_constructor_callback);
    JSValue ctor = make_native_object(
        ctx, g_constructor_class_id,
        std::make_unique<constructor_data>(constructor_data{class_name, std::move(constructor)}));
    if (JS_IsUndefined(ctor)) {
        return;
    }
    // Without this bit the engine refuses `new` on the object, although a plain call would work.
    JS_SetConstructorBit(ctx, ctor, true);
    // Defining a property takes over the value's reference, hence the duplicates here and below.
    // Flags of 0 make `prototype` read-only, hidden from enumeration and fixed; `constructor`
    // stays replaceable but is not enumerated either.
    report(ctx, JS_DefinePropertyValueStr(ctx, ctor, "prototype", JS_DupValue(ctx, proto.v), 0) < 0
                    ? JS_EXCEPTION
                    : JS_UNDEFINED);
    report(ctx, JS_DefinePropertyValueStr(ctx, proto.v, "constructor", JS_DupValue(ctx, ctor),
                                          JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE) < 0
                    ? JS_EXCEPTION
                    : JS_UNDEFINED);
    // Gives away the one reference that make_native_object returned, so `ctor` must not be freed
    // or used after this line.
    m_record->obj.set_property("export", access::adopt(ctx, ctor));
}

void class_t::add_property(const property& p)
{
    const engine_ref& proto = access::ref(m_record->obj);
    JSContext* ctx = proto.ctx;
    ensure_engine_class(ctx, g_getter_class_id, "GetterClass", getter_finalizer, get_property_cb);
    ensure_engine_class(ctx, g_setter_class_id, "SetterClass", setter_finalizer, set_property_cb);
    JSValue getter = make_native_object(ctx, g_getter_class_id, std::make_unique<property>(p));
    JSValue setter = make_native_object(ctx, g_setter_class_id, std::make_unique<property>(p));
    const JSAtom atom = make_atom(ctx, p.name);
    // Freeing undefined does nothing, so one path serves whichever of the three failed. The
    // objects' failures were reported when they were made; only a failed atom still has its
    // exception pending.
    if (JS_IsUndefined(getter) || JS_IsUndefined(setter) || atom == JS_ATOM_NULL) {
        JS_FreeValue(ctx, getter);
        JS_FreeValue(ctx, setter);
        if (atom == JS_ATOM_NULL) {
            report(ctx, JS_EXCEPTION);
        } else {
            JS_FreeAtom(ctx, atom);
        }
        return;
    }
    const int flags = JS_PROP_CONFIGURABLE | JS_PROP_WRITABLE | JS_PROP_ENUMERABLE;
    // The engine takes over both accessor references whether or not the definition succeeds, so
    // only the atom is left to free.
    report(ctx, JS_DefinePropertyGetSet(ctx, proto.v, atom, getter, setter, flags) < 0 ? JS_EXCEPTION
                                                                                      : JS_UNDEFINED);
    JS_FreeAtom(ctx, atom);
}

// Gives the constructor, or the prototype itself for a class registered without one. It also works
// on a class_t from new_instance, whose object inherits `export` from the prototype.
object class_t::get_export_object() const
{
    return m_record->obj.get_property("export").to_object();
}

// ---- context: classes -------------------------------------------------------

class_t context::register_class(const class_description& description)
{
    engine_record& e = access::engine(*this);
    object prototype(*this);
    // The count of classes registered so far is the index: the third registration asks for index
    // 2. Registering a name again takes a new identifier too, so native_class_ids must gain
    // exactly one entry per registration.
    const JSClassID id = native_class_id(e.native_class_ids.size());
    JSClassDef def{};
    def.class_name = description.name.c_str();
    def.finalizer = native_class_finalizer;
    if (JS_IsRegisteredClass(e.rt, id) || JS_NewClass(e.rt, id, &def) < 0) {
        ZYK_THROW(exception, "Can't register class");
    }
    e.native_class_ids.insert(id);
    // Replaces an earlier class of the same name for new instances only. Existing ones keep their
    // identifier, prototype and finalizer.
    e.classes[description.name] = class_entry{id, description};

    // `result` and `prototype` are handles to one engine object, so the methods and properties
    // added through either appear on both.
    class_t result = access::make_class(id, prototype);
    if (description.constructor) {
        result.set_constructor(description.name, description.constructor);
    }
    for (const auto& method : description.methods) {
        prototype.set_function(method);
    }
    for (const auto& p : description.properties) {
        result.add_property(p);
    }
    // new_instance relies on this: JS_NewObjectClass takes the prototype from the class, which is
    // how instances reach the methods and accessors. The call takes over a reference, hence the
    // duplicate.
    JS_SetClassProto(e.ctx, id, JS_DupValue(e.ctx, access::ref(prototype).v));
    if (!description.constructor) {
        prototype.set_property("export", prototype.to_value());
    }
    return result;
}

class_t context::new_instance(const std::string& class_name, void* native_data)
{
    engine_record& e = access::engine(*this);
    std::string name = class_name;
    // One trailing '*' is dropped, so a pointer type's name finds its class: "Foo*" looks up
    // "Foo", but "Foo**" looks up "Foo*".
    if (!name.empty() && name.back() == '*') {
        name.pop_back();
    }
    const auto found = e.classes.find(name);
    if (found == e.classes.end()) {
        ZYK_THROW(exception, "JSContext has no class");
    }
    const JSClassID id = found->second.class_id;
    JSValue instance = JS_NewObjectClass(e.ctx, static_cast<int>(id));
    if (JS_IsException(instance)) {
        // The engine's own error (out of memory) is what the native call
        // that asked for the instance fails with, reported once.
        leave_exception_pending(e.ctx);
        ZYK_THROW(exception, "the engine made no instance of " << name);
    }
    // The pointer is stored as it is, and null is allowed. Nothing here deletes it; when the
    // instance is collected, native_class_finalizer hands it to the context's hook.
    JS_SetOpaque(instance, native_data);
    return access::make_class(id, access::adopt_object(e.ctx, instance));
}

// The accessor callbacks read the handlers from the context at each call, so a change also applies
// to classes and instances that already exist.
void context::set_property_handlers(property_getter_t getter, property_setter_t setter)
{
    property_getter = std::move(getter);
    property_setter = std::move(setter);
}

} // namespace zyk::js
