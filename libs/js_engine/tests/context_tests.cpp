#include "js_fixture.hpp"

#include <gmock/gmock.h>

#include <zyk/js_engine/internal/test_hooks.hpp>
#include <zyk/testing/stepping_clock.hpp>
#include <zyk/utils/error.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using zyk::js::value;
using zyk::js::value_kind;
using zyk::testing::located;
using zyk::testing::message_of;
using zyk::testing::without_line;

class context_test : public zyk::test::js_test {};

TEST_F(context_test, eval_runs_global_scripts_and_reports_failures)
{
    EXPECT_TRUE(run("this") == ctx.get_global_object().to_value());
    run("var kept = 41; function inc(x) { return x + 1; }");
    EXPECT_EQ(run("inc(kept)").to_int(), 42);
    // Not strict: an undeclared name becomes a global.
    run("sloppy = 1");
    EXPECT_EQ(ctx.get_global_object().get_property("sloppy").to_int(), 1);

    const auto result = ctx.eval("1 +");
    ASSERT_EQ(js_errors().size(), 1U);
    EXPECT_TRUE(js_errors()[0].starts_with("QJS exception: SyntaxError:")) << js_errors()[0];
    EXPECT_EQ(result.get_type(), value_kind::undefined);
    // The marker converts as undefined, with nothing reported twice.
    logs.clear();
    EXPECT_EQ(result.to_int(), 0);
    EXPECT_EQ(result.to_string(), "undefined");
    EXPECT_FALSE(result.to_bool());
    EXPECT_EQ(js_errors(),
              (std::vector<std::string>{"Bad js::value cast to int32_t", "Bad js::value cast to std::string"}));

    ctx.eval("throw new RangeError('out of range')");
    EXPECT_EQ(js_errors().back(), "QJS exception: RangeError: out of range");
    ctx.eval("throw 7");
    EXPECT_EQ(js_errors().back(), "QJS exception: 7");
    EXPECT_EQ(run("kept").to_int(), 41);
}

TEST_F(context_test, functions_are_called_by_name_and_by_value)
{
    run("function add(a, b) { return a + b; }"
        "function self() { return this; }"
        "var sloppyThis = function () { return this; };"
        "var strictThis = function () { 'use strict'; return this; };");
    EXPECT_EQ(ctx.invoke_function("add", {value::from_int(ctx, 2), value::from_double(ctx, 0.5)}).to_double(), 2.5);
    EXPECT_TRUE(ctx.invoke_function("self", {}) == ctx.get_global_object().to_value());

    const auto global = ctx.get_global_object();
    EXPECT_TRUE(ctx.call(global.get_property("strictThis"), {}) == value::null(ctx));
    EXPECT_TRUE(ctx.call(global.get_property("sloppyThis"), {}) == global.to_value());
    EXPECT_EQ(ctx.call(global.get_property("add"), {value::from_string(ctx, "a"), value::from_int(ctx, 1)})
                  .to_string(),
              "a1");
    EXPECT_TRUE(js_errors().empty());

    const auto missing = ctx.invoke_function("nothing_here", {});
    EXPECT_EQ(missing.get_type(), value_kind::undefined);
    ASSERT_EQ(js_errors().size(), 2U); // the failed call, then the marker's kind
    EXPECT_TRUE(js_errors()[0].starts_with("QJS exception: TypeError:")) << js_errors()[0];

    logs.clear();
    ctx.call(value::from_int(ctx, 3), {});
    EXPECT_TRUE(js_errors().at(0).starts_with("QJS exception: TypeError:"));
}

TEST_F(context_test, script_exceptions_reach_native_code_as_reports)
{
    run("function fails() { throw new Error('from script'); }");
    ctx.invoke_function("fails", {});
    EXPECT_EQ(js_errors().at(0), "QJS exception: Error: from script");
    logs.clear();
    ctx.check_exception(run("1"));
    EXPECT_TRUE(js_errors().empty());
    // An error whose conversion to text throws again is still reported, by
    // what stopped the conversion.
    ctx.eval("throw { toString() { throw new Error('again'); } }");
    EXPECT_EQ(js_errors().at(0), "QJS exception: Error: again");
    logs.clear();
    ctx.eval("throw { toString() { throw 7; } }");
    EXPECT_EQ(js_errors().at(0), "QJS exception: an exception that cannot be shown as text");
    EXPECT_EQ(run("'usable'").to_string(), "usable");
}

TEST_F(context_test, native_exceptions_become_script_exceptions)
{
    auto global = ctx.get_global_object();
    global.set_function({"fail_js", [](auto&, auto&, auto&, auto&) -> value {
                             ZYK_THROW(zyk::js::exception, "native failure");
                         }});
    global.set_function({"fail_std", [](auto&, auto&, auto&, auto&) -> value {
                             throw std::runtime_error("plain failure");
                         }});
    global.set_function({"fail_other", [](auto&, auto&, auto&, auto&) -> value { throw 5; }});
    global.set_function({"empty", {}});

    EXPECT_EQ(without_line(text_of("try { fail_js(); 'no' } catch (e) { e.message }")),
              located("libs/js_engine/tests/context_tests", "native failure"));
    EXPECT_EQ(text_of("try { fail_std(); 'no' } catch (e) { (e instanceof Error) + ' ' + e.message }"),
              "true plain failure");
    EXPECT_EQ(text_of("try { fail_other(); 'no' } catch (e) { e.message }"), "unknown native exception");
    EXPECT_EQ(text_of("try { empty(); 'no' } catch (e) { e.message }"), "bad_function_call");
    // A native function calling back into a script that fails.
    global.set_function({"nested", [](zyk::js::context& c, auto&, auto&, auto& args) {
                             return c.call(args.at(0), {});
                         }});
    EXPECT_EQ(ctx.eval("nested(() => { throw new Error('inner'); }); 'went on'").to_string(), "went on");
    EXPECT_EQ(js_errors(), (std::vector<std::string>{"QJS exception: Error: inner"}));

    // Uncaught, it is reported like any script exception.
    logs.clear();
    ctx.eval("fail_std()");
    EXPECT_EQ(js_errors().at(0), "QJS exception: Error: plain failure");
    EXPECT_EQ(run("2 * 21").to_int(), 42);
}

TEST_F(context_test, limits_stop_runaway_scripts_and_the_context_goes_on)
{
    ctx.set_time_limit(std::chrono::milliseconds(50));
    ctx.eval("for (;;) {}");
    EXPECT_EQ(js_errors().at(0), "QJS exception: InternalError: interrupted");
    // The limit holds for each evaluation afresh and cannot be caught.
    logs.clear();
    ctx.eval("try { while (true) {} } catch (e) {}");
    EXPECT_EQ(js_errors().at(0), "QJS exception: InternalError: interrupted");
    EXPECT_EQ(run("1 + 1").to_int(), 2);

    logs.clear();
    ctx.set_time_limit(std::chrono::milliseconds(0));
    ctx.set_memory_limit(16 << 20);
    ctx.eval("var hog = []; for (;;) hog.push(new Array(10000).fill(1.5));");
    EXPECT_EQ(js_errors().at(0), "QJS exception: InternalError: out of memory");
    run("hog = undefined");
    EXPECT_EQ(run("[1, 2, 3].length").to_int(), 3);

    logs.clear();
    ctx.eval("(function down() { down(); })()");
    EXPECT_EQ(js_errors().at(0), "QJS exception: InternalError: stack overflow");
}

// The time limit holds wherever native code makes script code run, not only
// in evaluations and calls: conversions (valueOf, toString), property reads
// and writes (getters, setters, Proxy traps), array reads, and regular
// expressions that backtrack. Each runaway is interrupted and reported, and
// the context goes on.
TEST_F(context_test, the_time_limit_covers_every_way_script_code_runs)
{
    ctx.set_time_limit(std::chrono::milliseconds(50));
    const auto spin = [&](const char* script) { return run(script); };
    const struct {
        const char* what;
        std::function<void()> act;
    } rows[] = {
        {"valueOf of a number conversion",
            [&] { EXPECT_THROW((void)spin("({ valueOf() { for (;;) {} } })").to_double(), zyk::js::exception); }},
        {"valueOf of an integer conversion",
            [&] { EXPECT_THROW((void)spin("({ valueOf() { for (;;) {} } })").to_int(), zyk::js::exception); }},
        {"toString of a text conversion",
            [&] { EXPECT_THROW((void)spin("({ toString() { for (;;) {} } })").to_string(), zyk::js::exception); }},
        {"getter", [&] { (void)spin("({ get x() { for (;;) {} } })").to_object().get_property("x"); }},
        {"setter",
            [&] {
                spin("({ set x(v) { for (;;) {} } })").to_object().set_property("x", value::from_int(ctx, 1));
            }},
        {"Proxy trap", [&] { (void)spin("new Proxy({}, { get() { for (;;) {} } })").to_object().get_property("x"); }},
        {"array length",
            [&] {
                EXPECT_THROW((void)spin("new Proxy([], { get() { for (;;) {} } })").to_vector(), zyk::js::exception);
            }},
        {"array element",
            [&] {
                EXPECT_THROW((void)spin("Object.defineProperty([1], 0, { get() { for (;;) {} } })").to_vector(),
                    zyk::js::exception);
            }},
        {"regular expression", [&] { ctx.eval("/^(a+)+$/.test('a'.repeat(40) + 'b')"); }},
        {"regular expression, caught", [&] { ctx.eval("try { /^(a|aa)+$/.exec('a'.repeat(60) + 'b') } catch (e) {}"); }},
        {"error text", [&] { ctx.eval("throw { toString() { for (;;) {} } }"); }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        logs.clear();
        r.act();
        // (A conversion of another kind than its own also logs that first.)
        EXPECT_THAT(js_errors(), ::testing::Contains("QJS exception: InternalError: interrupted"));
        EXPECT_EQ(run("6 * 7").to_int(), 42);
    }
    // A regular expression within the limit matches as before.
    EXPECT_TRUE(run("/^(a+)+$/.test('a'.repeat(40))").to_bool());
}

// A native function whose conversion runs out of time fails with the
// uncatchable interruption, so that a script looping around it ends within
// the limit too, also when it catches everything or when native code went
// on after the failure. Time is the stepping clock's: each run ends after a
// fixed number of looks at the clock.
class stepping_time_test : public context_test {
protected:
    stepping_time_test()
    {
        zyk::js::set_limit_clock(&zyk::testing::stepping_clock);
        zyk::js::set_work_clock(&zyk::testing::stepping_work);
        ctx.set_time_limit(std::chrono::milliseconds(50));
        auto global = ctx.get_global_object();
        global.set_function({"text", [](zyk::js::context& c, auto&, auto&, auto& args) {
                                 return value::from_string(c, args.at(0).to_string());
                             }});
        global.set_function({"number", [](zyk::js::context& c, auto&, auto&, auto& args) {
                                 return value::from_double(c, args.at(0).to_double());
                             }});
        global.set_function({"list", [](zyk::js::context& c, auto&, auto&, auto& args) {
                                 return value::from_int(c, static_cast<int>(args.at(0).to_vector().size()));
                             }});
        // Native code that goes on after a failed conversion or a getter
        // that failed.
        global.set_function({"careless", [](zyk::js::context& c, auto&, auto&, auto& args) {
                                 try {
                                     (void)args.at(0).to_string();
                                 } catch (const zyk::js::exception&) {
                                 }
                                 (void)args.at(0).to_object().get_property("x");
                                 return value::null(c);
                             }});
    }
    ~stepping_time_test() override
    {
        zyk::js::set_limit_clock(nullptr);
        zyk::js::set_work_clock(nullptr);
    }

    // The script errors reported, without the conversions' wrong kinds.
    [[nodiscard]] std::vector<std::string> script_errors() const
    {
        std::vector<std::string> result;
        for (const auto& e : js_errors()) {
            if (e.starts_with("QJS exception: ")) {
                result.push_back(e);
            }
        }
        return result;
    }
};

TEST_F(stepping_time_test, endless_conversions_in_native_calls_end_at_the_time_limit)
{
    const char* const loops[] = {
        "for (;;) text({ toString() { for (;;) {} } })",
        "for (;;) number({ valueOf() { for (;;) {} } })",
        "for (;;) { try { text({ toString() { for (;;) {} } }) } catch (e) {} }",
        "for (;;) { try { number({ valueOf() { for (;;) {} } }) } catch (e) {} }",
        "for (;;) { try { number({ valueOf() { try { for (;;) {} } catch (e) {} } }) } catch (e) {} }",
        "for (;;) { try { list(Object.defineProperty([1], 0, { get() { for (;;) {} } })) } catch (e) {} }",
        "for (;;) { try { list(new Proxy([], { get() { for (;;) {} } })) } catch (e) {} }",
        "for (;;) { try { careless({ toString() { for (;;) {} } }) } catch (e) {} }",
        "for (;;) { try { careless({ toString() { return 'x'; }, get x() { for (;;) {} } }) } catch (e) {} }",
    };
    for (const char* loop : loops) {
        SCOPED_TRACE(loop);
        logs.clear();
        ctx.eval(loop);
        // (A getter that native code reads is reported where it is read, and
        // the run then ends: twice the same line.)
        const auto errors = script_errors();
        EXPECT_THAT(errors, ::testing::AllOf(::testing::SizeIs(::testing::AllOf(::testing::Ge(1U), ::testing::Le(2U))),
                                ::testing::Each("QJS exception: InternalError: interrupted")));
        EXPECT_EQ(run("text('4' + '2')").to_string(), "42");
    }
}

// Scripts that try to outlive their time limit by catching the interruption,
// or by letting the engine turn it into a value (an async function's or a
// promise executor's rejected promise, another error of the promise
// machinery), each inside an endless loop that catches everything: every one
// ends at the limit with one "interrupted", and the context goes on. Once a
// run is interrupted nothing more of it runs, not even the plain statements
// after a call that the engine turned into a value, nor the reactions and
// continuations it queued.
TEST_F(stepping_time_test, no_script_outlives_its_time_limit_and_nothing_runs_after_its_interruption)
{
    const char* const hostile[] = {
        "async function f() { for (;;) {} } for (;;) { try { f(); } catch (e) {} }",
        "async function f() { try { for (;;) {} } catch (e) {} } for (;;) { try { f(); } catch (e) {} }",
        "{ const f = async () => { for (;;) {} }; for (;;) { try { f().catch(() => {}); } catch (e) {} } }",
        "async function f() { for (;;) { try { await null; } catch (e) {} } } for (;;) { try { f(); } catch (e) {} }",
        "function* g() { for (;;) {} } for (;;) { try { g().next(); } catch (e) {} }",
        "function* g() { for (;;) { try { yield 1; } catch (e) {} } } for (;;) { try { for (const x of g()) {} } catch (e) {} }",
        "function* g() { try { for (;;) {} } finally { for (;;) {} } } for (;;) { try { g().next(); } catch (e) {} }",
        "async function* g() { for (;;) {} } for (;;) { try { g().next(); } catch (e) {} }",
        "async function* g() { for (;;) { try { for (;;) {} } catch (e) {} } } for (;;) { try { g().next(); } catch (e) {} }",
        "for (;;) { try { new Promise(() => { for (;;) {} }); } catch (e) {} }",
        "for (;;) { try { Promise.resolve({ get then() { for (;;) {} } }); } catch (e) {} }",
        "for (;;) { try { Promise.resolve().then(() => { for (;;) {} }); } catch (e) {} }",
        "{ const it = { [Symbol.iterator]() { return { next() { for (;;) {} } }; } };"
        "for (;;) { try { Promise.all(it); Promise.allSettled(it); Promise.race(it); Promise.any(it); } catch (e) {} } }",
        "for (;;) { try { for (;;) {} } finally { continue; } }",
        "for (;;) { try { for (;;) {} } catch (e) { globalThis.caught = e; } }",
        "for (;;) { try { String({ toString() { for (;;) {} } }); } catch (e) {} }",
        "for (;;) { try { +{ valueOf() { for (;;) {} } }; } catch (e) {} }",
        "for (;;) { try { +{ [Symbol.toPrimitive]() { for (;;) {} } }; } catch (e) {} }",
        "for (;;) { try { `${{ toString() { for (;;) {} } }}`; } catch (e) {} }",
        "for (;;) { try { ({ get x() { for (;;) {} } }).x; } catch (e) {} }",
        "for (;;) { try { new Proxy({}, { get() { for (;;) {} } }).x; } catch (e) {} }",
        "for (;;) { try { JSON.stringify({ toJSON() { for (;;) {} } }); } catch (e) {} }",
        "for (;;) { try { /^(a+)+$/.test('a'.repeat(40) + 'b'); } catch (e) {} }",
        "for (;;) { try { 'aaa'.replace(/a/g, () => { for (;;) {} }); } catch (e) {} }",
        "for (;;) { try { [3, 2, 1].sort(() => { for (;;) {} }); } catch (e) {} }",
        "for (;;) { try { eval('for (;;) {}'); } catch (e) {} }",
        "for (;;) { try { Reflect.apply(function () { for (;;) {} }.bind(null), null, []); } catch (e) {} }",
        // What follows the interruption does not run.
        "async function f() { for (;;) {} } f(); after = 1;",
        "async function f() { for (;;) {} } try { f(); } finally { after = 1; }",
        "new Promise(() => { for (;;) {} }); after = 1;",
        "Promise.resolve({ get then() { for (;;) {} } }); after = 1;",
        "async function* g() { for (;;) {} } g().next(); after = 1;",
        "async function f() { try { await null; } finally { after = 1; } } f(); for (;;) {}",
        "Promise.resolve().then(() => { after = 1; }); for (;;) {}",
    };
    for (const char* script : hostile) {
        SCOPED_TRACE(script);
        logs.clear();
        ctx.eval("var after = 0;");
        ctx.eval(script);
        EXPECT_THAT(script_errors(), ::testing::ElementsAre("QJS exception: InternalError: interrupted"));
        EXPECT_EQ(run("text('4' + '2') + after").to_string(), "420");
    }
}

// The built-ins whose own loops walk a length (of any array-like, a typed
// array, a string to pad, repeat, search, convert or normalise, a text to
// parse or compile, the digits of a big number, an object's keys) stop at
// the time limit as
// interpreted code does, with one "interrupted", and the context goes on.
// Those over an array-like of a length like 2^53 - 1 ran for good; the
// others ran past the limit by as much as their data allowed. Each row's
// set-up runs first without a limit.
TEST_F(stepping_time_test, built_in_loops_over_a_length_end_at_the_time_limit)
{
    const struct {
        const char* setup;
        const char* script;
    } rows[] = {
        {"", "[].includes.call({ length: 2 ** 53 - 1 }, 0)"},
        {"", "Array.prototype.indexOf.call({ length: 2 ** 53 - 1 }, 0)"},
        {"", "Array.prototype.lastIndexOf.call({ length: 2 ** 40 }, 0)"},
        {"", "Array.prototype.reverse.call({ length: 2 ** 40 })"},
        {"", "Array.prototype.copyWithin.call({ length: 2 ** 40 }, 0, 1)"},
        {"", "Array.prototype.fill.call({ length: 2 ** 40 }, 0)"},
        {"", "Array.prototype.join.call({ length: 2 ** 40 }, '')"},
        {"", "Array.prototype.splice.call({ length: 2 ** 40 }, 0, 1)"},
        {"", "Array.prototype.slice.call({ length: 2 ** 32 - 1 })"},
        {"", "Array.prototype.sort.call({ length: 2 ** 40 })"},
        {"", "Array.prototype.concat.call([], { length: 2 ** 40, [Symbol.isConcatSpreadable]: true })"},
        {"", "Array.prototype.flat.call({ length: 2 ** 40 })"},
        {"", "[].forEach.call({ length: 2 ** 53 - 1 }, Math.abs)"},
        {"", "Array.from({ length: 2 ** 32 - 1 })"},
        {"big = Array.from({ length: 20000 }, (_, i) => -i)", "big.sort()"},
        {"big = new Float64Array(1 << 18).map((_, i) => -i)", "big.sort()"},
        {"", "new Uint8Array({ length: 1 << 20 })"},
        {"", "Uint8Array.from({ length: 1 << 20 })"},
        {"", "new Float64Array(new Uint8Array(1 << 20))"},
        {"", "new Uint8Array(1 << 20).set({ length: 1 << 20 })"},
        {"", "new Int16Array(1 << 20).join()"},
        {"", "' '.repeat(1 << 20)"},
        {"", "'ab'.repeat(1 << 20)"},
        {"", "'x'.padStart(1 << 20)"},
        {"", "'x'.padEnd(1 << 20, 'ab')"},
        {"s = 'a'.repeat(1 << 20); t = 'a'.repeat(1 << 19) + 'b'", "s.indexOf(t)"},
        {"s = 'a'.repeat(1 << 20); t = 'b' + 'a'.repeat(1 << 19)", "s.lastIndexOf(t)"},
        {"s = 'a'.repeat(1 << 20); t = 'a'.repeat(1 << 19) + 'b'", "s.includes(t)"},
        {"s = 'a'.repeat(1 << 20); t = 'a'.repeat(1 << 19) + 'b'", "s.split(t)"},
        {"s = 'a'.repeat(1 << 20); t = 'a'.repeat(1 << 19) + 'b'", "s.replaceAll(t, '')"},
        {"s = 'a'.repeat(1 << 20)", "s.replaceAll('', '')"},
        // Built-ins that work through a large text, a big number or many
        // keys in one call.
        {"s = 'a\\u0301'.repeat(1 << 20)", "s.normalize()"},
        {"s = 'a' + '\\u0301\\u0316'.repeat(1 << 12)", "s.normalize('NFD')"},
        {"s = 'abc'.repeat(1 << 20)", "s.toUpperCase()"},
        {"s = '[' + '[1,[2]],'.repeat(1 << 16) + '1]'", "JSON.parse(s)"},
        {"s = 'x=1;'.repeat(1 << 16)", "new Function(s)"},
        {"big = (1n << (1n << 22n)) - 1n", "big.toString()"},
        {"big = (1n << (1n << 23n)) - 1n", "big * big"},
        {"", "3n ** (1n << 22n)"},
        // (The next row keeps this object: `var big` leaves it as it is.)
        {"big = {}; for (let i = 0; i < 1 << 16; i++) big['k' + i] = i", "Object.assign({}, big)"},
        {"", "Object.entries(big)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.script);
        logs.clear();
        ctx.set_time_limit(std::chrono::milliseconds(0));
        run(std::string("var big, s, t; ") + r.setup);
        ctx.set_time_limit(std::chrono::milliseconds(50));
        ctx.eval(r.script);
        EXPECT_THAT(script_errors(), ::testing::ElementsAre("QJS exception: InternalError: interrupted"));
        EXPECT_EQ(run("text('4' + '2')").to_string(), "42");
    }
    // Within the limit they give what they always gave.
    EXPECT_EQ(run("[1, 2, 3].includes(2) && [3, 1, 2].sort().join() === '1,2,3' && 'ab'.repeat(2) === 'abab'"
                  " && 'x'.padStart(3, 'ab') === 'abx' && 'abcabd'.indexOf('abd') === 3"
                  " && String(new Float64Array([3, 1, 2]).sort()) === '1,2,3'"
                  " && 'a-b-c'.split('-').length === 3 && [].concat([1], [2]).length === 2"
                  " && 'e\\u0301'.normalize() === '\\u00e9' && 'ab'.toUpperCase() === 'AB'"
                  " && JSON.parse('[[1]]')[0][0] === 1 && new Function('return 7')() === 7"
                  " && (2n ** 100n).toString() === '1267650600228229401496703205376'"
                  " && ((1n << 60000n) - 1n) * ((1n << 60000n) - 1n) === (1n << 120000n) - (1n << 60001n) + 1n"
                  " && Object.entries(Object.assign({}, { a: 1 })).join() === 'a,1'")
                  .to_bool(),
        true);
}

// The string searches try their places a block at a time under a time
// limit: each finds what a place-by-place search written in script finds, in
// texts of 8-bit and of wide characters, across blocks, from either end and
// from a given position, for needles empty, longer than the text, matching
// only in part, or at the text's first or last place.
TEST_F(context_test, string_searches_under_a_time_limit_find_what_a_plain_search_finds)
{
    ctx.set_time_limit(std::chrono::minutes(10));
    const std::string checked = run(R"js(
        function at(t, n, i) {
            for (let k = 0; k < n.length; k++) {
                if (t.charCodeAt(i + k) !== n.charCodeAt(k)) return false;
            }
            return true;
        }
        function first(t, n, from) {
            for (let i = Math.min(Math.max(from, 0), t.length); i + n.length <= t.length; i++) {
                if (at(t, n, i)) return i;
            }
            return -1;
        }
        function last(t, n, from) {
            for (let i = Math.min(Math.max(from, 0), t.length - n.length); i >= 0; i--) {
                if (at(t, n, i)) return i;
            }
            return -1;
        }
        const long = 'ab'.repeat(300) + 'abc' + 'ab'.repeat(300);
        const texts = ['', 'a', 'abc', long, long + '\u0101', '\u0101\u0102'.repeat(200) + 'x\u0101', 'x'.repeat(1000)];
        const needles = ['', 'a', 'b', 'abc', 'bab', 'x', '\u0101', '\u0102x', 'x\u0101', 'ab'.repeat(40) + 'c',
                         'ab'.repeat(40) + 'd', 'x'.repeat(1001), 'xx'];
        const bad = [];
        for (const t of texts) {
            for (const n of needles) {
                for (const from of [0, 1, 63, 64, 65, 600, t.length - 1, t.length]) {
                    const got = [t.indexOf(n, from), t.lastIndexOf(n, from), t.includes(n, from),
                                 t.startsWith(n, from), t.endsWith(n, from)];
                    const s = Math.min(Math.max(from, 0), t.length);
                    const want = [first(t, n, from), last(t, n, from), first(t, n, from) >= 0,
                                  s + n.length <= t.length && at(t, n, s), s - n.length >= 0 && at(t, n, s - n.length)];
                    if (String(got) !== String(want)) bad.push(`${t.length} ${n.length} ${from}: ${got} != ${want}`);
                }
                const whole = [t.indexOf(n), t.lastIndexOf(n), t.includes(n)];
                const wanted = [first(t, n, 0), last(t, n, t.length), first(t, n, 0) >= 0];
                if (String(whole) !== String(wanted)) bad.push(`${t.length} ${n.length}: ${whole} != ${wanted}`);
            }
        }
        bad.length === 0 ? 'all found' : bad.slice(0, 5).join('; ');
    )js").to_string();
    EXPECT_EQ(checked, "all found");
}

// Native code makes one run of several calls with a run_scope: they share one
// time limit, and once it is interrupted the later calls run nothing and
// report nothing more.
TEST_F(stepping_time_test, the_calls_of_a_run_scope_are_one_run)
{
    run("var calls = 0; function spin() { calls++; for (;;) {} }");
    const value spin = ctx.get_global_object().get_property("spin");
    {
        const zyk::js::run_scope one_run(ctx);
        for (int i = 0; i < 100; ++i) {
            ctx.call(spin, {});
            ctx.invoke_function("spin", {});
            ctx.eval("spin()");
        }
    }
    EXPECT_EQ(script_errors(), std::vector<std::string>{"QJS exception: InternalError: interrupted"});
    EXPECT_EQ(run("calls").to_int(), 1);
    // The next run starts afresh.
    logs.clear();
    ctx.call(spin, {});
    EXPECT_EQ(script_errors(), std::vector<std::string>{"QJS exception: InternalError: interrupted"});
    EXPECT_EQ(run("calls").to_int(), 2);
}

// Every megabyte allocated makes the engine look at the clock: a loop of few
// but large allocations ends within the limit, not only after the thousand
// jumps between two ordinary looks.
TEST_F(stepping_time_test, a_run_that_allocates_ends_at_the_time_limit)
{
    ctx.eval("var n = 0; for (;;) { n++; new Float64Array(1 << 18); }");
    EXPECT_EQ(js_errors(), std::vector<std::string>{"QJS exception: InternalError: interrupted"});
    EXPECT_LT(run("n").to_int(), 100);
}

// Clocks that the scripts of given_time_test move by calling pass(time,
// work): the clock of the time limits and the work clock of the thread.
std::atomic<std::int64_t> g_passed_ms{0};
std::atomic<std::int64_t> g_worked_ms{0};

std::chrono::steady_clock::time_point passed_time()
{
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(g_passed_ms.load()));
}

std::chrono::nanoseconds worked_time()
{
    return std::chrono::milliseconds(g_worked_ms.load());
}

class given_time_test : public context_test {
protected:
    given_time_test()
    {
        zyk::js::set_limit_clock(&passed_time);
        zyk::js::set_work_clock(&worked_time);
        ctx.set_time_limit(std::chrono::milliseconds(500));
        ctx.get_global_object().set_function({"pass", [](zyk::js::context& c, auto&, auto&, auto& args) {
                                                  g_passed_ms += args.at(0).to_int();
                                                  g_worked_ms += args.at(1).to_int();
                                                  return value::null(c);
                                              }});
        // A step: time and work pass, then the engine looks at the clock a
        // few times (it looks once every thousand jumps).
        run("var steps = 0;"
            "function step(time, work) { steps++; pass(time, work); for (let i = 0; i < 3000; i++) {} }");
    }
    ~given_time_test() override
    {
        zyk::js::set_limit_clock(nullptr);
        zyk::js::set_work_clock(nullptr);
    }
};

// A run's time limit (500 ms here) counts the work its thread was given,
// never more than the clock shows: a process stopped for 45 s (Ctrl+Z, a
// debugger), a run starved to a tenth of a processor, or one asleep in its
// native calls is not interrupted for the time it was not given, while a
// busy loop is, after 500 ms of its own work however little processor it
// gets (50 steps of 10 ms; the clock's time alone would have ended the
// starved one after 5).
TEST_F(given_time_test, a_runs_time_limit_counts_the_work_it_was_given_not_the_clocks_time)
{
    const struct {
        const char* name;
        // Each step: the clock's time and the work that pass.
        int time;
        int work;
        // Steps the script takes (0: for ever), and the step after which
        // the process is stopped for 45 s (0: none).
        int steps;
        int stopped_after;
        bool interrupted;
    } rows[] = {
        {"a busy loop given all the time", 10, 10, 0, 0, true},
        {"a busy loop starved to a tenth", 100, 10, 0, 0, true},
        {"a busy loop stopped for 45 s", 10, 10, 0, 20, true},
        {"400 ms of work stopped for 45 s halfway", 10, 10, 40, 20, false},
        {"400 ms of work starved to a tenth", 100, 10, 40, 0, false},
        {"a run asleep in native calls for 10 s", 1000, 0, 10, 0, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        logs.clear();
        run("steps = 0");
        const std::string each = "step(" + std::to_string(r.time) + ", " + std::to_string(r.work) + ");"
            + (r.stopped_after > 0 ? " if (steps === " + std::to_string(r.stopped_after) + ") pass(45000, 0);" : "");
        const value result = ctx.eval(r.steps == 0
                ? "for (;;) { " + each + " }"
                : "for (let n = 0; n < " + std::to_string(r.steps) + "; n++) { " + each + " } 'done'");
        if (r.interrupted) {
            EXPECT_EQ(js_errors(), std::vector<std::string>{"QJS exception: InternalError: interrupted"});
            EXPECT_THAT(run("steps").to_int(), ::testing::AllOf(::testing::Ge(50), ::testing::Le(51)));
        } else {
            EXPECT_THAT(js_errors(), ::testing::IsEmpty());
            EXPECT_EQ(result.to_string(), "done");
        }
    }
}

// With the real clocks: a run asleep in a native call for three times its
// limit is not interrupted, and a busy loop is, once its thread worked its
// limit (the thread's own CPU time).
TEST_F(context_test, with_the_real_clocks_a_run_is_given_its_threads_cpu_time)
{
    ctx.set_time_limit(std::chrono::milliseconds(50));
    ctx.get_global_object().set_function({"nap", [](zyk::js::context& c, auto&, auto&, auto&) {
                                              std::this_thread::sleep_for(std::chrono::milliseconds(150));
                                              return value::null(c);
                                          }});
    EXPECT_EQ(run("nap(); for (let i = 0; i < 10000; i++) {} 'done'").to_string(), "done");
    EXPECT_THAT(js_errors(), ::testing::IsEmpty());

    const zyk::js::thread_work_clock work;
    const std::chrono::nanoseconds before = work.now();
    ctx.eval("for (;;) {}");
    EXPECT_EQ(js_errors(), std::vector<std::string>{"QJS exception: InternalError: interrupted"});
    EXPECT_GE(work.now() - before, std::chrono::milliseconds(50));
}

// interrupt_all_scripts (a signal handler's call) ends a script that no time
// limit bounds, from another thread, and every run after it, until
// resume_all_scripts.
TEST_F(context_test, interrupting_all_scripts_ends_the_running_one_and_every_later_run)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    ctx.get_global_object().set_function({"started", [&](zyk::js::context& c, auto&, auto&, auto&) {
                                              {
                                                  const std::lock_guard lock(mutex);
                                                  started = true;
                                              }
                                              changed.notify_all();
                                              return value::null(c);
                                          }});
    struct resumed_at_end {
        ~resumed_at_end() { zyk::js::resume_all_scripts(); }
    } resumed;
    std::thread stopper([&] {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return started; });
        zyk::js::interrupt_all_scripts();
    });
    ctx.eval("async function f() { for (;;) {} } started(); for (;;) { try { f(); } catch (e) {} }");
    stopper.join();
    EXPECT_EQ(js_errors(), std::vector<std::string>{"QJS exception: InternalError: interrupted"});
    logs.clear();
    ctx.eval("for (;;) {}");
    EXPECT_EQ(js_errors(), std::vector<std::string>{"QJS exception: InternalError: interrupted"});
    zyk::js::resume_all_scripts();
    EXPECT_EQ(run("6 * 7").to_int(), 42);
}

// Native memory that scripts hold counts against the memory limit while its
// owner lives: past it the native call fails with the heap's "out of memory"
// (which the script may catch, unlike the interruption), and what was let go
// counts no more.
TEST_F(context_test, native_memory_that_scripts_hold_counts_against_the_memory_limit)
{
    constexpr std::size_t piece = 256 << 10;
    ctx.set_memory_limit(16 << 20);
    std::vector<std::shared_ptr<int>> held;
    auto global = ctx.get_global_object();
    global.set_function({"make", [&](zyk::js::context& c, auto&, auto&, auto&) {
                             c.check_native_memory(piece);
                             held.push_back(std::make_shared<int>(0));
                             c.count_native_object(held.back(), piece);
                             // Given again, an object counts once.
                             c.count_native_object(held.back(), piece);
                             return value::from_int(c, static_cast<int>(held.size()));
                         }});
    global.set_function({"grow", [&](zyk::js::context& c, auto&, auto&, auto&) {
                             c.check_native_memory(piece);
                             c.count_native_growth(held.front(), piece);
                             return value::null(c);
                         }});
    ctx.eval("for (;;) make();");
    EXPECT_EQ(js_errors(), std::vector<std::string>{"QJS exception: InternalError: out of memory"});
    const std::size_t most = held.size();
    EXPECT_GT(most, 40U);
    EXPECT_LT(most, 64U);
    // The heap itself is full too: an allocation of the script fails.
    logs.clear();
    ctx.eval("var big = new Array(1 << 18).fill(0);");
    EXPECT_EQ(js_errors(), std::vector<std::string>{"QJS exception: InternalError: out of memory"});
    // Let go, it counts no more: the script allocates, and as many can be
    // made again.
    held.erase(held.begin() + 1, held.end());
    EXPECT_EQ(run("var big = new Array(1 << 18).fill(0); big = null; 1").to_int(), 1);
    EXPECT_EQ(run("try { for (;;) make(); } catch (e) { String(e) }").to_string(), "InternalError: out of memory");
    EXPECT_NEAR(static_cast<double>(held.size()), static_cast<double>(most), 1.0);
    // Growth counts at each call, for as long as its owner lives.
    held.erase(held.begin() + 1, held.end());
    EXPECT_NEAR(run("let n = 0; try { for (;;) { grow(); n++; } } catch (e) {} n").to_int() + 1,
        static_cast<double>(most), 1.0);
    held.clear();
    EXPECT_NEAR(run("let m = 0; try { for (;;) { make(); m++; } } catch (e) {} m").to_int(),
        static_cast<double>(most), 1.0);
}

// Past the memory limit an allocation fails with "out of memory", however
// the heap was filled; the context goes on once the memory is free again.
TEST_F(context_test, the_memory_limit_ends_allocation_loops_with_out_of_memory)
{
    ctx.set_memory_limit(16 << 20);
    const char* const loops[] = {
        "var keep = []; for (;;) keep.push(new Array(1 << 20).fill(1.5));",
        "var keep = []; for (;;) keep.push(new Float64Array(1 << 20).fill(1.5));",
        "var keep = []; for (;;) keep.push({});",
        "var keep = 'x'; for (;;) keep += keep;",
        "var keep = []; for (;;) { try { keep.push([1, 2, 3]); } catch (e) { keep.push(e); } }",
    };
    ctx.set_time_limit(std::chrono::seconds(60));
    for (const char* loop : loops) {
        SCOPED_TRACE(loop);
        logs.clear();
        ctx.eval(loop);
        EXPECT_EQ(js_errors(), std::vector<std::string>{"QJS exception: InternalError: out of memory"});
        // A heap filled to the limit leaves no room to run a script that
        // would free it: native code lets go.
        ctx.get_global_object().set_property("keep", value::null(ctx));
        EXPECT_EQ(run("[1, 2, 3].length").to_int(), 3);
    }
}

// Native memory counted far past the bound (a load counted once it is done)
// leaves the heap no room at all, yet every error the engine makes is still
// made, from a reserve measured from what the heap holds: an error made
// outside any script frame, whose failure to be made once made the engine
// raise another for ever, ends the run as out of memory; errors raised in
// built-ins reach the script; a script that catches them and allocates on
// spends the reserve and ends as out of memory, which it cannot catch. The
// context goes on once the memory is let go.
TEST_F(context_test, errors_are_made_from_a_reserve_however_far_the_native_memory_passed_the_bound)
{
    ctx.set_memory_limit(16 << 20);
    auto held = std::make_shared<int>(0);
    ctx.get_global_object().set_function({"hold", [&](zyk::js::context& c, auto&, auto&, auto&) {
                                              c.count_native_size(held, std::size_t{64} << 20);
                                              return value::null(c);
                                          }});
    // (Compiled while the heap has room: past the bound, the first
    // allocation of every run fails.)
    run("function probe() {\n"
        "    let name = 'none';\n"
        "    try { new Array(64).fill(0); } catch (e) {}\n"
        "    try { [].reduce(function () {}); } catch (e) { name = e.name; }\n"
        "    return name;\n"
        "}\n"
        "function churn() {\n"
        "    const kept = [];\n"
        "    for (;;) {\n"
        "        try { kept.push(new Array(64).fill(kept.length)); } catch (e) { kept.push(e); }\n"
        "        try { [].reduce(function () {}); } catch (e) { kept.push(e); }\n"
        "    }\n"
        "}\n");
    EXPECT_EQ(run("try { hold(); 'held' } catch (e) { String(e) }").to_string(), "InternalError: out of memory");

    logs.clear();
    (void)ctx.call(value::from_int(ctx, 3), {});
    EXPECT_EQ(js_errors(), std::vector<std::string>{"QJS exception: InternalError: out of memory"});

    EXPECT_EQ(ctx.invoke_function("probe", {}).to_string(), "TypeError");

    logs.clear();
    ctx.set_time_limit(std::chrono::seconds(60));
    (void)ctx.invoke_function("churn", {});
    EXPECT_EQ(js_errors(), std::vector<std::string>{"QJS exception: InternalError: out of memory"});

    held.reset();
    EXPECT_EQ(run("new Array(1 << 18).fill(1).length").to_int(), 1 << 18);
}

// The engine's stack check measures from the stack of the thread that
// drives the context now, also in a conversion outside any evaluation.
TEST_F(context_test, the_stack_limit_follows_the_calling_thread)
{
    const auto spelled = run("({ toString() { return 'spelled'; } })");
    std::string text;
    std::thread([&] { text = spelled.to_string(); }).join();
    EXPECT_EQ(text, "spelled");
    EXPECT_EQ(js_errors(), std::vector<std::string>{"Bad js::value cast to std::string"});
}

// A stack overflow reached through native functions is reported with its
// message where it is caught deep down, where the error's own toString would
// overflow again.
TEST_F(context_test, a_stack_overflow_is_reported_with_its_message)
{
    ctx.get_global_object().set_function({"nested", [](zyk::js::context& c, auto&, auto&, auto& args) {
                                              return c.call(args.at(0), {});
                                          }});
    ctx.eval("(function down() { nested(down); })()");
    const auto errors = js_errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front(), "QJS exception: InternalError: stack overflow");
    EXPECT_THAT(errors, ::testing::Not(::testing::Contains("QJS exception: ")));
    EXPECT_EQ(run("1 + 1").to_int(), 2);
}

TEST_F(context_test, using_a_context_before_init_is_a_located_error)
{
    zyk::js::context fresh;
    EXPECT_EQ(without_line(message_of<zyk::js::exception>([&] { fresh.eval("1"); })),
              located(zyk::test::impl_path + "context", "the script context is not initialised"));
    EXPECT_EQ(without_line(message_of<zyk::js::exception>([&] { (void)value::null(fresh); })),
              located(zyk::test::impl_path + "context", "the script context is not initialised"));
}

TEST_F(context_test, a_context_can_be_shut_down_and_started_again)
{
    run("var before = 1");
    ctx.shutdown();
    ctx.init();
    EXPECT_EQ(text_of("typeof before"), "undefined");
    // A context left running is shut down by its destructor.
    auto other = std::make_unique<zyk::js::context>();
    other->init();
    other->eval("var cycle = {}; cycle.self = cycle;");
    other.reset();
}

} // namespace
