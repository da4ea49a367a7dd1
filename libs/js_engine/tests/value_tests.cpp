/*
 * Checks the native handles for engine values and objects against a running engine. Each test
 * makes handles, either natively through the value::from_ functions or by evaluating script text
 * with run(), then compares them, converts them back or reads their properties. What a conversion
 * logs is part of its contract, so most tests end by comparing js_errors() with an exact list, and
 * those that need a fresh list clear `logs` first. Script state set on the global object lasts for
 * the whole test, so later evaluations in it see the same variables and functions.
 */
#include "js_fixture.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <utility>

namespace {

using zyk::js::value;
using zyk::js::value_kind;
using zyk::testing::located;
using zyk::testing::message_of;
using zyk::testing::without_line;

class value_test : public zyk::test::js_test {};

// An exact 32-bit whole number takes the integer form however it was made, and everything else
// stays a double. Without this, 3.0 from native code and the literal 3 in a script would compare
// unequal, because handle equality does not convert between the two forms.
TEST_F(value_test, numbers_are_integers_only_when_that_is_exact)
{
    // Equality compares representations, so it shows which form a number took.
    EXPECT_TRUE(value::from_double(ctx, 3.0) == value::from_int(ctx, 3));
    EXPECT_TRUE(value::from_double(ctx, 3.0) == run("3"));
    // The integer form has no negative zero, so -0.0 has to stay a double; folding it into 0 would
    // lose the sign that is read back further down.
    EXPECT_FALSE(value::from_double(ctx, -0.0) == value::from_int(ctx, 0));
    // 2147483648.5 - 0.5 is exactly 2147483648.0, one past the largest 32-bit integer, so both
    // sides must have taken the double form.
    EXPECT_TRUE(value::from_int64(ctx, std::int64_t{1} << 31) == value::from_double(ctx, 2147483648.5 - 0.5));
    // Guards against clamping: a value forced into 32 bits at its upper limit would equal
    // 2147483647.
    EXPECT_FALSE(value::from_int64(ctx, std::int64_t{1} << 31) == run("2147483647"));
    EXPECT_EQ(value::from_int64(ctx, std::int64_t{1} << 31).to_double(), 2147483648.0);
    EXPECT_TRUE(value::from_int64(ctx, -5) == value::from_int(ctx, -5));
    EXPECT_TRUE(std::isnan(value::from_double(ctx, std::nan("")).to_double()));
    EXPECT_EQ(value::from_double(ctx, -std::numeric_limits<double>::infinity()).to_double(),
              -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::signbit(value::from_double(ctx, -0.0).to_double()));
    EXPECT_EQ(value::from_double(ctx, 2.5).get_type(), value_kind::number);
    EXPECT_TRUE(js_errors().empty());
}

// Handle equality is stricter than the script's `==`: objects and strings compare by identity, and
// primitives by kind and stored form.
TEST_F(value_test, equality_compares_engine_representations)
{
    const auto nan = value::from_double(ctx, std::nan(""));
    const auto x1 = value::from_string(ctx, "x");
    const auto x2 = value::from_string(ctx, "x");
    const auto obj = run("({})");
    const auto copy = obj; // NOLINT(performance-unnecessary-copy-initialization)
    // A NaN handle is unequal even to itself, so a search by equality never finds one.
    EXPECT_FALSE(nan == nan);
    EXPECT_TRUE(value::from_double(ctx, 0.5) == value::from_double(ctx, 0.5));
    // Two strings made separately are unequal although both read "x"; only a copy of the handle,
    // as on the next line, refers to the same engine string.
    EXPECT_FALSE(x1 == x2);
    EXPECT_TRUE(x1 == value(x1));
    EXPECT_TRUE(obj == copy);
    EXPECT_FALSE(obj == run("({})"));
    EXPECT_TRUE(value::null(ctx) == run("null"));
    EXPECT_FALSE(value::null(ctx) == run("undefined"));
    EXPECT_TRUE(value::from_bool(ctx, true) == run("true"));
    // A script finds true == 1, but the kinds differ here, so the handles do too.
    EXPECT_FALSE(value::from_bool(ctx, true) == value::from_int(ctx, 1));
    // Equal values hash alike (the event listener keys its callbacks so).
    const std::pair<value, value> equal[] = {{obj, copy}, {x1, value(x1)}, {value::null(ctx), run("null")},
        {value::from_double(ctx, 0.5), run("0.25 * 2")}, {value::from_int(ctx, 7), run("7")},
        {value::from_double(ctx, -0.0), run("-0")}};
    for (const auto& [a, b] : equal) {
        EXPECT_TRUE(a == b);
        EXPECT_EQ(a.hash(), b.hash());
    }
    // This asks more than the rule that equal values hash alike: distinct objects should also be
    // told apart by their hash.
    EXPECT_NE(obj.hash(), run("({})").hash());
}

TEST_F(value_test, kinds_of_engine_values)
{
    struct row {
        const char* script;
        value_kind kind;
    };
    const row rows[] = {
        {"undefined", value_kind::undefined}, {"null", value_kind::null},      {"false", value_kind::boolean},
        {"7", value_kind::number},            {"7.5", value_kind::number},     {"NaN", value_kind::number},
        {"'s'", value_kind::string},          {"[1]", value_kind::object},     {"(function () {})", value_kind::object},
        {"({})", value_kind::object},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(run(r.script).get_type(), r.kind) << r.script;
    }
    EXPECT_TRUE(js_errors().empty());

    // Symbols and big integers have no value_kind of their own. They are given as undefined and
    // each query logs once, hence two messages for two scripts.
    for (const char* script : {"Symbol('x')", "10n"}) {
        EXPECT_EQ(run(script).get_type(), value_kind::undefined) << script;
    }
    EXPECT_EQ(js_errors(), (std::vector<std::string>{"unknown js::value type", "unknown js::value type"}));
}

TEST_F(value_test, numeric_conversions_follow_the_engine_and_log_a_wrong_kind)
{
    // Fractions are cut toward zero, and larger numbers wrap modulo 2^32: 2 ** 32 + 5 leaves 5.
    // to_int64 keeps 2 ** 40, which would wrap to 0 in 32 bits.
    EXPECT_EQ(run("3.9").to_int(), 3);
    EXPECT_EQ(run("-3.9").to_int(), -3);
    EXPECT_EQ(run("2 ** 32 + 5").to_int(), 5);
    EXPECT_EQ(run("2 ** 40").to_int64(), std::int64_t{1} << 40);
    EXPECT_FLOAT_EQ(run("0.1").to_float(), 0.1F);
    EXPECT_TRUE(js_errors().empty());

    struct row {
        const char* script;
        double result;
        const char* message;
    };
    // A value of the wrong kind is still converted by the engine's rules, so each row expects a
    // usable result as well as one logged message.
    const row rows[] = {
        {"'12'", 12, "Bad js::value cast to int32_t"},
        {"true", 1, "Bad js::value cast to double"},
        {"'2.5'", 2.5, "Bad js::value cast to float"},
        {"null", 0, "Bad js::value cast to int64_t"},
    };
    for (const auto& r : rows) {
        logs.clear();
        const auto v = run(r.script);
        const std::string m = r.message;
        // The type name at the end of the expected message picks the conversion to call: "Bad
        // js::value cast to float" runs to_float. The results are widened to double for one
        // comparison, which is exact here since 2.5 fits a float.
        const double got = m.ends_with("int32_t")   ? v.to_int()
                           : m.ends_with("int64_t") ? static_cast<double>(v.to_int64())
                           : m.ends_with("float")   ? v.to_float()
                                                    : v.to_double();
        EXPECT_EQ(got, r.result) << r.script;
        EXPECT_EQ(js_errors(), std::vector<std::string>{r.message}) << r.script;
    }
}

// A conversion whose script code throws fails. Native code gets
// zyk::js::exception and the script's error is reported; a native function
// that a script called fails with the script's own error, which the script
// may catch.
TEST_F(value_test, a_conversion_that_throws_in_the_script_fails)
{
    // Each row gives the text of the native exception and, apart from it, the script error that is
    // logged. The last row needs no throwing script code, as the engine itself refuses to turn a
    // symbol into text.
    const struct {
        const char* script;
        std::function<void(const value&)> convert;
        const char* message;
        const char* reported;
    } rows[] = {
        {"({ valueOf() { throw new Error('no number'); } })", [](const value& v) { (void)v.to_int(); },
            "Bad js::value cast to int32_t: the conversion failed", "QJS exception: Error: no number"},
        {"({ valueOf() { throw new Error('no number'); } })", [](const value& v) { (void)v.to_double(); },
            "Bad js::value cast to double: the conversion failed", "QJS exception: Error: no number"},
        {"({ toString() { throw new Error('no text'); } })", [](const value& v) { (void)v.to_string(); },
            "Bad js::value cast to std::string: the conversion failed", "QJS exception: Error: no text"},
        {"Symbol('s')", [](const value& v) { (void)v.to_string(); },
            "Bad js::value cast to std::string: the conversion failed",
            "QJS exception: TypeError: cannot convert symbol to string"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.script);
        const auto v = run(r.script);
        logs.clear();
        EXPECT_EQ(without_line(message_of<zyk::js::exception>([&] { r.convert(v); })),
            located(zyk::test::impl_path + "value", r.message));
        // Only the last entry is compared, because the wrong-kind message may be logged before the
        // script's error.
        EXPECT_EQ(js_errors().back(), r.reported);
    }

    // A native function that converts its first argument, so that the conversion fails while a
    // script call is in progress.
    ctx.get_global_object().set_function({"text", [](zyk::js::context& c, auto&, auto&, auto& args) {
                                              return value::from_string(c, args.at(0).to_string());
                                          }});
    logs.clear();
    // The catch block must see the original RangeError with its class and message, not a general
    // error made from the native exception.
    EXPECT_EQ(ctx.eval("try { text({ toString() { throw new RangeError('mine'); } }); 'went on' }"
                       " catch (e) { e.constructor.name + ' ' + e.message }")
                  .to_string(),
        "RangeError mine");
    // An error that the script caught is not reported as a QJS exception; just the note about the
    // wrong kind remains.
    EXPECT_EQ(js_errors(), std::vector<std::string>{"Bad js::value cast to std::string"});
    logs.clear();
    // With no catch the error ends the evaluation, so the assignment after the call must not run.
    // The context stays usable, which the last call of the test shows.
    ctx.eval("text({ toString() { throw new Error('uncaught'); } }); globalThis.after = 1;");
    EXPECT_EQ(js_errors(),
        (std::vector<std::string>{"Bad js::value cast to std::string", "QJS exception: Error: uncaught"}));
    EXPECT_EQ(text_of("typeof after"), "undefined");
    EXPECT_EQ(text_of("text('still running')"), "still running");
}

TEST_F(value_test, strings_convert_with_the_engine_rule)
{
    // U+00E9 comes back as its two UTF-8 bytes, c3 a9.
    EXPECT_EQ(text_of("'h\\u00e9llo'"), "h\xc3\xa9llo");
    EXPECT_TRUE(js_errors().empty());
    // Values that are not strings give their script text, but each such conversion logs a message.
    EXPECT_EQ(run("12").to_string(), "12");
    EXPECT_EQ(run("undefined").to_string(), "undefined");
    EXPECT_EQ(js_errors(),
              (std::vector<std::string>{"Bad js::value cast to std::string", "Bad js::value cast to std::string"}));
}

TEST_F(value_test, strings_keep_zero_bytes_both_ways)
{
    // The explicit length is needed: built from the literal alone, the string would end at the
    // zero byte and hold just "ab".
    const std::string text("ab\0cd", 5);
    ctx.get_global_object().set_property("s", value::from_string(ctx, text));
    EXPECT_EQ(run("s.length").to_int(), 5);
    EXPECT_EQ(run("s.charCodeAt(2)").to_int(), 0);
    EXPECT_EQ(run("s").to_string(), text);
    EXPECT_EQ(run("'x\\0y'").to_string(), std::string("x\0y", 3));
    // A zero byte in script text is part of the text, not its end.
    EXPECT_EQ(run(std::string("'p\0q' + 'r'", 11)).to_string(), std::string("p\0qr", 4));

    // Property names keep them too.
    auto global = ctx.get_global_object();
    // If names were cut at the zero byte, both writes would reach the property "k" and the second
    // would replace 1 with 2.
    global.set_property(std::string("k\0a", 3), value::from_int(ctx, 1));
    global.set_property("k", value::from_int(ctx, 2));
    EXPECT_EQ(global.get_property(std::string("k\0a", 3)).to_int(), 1);
    EXPECT_EQ(run("this['k\\0a']").to_int(), 1);
}

// Asking for truth is valid for every kind listed, so unlike the numeric and text conversions it
// logs nothing for a value that is no boolean.
TEST_F(value_test, truthiness_never_logs)
{
    struct row {
        const char* script;
        bool truthy;
    };
    const row rows[] = {
        {"0", false},    {"NaN", false},   {"''", false}, {"null", false}, {"undefined", false},
        {"'0'", true},   {"'false'", true}, {"[]", true}, {"({})", true},  {"-1", true},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(run(r.script).to_bool(), r.truthy) << r.script;
    }
    EXPECT_TRUE(js_errors().empty());
}

TEST_F(value_test, arrays_to_values_and_back)
{
    const auto items = run("[1, , 'three', {n: 4}]").to_vector();
    ASSERT_EQ(items.size(), 4U);
    EXPECT_EQ(items[0].to_int(), 1);
    // The hole in the array literal still takes its place in the vector and reads as undefined.
    EXPECT_EQ(items[1].get_type(), value_kind::undefined);
    EXPECT_EQ(items[2].to_string(), "three");
    EXPECT_EQ(items[3].to_object().get_property("n").to_int(), 4);

    const auto obj = run("({tag: 'o'})");
    // Covers one element of each kind, ending with undefined, which must still count toward the
    // length of 7.
    const auto array = value::from_vector(
        ctx, {value::null(ctx), value::from_bool(ctx, true), value::from_int(ctx, 3), value::from_double(ctx, 2.5),
              value::from_string(ctx, std::string("z\0z", 3)), obj, run("undefined")});
    ASSERT_TRUE(array.to_object().is_array());
    ctx.get_global_object().set_property("a", array);
    // JSON has no undefined, so the last element is written as null, although the array itself
    // holds undefined.
    EXPECT_EQ(text_of("JSON.stringify(a)"), "[null,true,3,2.5,\"z\\u0000z\",{\"tag\":\"o\"},null]");
    // The array holds the very object that was passed in, not a copy of it.
    EXPECT_TRUE(run("a[5]") == obj);
    EXPECT_TRUE(run("a[2]") == value::from_int(ctx, 3));
    EXPECT_EQ(run("a.length").to_int(), 7);
    EXPECT_TRUE(value::from_vector(ctx, {}).to_vector().empty());
    EXPECT_TRUE(js_errors().empty());
}

TEST_F(value_test, only_arrays_give_vectors)
{
    // Having a length or indexed characters is not enough; anything but an array is refused with
    // an exception.
    for (const char* script : {"({length: 2})", "'ab'", "5"}) {
        EXPECT_EQ(without_line(message_of<zyk::js::exception>([&] { (void)run(script).to_vector(); })),
                  located(zyk::test::impl_path + "value", "Bad js::value cast to std::vector<value>"))
            << script;
    }
    // An array whose length was made no number.
    const auto odd = run("(() => { const p = new Proxy([7], { get: (t, k) => k === 'length' ? 'x' : t[k] }); "
                         "return p; })()");
    // The proxy around an array passes as an array, so it gets as far as reading the length. 'x'
    // is no number, which gives an empty vector and a logged message instead of an exception.
    EXPECT_TRUE(odd.to_vector().empty());
    EXPECT_EQ(js_errors(), std::vector<std::string>{"object has no property length"});
}

// An array longer than the stated maximum is refused before any element is
// read, whatever length it claims; an element whose read throws ends the
// conversion instead of being read as undefined.
TEST_F(value_test, long_arrays_and_failing_elements_are_refused)
{
    const std::string too_long = "Bad js::value cast to std::vector<value>: the array is longer than " +
        std::to_string(value::max_vector_length) + " elements";
    // The first array is one element over the maximum; the second only claims 1e15 elements
    // through its proxy. Both must be refused on the length alone.
    for (const std::string& script :
         {"var sparse = []; sparse.length = " + std::to_string(value::max_vector_length + 1) + "; sparse",
             std::string("new Proxy([], { get: (t, k) => k === 'length' ? 1e15 : undefined })")}) {
        EXPECT_EQ(without_line(message_of<zyk::js::exception>([&] { (void)run(script).to_vector(); })),
            located(zyk::test::impl_path + "value", too_long))
            << script;
    }
    // The maximum itself is still accepted: the bound is inclusive.
    EXPECT_EQ(run("var full = []; full.length = " + std::to_string(value::max_vector_length) + "; full")
                  .to_vector()
                  .size(),
        value::max_vector_length);

    // Element 0 reads normally and the getter at index 1 throws, so the message names element 1,
    // counted from zero.
    const auto failing = run("Object.defineProperty([1, 2, 3], 1, { get() { throw new Error('no element'); } })");
    EXPECT_EQ(without_line(message_of<zyk::js::exception>([&] { (void)failing.to_vector(); })),
        located(zyk::test::impl_path + "value", "Bad js::value cast to std::vector<value>: reading element 1 failed"));
    EXPECT_EQ(js_errors(), std::vector<std::string>{"QJS exception: Error: no element"});
}

TEST_F(value_test, objects_and_properties)
{
    zyk::js::object obj(ctx);
    const auto name = value::from_string(ctx, "kept");
    obj.set_property("name", name);
    EXPECT_EQ(name.to_string(), "kept"); // the handle stays valid
    // Strings compare by identity, so this shows that the property holds the same engine string
    // and not a new one with equal text.
    EXPECT_TRUE(obj.get_property("name") == name);
    EXPECT_EQ(obj.get_property("missing").get_type(), value_kind::undefined);
    EXPECT_FALSE(obj.is_array());
    EXPECT_TRUE(obj.to_value().to_object().to_value() == obj.to_value());
    EXPECT_TRUE(value::from_object(ctx, obj) == obj.to_value());

    // A throwing getter is reported and its result handed on.
    ctx.get_global_object().set_property("o", obj.to_value());
    run("Object.defineProperty(o, 'bad', { get() { throw new TypeError('no read'); } })");
    // The failed read hands back the engine's exception marker. That is none of the known kinds,
    // so asking for its type gives undefined and logs a second message after the report of the
    // TypeError.
    EXPECT_EQ(obj.get_property("bad").get_type(), value_kind::undefined);
    EXPECT_EQ(js_errors(), (std::vector<std::string>{"QJS exception: TypeError: no read", "unknown js::value type"}));
}

TEST_F(value_test, only_native_instances_carry_native_data)
{
    int data = 0;
    auto plain = run("({})").to_object();
    // Setting native data on a plain script object has no effect: the pointer is dropped without
    // an error and reads back as null.
    plain.set_native_data(&data);
    EXPECT_EQ(plain.get_native_data(), nullptr);
    EXPECT_EQ(run("5").to_object().get_native_data(), nullptr);
    EXPECT_EQ(zyk::js::object().get_native_data(), nullptr);
    // A native function's own record is no native data.
    auto global = ctx.get_global_object();
    global.set_function({"f", [](auto& c, auto&, auto&, auto&) { return value::null(c); }});
    EXPECT_EQ(global.get_property("f").to_object().get_native_data(), nullptr);
}

TEST_F(value_test, handles_copy_move_and_release_references)
{
    auto a = run("({n: 1})");
    value b = a;
    value c = std::move(a);
    // An assignment that released its old reference before taking the new one could free an object
    // that this handle alone kept alive.
    b = b; // self-assignment keeps the reference
    // Both handles already refer to the same object, so the reference given up and the one taken
    // must balance.
    c = b;
    EXPECT_TRUE(b == c);
    EXPECT_EQ(c.to_object().get_property("n").to_int(), 1);
    zyk::js::object o = c.to_object();
    zyk::js::object p;
    // Assigns to an empty handle, which has no reference to release. `o` is then moved from and
    // not used again.
    p = o;
    zyk::js::object q(std::move(o));
    EXPECT_TRUE(p.to_value() == q.to_value());
    // Nothing is left behind: the runtime checks at shutdown that every
    // object was released.
}

} // namespace
