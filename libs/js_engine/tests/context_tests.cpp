#include "js_fixture.hpp"

#include <zyk/utils/error.hpp>

#include <chrono>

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
    // An error whose conversion to text throws again is still reported.
    ctx.eval("throw { toString() { throw new Error('again'); } }");
    EXPECT_EQ(js_errors().at(0), "QJS exception: ");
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
    ctx.set_memory_limit(16 << 20);
    ctx.eval("var hog = []; for (;;) hog.push(new Array(10000).fill(1.5));");
    EXPECT_EQ(js_errors().at(0), "QJS exception: InternalError: out of memory");
    run("hog = undefined");
    EXPECT_EQ(run("[1, 2, 3].length").to_int(), 3);

    logs.clear();
    ctx.eval("(function down() { down(); })()");
    EXPECT_EQ(js_errors().at(0), "QJS exception: InternalError: stack overflow");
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
