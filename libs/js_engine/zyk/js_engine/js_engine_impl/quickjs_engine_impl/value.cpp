/*
 * Carries data between C++ and QuickJS: host numbers, strings, vectors and objects become engine
 * values, and engine values are read back as C++ types. Each value or object owns one engine_ref,
 * which pairs a JSValue with its context; the access functions wrap a JSValue in one or hand it
 * out for engine calls. Engine calls that may run script code are made inside an evaluation_scope.
 * Failures take two routes: building values and touching properties go through report, while
 * numeric, string and vector conversions leave the engine's exception pending and throw
 * zyk::js::exception.
 */
#include <zyk/js_engine/js_engine_impl/quickjs_engine_impl/engine.hpp>

#include <zyk/utils/error.hpp>
#include <zyk/utils/module_loggers.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

namespace zyk::js {

namespace {

void log_error(const char* message)
{
    module_loggers::java_script().log(severity_level::error, message);
}

// Integral doubles are stored as engine ints, so 3.0 ends up with the same representation as an
// int 3. Ints and floats are immediate values that need no allocation, which is why a null context
// is enough here.
JSValue number_value(double d)
{
    // The range test must come before the cast, because casting an out-of-range double to int32 is
    // undefined behaviour. NaN fails both comparisons and stays a float.
    if (d >= std::numeric_limits<std::int32_t>::min() && d <= std::numeric_limits<std::int32_t>::max()) {
        const auto i = static_cast<std::int32_t>(d);
        const auto back = static_cast<double>(i);
        // Compares bits rather than values: -0.0 casts to 0 and comes back as 0.0, which is
        // numerically equal but has another sign bit, so it stays a float. 2.5 comes back as 2.0
        // and stays a float too.
        if (std::memcmp(&back, &d, sizeof d) == 0) {
            return JS_NewInt32(nullptr, i);
        }
    }
    return __JS_NewFloat64(nullptr, d);
}

JSValue number_value(std::int64_t v)
{
    if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max()) {
        return JS_NewInt32(nullptr, static_cast<std::int32_t>(v));
    }
    // Beyond the int32 range the number becomes a double, which is exact only up to 2^53:
    // 9007199254740993 is stored as 9007199254740992.
    return __JS_NewFloat64(nullptr, static_cast<double>(v));
}

// The exception marker converts as undefined: the exception it stood for
// was reported when the marker was made.
JSValueConst convertible(JSValueConst v)
{
    return JS_IsException(v) ? JS_UNDEFINED : v;
}

bool is_number(JSValueConst v)
{
    // Float tags are tested by macro, because in the engine's NaN-boxed layout a float has no
    // single tag value.
    const int tag = JS_VALUE_GET_TAG(v);
    return tag == JS_TAG_INT || JS_TAG_IS_FLOAT64(tag);
}

// Makes a value from an engine result, reporting a failure.
value made(JSContext* ctx, JSValue v)
{
    report(ctx, v);
    return access::adopt(ctx, v);
}

JSValue new_string(JSContext* ctx, const std::string& text)
{
    return JS_NewStringLen(ctx, text.data(), text.size());
}

} // namespace

// ---- access ---------------------------------------------------------------

engine_ref& access::ref(const value& v)
{
    ZYK_ASSERT_MSG(v.m_ref, "use of a moved-from js::value");
    return *v.m_ref;
}

// Rejects both an object without a reference and one made by collected_instance, whose context is
// null. Callers may therefore use the returned context and value without testing them.
engine_ref& access::ref(const object& o)
{
    if (!o.m_ref || o.m_ref->ctx == nullptr) {
        ZYK_THROW(exception, "js::object holds no script object");
    }
    return *o.m_ref;
}

// Takes over the caller's reference to v, on failure as well: v is released before the throw, so
// the caller must not free it in either case.
value access::adopt(JSContext* ctx, JSValue v)
{
    if (JS_GetContextOpaque(ctx) == nullptr) {
        JS_FreeValue(ctx, v);
        ZYK_THROW(exception, "JSContext has no data");
    }
    return value(std::make_unique<engine_ref>(ctx, v));
}

object access::adopt_object(JSContext* ctx, JSValue v)
{
    if (JS_GetContextOpaque(ctx) == nullptr) {
        JS_FreeValue(ctx, v);
        ZYK_THROW(exception, "JSContext has no data");
    }
    return object(std::make_unique<engine_ref>(ctx, v));
}

// Stands for an instance that scripts can no longer reach: the null context makes access::ref
// throw, while get_native_data still returns the stored pointer.
object access::collected_instance(void* native_data)
{
    auto ref = std::make_unique<engine_ref>(nullptr, JS_UNDEFINED);
    ref->collected_native_data = native_data;
    return object(std::move(ref));
}

// ---- value ----------------------------------------------------------------

value::value(std::unique_ptr<engine_ref> ref) noexcept : m_ref(std::move(ref)) {}

value::value(const value& other)
    : m_ref(engine_ref::copy(other.m_ref.get()))
{
}

value::value(value&& other) noexcept = default;

value& value::operator=(const value& other)
{
    m_ref = engine_ref::copy(other.m_ref.get());
    return *this;
}

value& value::operator=(value&& other) noexcept = default;
value::~value() = default;

value value::null(const context& ctx)
{
    return access::adopt(access::ctx(ctx), JS_NULL);
}

value value::from_bool(const context& ctx, bool v)
{
    JSContext* c = access::ctx(ctx);
    return access::adopt(c, JS_NewBool(c, v));
}

value value::from_int(const context& ctx, int v)
{
    return from_int64(ctx, v);
}

value value::from_int64(const context& ctx, std::int64_t v)
{
    return access::adopt(access::ctx(ctx), number_value(v));
}

value value::from_double(const context& ctx, double v)
{
    return access::adopt(access::ctx(ctx), number_value(v));
}

value value::from_string(const context& ctx, const std::string& text)
{
    JSContext* c = access::ctx(ctx);
    // Creating a string allocates and can fail; the result then holds the exception marker, which
    // later conversions treat as undefined.
    return made(c, new_string(c, text));
}

value value::from_object(const context& ctx, const object& obj)
{
    JSContext* c = access::ctx(ctx);
    return access::share(c, access::ref(obj).v);
}

value value::from_vector(const context& ctx, const std::vector<value>& values)
{
    JSContext* c = access::ctx(ctx);
    value result = made(c, JS_NewArray(c));
    // Without an array there is nothing to fill, so the already reported marker is returned as the
    // result.
    if (JS_IsException(access::ref(result).v)) {
        return result;
    }
    // Borrowed: result keeps the reference that holds the array alive during the loop.
    const JSValue array = access::ref(result).v;
    // Setters that a script put on the array prototype may run.
    const evaluation_scope scope(c);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const value& item = values[i];
        JSValue element = JS_UNDEFINED;
        switch (item.get_type()) {
        case value_kind::null:
            element = JS_NULL;
            break;
        case value_kind::boolean:
            element = JS_NewBool(c, item.to_bool());
            break;
        case value_kind::number:
            element = number_value(item.to_double());
            break;
        case value_kind::string:
            element = new_string(c, item.to_string());
            break;
        case value_kind::object:
            // Setting the property below consumes a reference to the element, so the object is
            // duplicated and the item keeps its own.
            element = JS_DupValue(c, access::ref(item).v);
            break;
        case value_kind::undefined:
            break;
        }
        // The engine takes over element even when the call fails, so it is not freed here. A
        // failed element is reported and the loop goes on with the next one.
        report(c, JS_SetPropertyUint32(c, array, static_cast<std::uint32_t>(i), element) < 0 ? JS_EXCEPTION
                                                                                               : JS_UNDEFINED);
    }
    return result;
}

value_kind value::get_type() const
{
    // A moved-from value reads as undefined here, whereas access::ref asserts on it.
    if (!m_ref) {
        return value_kind::undefined;
    }
    const int tag = JS_VALUE_GET_TAG(m_ref->v);
    if (JS_TAG_IS_FLOAT64(tag)) {
        return value_kind::number;
    }
    switch (tag) {
    case JS_TAG_INT:
        return value_kind::number;
    case JS_TAG_BOOL:
        return value_kind::boolean;
    case JS_TAG_NULL:
        return value_kind::null;
    case JS_TAG_UNDEFINED:
        return value_kind::undefined;
    case JS_TAG_OBJECT:
        return value_kind::object;
    case JS_TAG_STRING:
        return value_kind::string;
    default:
        log_error("unknown js::value type");
        return value_kind::undefined;
    }
}

bool value::to_bool() const
{
    const engine_ref& r = access::ref(*this);
    // The engine answers -1 for an exception, hence the comparison with 0. Conversion to boolean
    // never runs script code, so no evaluation_scope is needed.
    return JS_ToBool(r.ctx, convertible(r.v)) > 0;
}

namespace {

// A number by one of the engine's conversions; another kind is logged with
// the message first. A conversion that raises an exception (a valueOf that
// throws, runs out of time or out of memory) fails: it raises
// zyk::js::exception and leaves the exception to the script call around it.
template<typename T>
T to_number(const engine_ref& r, const char* message, int (*convert)(JSContext*, T*, JSValueConst))
{
    // A wrong kind is only logged and the conversion still goes ahead: the string "12" gives 12
    // along with the message.
    if (!is_number(r.v)) {
        log_error(message);
    }
    T result = 0;
    const evaluation_scope scope(r.ctx);  // valueOf may run
    if (convert(r.ctx, &result, convertible(r.v)) < 0) {
        leave_exception_pending(r.ctx);
        ZYK_THROW(exception, message << ": the conversion failed");
    }
    return result;
}

} // namespace

std::int32_t value::to_int() const
{
    // Follows JavaScript's ToInt32: fractions are cut off, NaN gives 0 and larger numbers wrap
    // modulo 2^32, so 4294967297 becomes 1.
    return to_number<std::int32_t>(access::ref(*this), "Bad js::value cast to int32_t", JS_ToInt32);
}

std::int64_t value::to_int64() const
{
    return to_number<std::int64_t>(access::ref(*this), "Bad js::value cast to int64_t", JS_ToInt64);
}

double value::to_double() const
{
    return to_number<double>(access::ref(*this), "Bad js::value cast to double", JS_ToFloat64);
}

float value::to_float() const
{
    // Converted as a double and narrowed last, so integers above 2^24 may be rounded: 16777217
    // becomes 16777216.
    return static_cast<float>(to_number<double>(access::ref(*this), "Bad js::value cast to float", JS_ToFloat64));
}

std::string value::to_string() const
{
    const engine_ref& r = access::ref(*this);
    if (JS_VALUE_GET_TAG(r.v) != JS_TAG_STRING) {
        log_error("Bad js::value cast to std::string");
    }
    if (r.ctx == nullptr) {
        return {};
    }
    // The explicit length keeps text after an embedded NUL character, which a plain C string would
    // cut off.
    std::size_t length = 0;
    const evaluation_scope scope(r.ctx);  // toString may run
    const char* text = JS_ToCStringLen(r.ctx, &length, convertible(r.v));
    if (text == nullptr) {
        leave_exception_pending(r.ctx);
        ZYK_THROW(exception, "Bad js::value cast to std::string: the conversion failed");
    }
    std::string result(text, length);
    // The buffer belongs to the engine and has to be given back to it, so the text is copied out
    // first.
    JS_FreeCString(r.ctx, text);
    return result;
}

std::vector<value> value::to_vector() const
{
    const engine_ref& r = access::ref(*this);
    if (r.ctx == nullptr || JS_IsArray(r.ctx, r.v) <= 0) {
        ZYK_THROW(exception, "Bad js::value cast to std::vector<value>");
    }
    // A Proxy's traps and getters of the length and the elements may run.
    const evaluation_scope scope(r.ctx);
    JSValue length_value = JS_GetPropertyStr(r.ctx, r.v, "length");
    if (JS_IsException(length_value)) {
        leave_exception_pending(r.ctx);
        ZYK_THROW(exception, "Bad js::value cast to std::vector<value>: reading the length failed");
    }
    // Stays 0 when the length is not a number, which yields an empty vector after the log entry.
    double count = 0;
    if (is_number(length_value)) {
        JS_ToFloat64(r.ctx, &count, length_value);
    } else {
        JS_FreeValue(r.ctx, length_value);
        log_error("object has no property length");
    }
    // Checked before reserving: a Proxy around an array can report whatever length it likes,
    // without holding that many elements.
    if (count > static_cast<double>(max_vector_length)) {
        ZYK_THROW(exception, "Bad js::value cast to std::vector<value>: the array is longer than "
                                 << max_vector_length << " elements");
    }
    std::vector<value> result;
    // The comparison turns NaN and negative lengths into 0; a length of 2.7 is cut to 2.
    const auto length = count > 0 ? static_cast<std::uint32_t>(count) : 0U;
    result.reserve(length);
    for (std::uint32_t i = 0; i < length; ++i) {
        JSValue element = JS_GetPropertyUint32(r.ctx, r.v, i);
        if (JS_IsException(element)) {
            leave_exception_pending(r.ctx);
            ZYK_THROW(exception, "Bad js::value cast to std::vector<value>: reading element " << i << " failed");
        }
        // Each element is owned as soon as it is read, so if a later one throws, the vector's
        // destructor releases those already collected.
        result.push_back(access::adopt(r.ctx, element));
    }
    return result;
}

object value::to_object() const
{
    const engine_ref& r = access::ref(*this);
    if (r.ctx == nullptr) {
        return object();
    }
    return access::share_object(r.ctx, r.v);
}

// Equality by representation, not JavaScript's ===. Reference-counted values are equal only when
// they are the same allocation, so two strings with the same text can differ. Any change here must
// be matched in hash, since equal values have to hash alike.
bool value::operator==(const value& other) const
{
    if (!m_ref || !other.m_ref) {
        return !m_ref && !other.m_ref;
    }
    const JSValue a = m_ref->v;
    const JSValue b = other.m_ref->v;
    const int ta = JS_VALUE_GET_TAG(a);
    const int tb = JS_VALUE_GET_TAG(b);
    const bool da = JS_TAG_IS_FLOAT64(ta);
    const bool db = JS_TAG_IS_FLOAT64(tb);
    // A float never equals an int, even where the numbers agree. Host-made numbers avoid this for
    // integral int32 values, since number_value stores those as ints. NaN equals nothing, itself
    // included.
    if (da || db) {
        return da && db && JS_VALUE_GET_FLOAT64(a) == JS_VALUE_GET_FLOAT64(b);
    }
    if (ta != tb) {
        return false;
    }
    if (JS_VALUE_HAS_REF_COUNT(a)) {
        return JS_VALUE_GET_PTR(a) == JS_VALUE_GET_PTR(b);
    }
    return JS_VALUE_GET_INT(a) == JS_VALUE_GET_INT(b);
}

std::size_t value::hash() const noexcept
{
    if (!m_ref) {
        return 0;
    }
    const JSValue v = m_ref->v;
    const int tag = JS_VALUE_GET_TAG(v);
    std::size_t bits = 0;
    if (JS_TAG_IS_FLOAT64(tag)) {
        const double d = JS_VALUE_GET_FLOAT64(v);
        // 0.0 and -0.0 are equal.
        bits = d == 0.0 ? 0 : std::hash<double>{}(d);
        // Floats mix in a fixed constant instead of their tag: in a NaN-boxed layout the tag
        // depends on the number's bits, so 0.0 and -0.0 could otherwise hash differently.
        return bits ^ 0x9e3779b97f4a7c15U;
    }
    if (JS_VALUE_HAS_REF_COUNT(v)) {
        bits = std::hash<const void*>{}(JS_VALUE_GET_PTR(v));
    } else {
        bits = std::hash<std::int32_t>{}(JS_VALUE_GET_INT(v));
    }
    // The tag separates kinds that share a payload: the int 1 and true both carry 1, but get
    // different hashes.
    return bits ^ (static_cast<std::size_t>(static_cast<unsigned>(tag)) * 0x9e3779b97f4a7c15U);
}

// ---- object ---------------------------------------------------------------

object::object() noexcept = default;

object::object(std::unique_ptr<engine_ref> ref) noexcept : m_ref(std::move(ref)) {}

object::object(const context& ctx)
{
    JSContext* c = access::ctx(ctx);
    JSValue v = JS_NewObject(c);
    report(c, v);
    *this = access::adopt_object(c, v);
}

object::object(const object& other) : m_ref(engine_ref::copy(other.m_ref.get())) {}

object::object(object&& other) noexcept = default;

object& object::operator=(const object& other)
{
    m_ref = engine_ref::copy(other.m_ref.get());
    return *this;
}

object& object::operator=(object&& other) noexcept = default;
object::~object() = default;

value object::get_property(const std::string& name) const
{
    const engine_ref& r = access::ref(*this);
    const JSAtom atom = make_atom(r.ctx, name);
    if (atom == JS_ATOM_NULL) {
        // A name that cannot be made into an atom is reported like a failed read, and the caller
        // gets a value holding the exception marker.
        return made(r.ctx, JS_EXCEPTION);
    }
    JSValue v = JS_UNDEFINED;
    {
        const evaluation_scope scope(r.ctx);  // a getter or a Proxy trap may run
        v = JS_GetProperty(r.ctx, r.v, atom);
    }
    // The atom is a counted reference of its own and is released whether or not the read
    // succeeded.
    JS_FreeAtom(r.ctx, atom);
    return made(r.ctx, v);
}

void object::set_property(const std::string& name, const value& v)
{
    const engine_ref& r = access::ref(*this);
    const JSAtom atom = make_atom(r.ctx, name);
    if (atom == JS_ATOM_NULL) {
        report(r.ctx, JS_EXCEPTION);
        return;
    }
    int result = 0;
    {
        const evaluation_scope scope(r.ctx);  // a setter or a Proxy trap may run
        // The engine consumes the reference it is given, also on failure; the duplicate leaves the
        // caller's value intact.
        result = JS_SetProperty(r.ctx, r.v, atom, JS_DupValue(r.ctx, access::ref(v).v));
    }
    JS_FreeAtom(r.ctx, atom);
    report(r.ctx, result < 0 ? JS_EXCEPTION : JS_UNDEFINED);
}

bool object::is_array() const
{
    const engine_ref& r = access::ref(*this);
    const int result = JS_IsArray(r.ctx, r.v);
    // A revoked Proxy makes the engine raise an exception here; it is reported and the answer is
    // false.
    if (result < 0) {
        report(r.ctx, JS_EXCEPTION);
    }
    return result > 0;
}

void object::set_native_data(void* data)
{
    const engine_ref& r = access::ref(*this);
    // An object that is not a native instance is left untouched, and no error is raised.
    if (is_native_instance(r.ctx, r.v)) {
        JS_SetOpaque(r.v, data);
    }
}

void* object::get_native_data() const
{
    if (!m_ref) {
        return nullptr;
    }
    // Has to come before the instance check, which needs a live context: a collected instance
    // answers from the pointer saved in its reference.
    if (m_ref->ctx == nullptr) {
        return m_ref->collected_native_data;
    }
    if (!is_native_instance(m_ref->ctx, m_ref->v)) {
        return nullptr;
    }
    // JS_GetOpaque returns the pointer only for a matching class id, so the id is taken from the
    // object itself.
    return JS_GetOpaque(m_ref->v, zyk_qjs_class_id(m_ref->v));
}

value object::to_value() const
{
    const engine_ref& r = access::ref(*this);
    return access::share(r.ctx, r.v);
}

} // namespace zyk::js
