#pragma once

// Script values and objects as native code holds them. Each handle owns one
// engine reference to a value of one script context; copying a handle adds a
// reference, destroying it drops one. Every handle must be gone before its
// context shuts down.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zyk::js {

class context;
class object;
struct engine_ref;
struct access;

// The kind of a value as native code sees it.
enum class value_kind : int {
    undefined = 0, // undefined and every engine type not listed here
    null = 1,
    boolean = 2,
    number = 3, // integers and doubles, NaN and the infinities included
    string = 4,
    object = 5, // arrays and functions included
};

class value {
public:
    [[nodiscard]] static value null(const context& ctx);
    [[nodiscard]] static value from_bool(const context& ctx, bool v);
    [[nodiscard]] static value from_int(const context& ctx, int v);
    // An integer when it fits in 32 bits, else the nearest double.
    [[nodiscard]] static value from_int64(const context& ctx, std::int64_t v);
    // An integer when that is exact (so not -0.0), else a double.
    [[nodiscard]] static value from_double(const context& ctx, double v);
    // UTF-8 text; zero bytes are kept.
    [[nodiscard]] static value from_string(const context& ctx, const std::string& text);
    [[nodiscard]] static value from_object(const context& ctx, const object& obj);
    // A new array whose elements are made again from the values' kinds:
    // numbers, strings, booleans and null are copied, objects shared.
    [[nodiscard]] static value from_vector(const context& ctx, const std::vector<value>& values);

    value(const value& other);
    value(value&& other) noexcept;
    value& operator=(const value& other);
    value& operator=(value&& other) noexcept;
    ~value();

    [[nodiscard]] value_kind get_type() const;

    // The engine's conversions. A kind other than number (string for
    // to_string) is logged on "java script" and converted all the same.
    [[nodiscard]] bool to_bool() const;
    [[nodiscard]] std::int32_t to_int() const;
    [[nodiscard]] std::int64_t to_int64() const;
    [[nodiscard]] double to_double() const;
    [[nodiscard]] float to_float() const;
    // UTF-8; zero characters are kept. Empty when no text can be made.
    [[nodiscard]] std::string to_string() const;
    // The elements of an array (holes read as undefined); anything else, an
    // array longer than max_vector_length, or an element whose read throws
    // (a getter, a Proxy trap) raises zyk::js::exception.
    [[nodiscard]] std::vector<value> to_vector() const;
    static constexpr std::uint32_t max_vector_length = 1U << 20;
    // The same engine value as an object handle, whatever its kind.
    [[nodiscard]] object to_object() const;

    // Compares engine representations: an integer and a double of the same
    // number differ, two strings of the same text made apart differ, and
    // objects are equal only when they are the same object.
    [[nodiscard]] bool operator==(const value& other) const;
    // A hash that agrees with operator==: equal values hash alike.
    [[nodiscard]] std::size_t hash() const noexcept;

private:
    friend struct access;
    explicit value(std::unique_ptr<engine_ref> ref) noexcept;
    std::unique_ptr<engine_ref> m_ref;
};

// Hashes values by value::hash, for unordered containers keyed by values.
struct value_hash {
    [[nodiscard]] std::size_t operator()(const value& v) const noexcept { return v.hash(); }
};

// A native function as scripts see it: `function` is the script function
// object that was called, `self` its `this`.
struct function_description {
    using callback_t =
        std::function<value(context& ctx, const object& function, object& self, const std::vector<value>& args)>;

    std::string name;
    callback_t callback;
};

class object {
public:
    // Holds no engine object.
    object() noexcept;
    // A new empty plain object.
    explicit object(const context& ctx);

    object(const object& other);
    object(object&& other) noexcept;
    object& operator=(const object& other);
    object& operator=(object&& other) noexcept;
    virtual ~object();

    // Exceptions raised by the read are reported by the context.
    [[nodiscard]] value get_property(const std::string& name) const;
    // The property takes its own reference; the value stays valid.
    void set_property(const std::string& name, const value& v);
    // Defines a named property holding a native function.
    void set_function(const function_description& description);
    [[nodiscard]] bool is_array() const;

    // The native pointer of an instance of a registered native class.
    // Other objects carry none: setting it on them does nothing, and
    // reading gives null (also for a handle that holds nothing).
    void set_native_data(void* data);
    [[nodiscard]] void* get_native_data() const;

    [[nodiscard]] value to_value() const;

private:
    friend struct access;
    explicit object(std::unique_ptr<engine_ref> ref) noexcept;
    std::unique_ptr<engine_ref> m_ref;
};

} // namespace zyk::js
