#include "js_fixture.hpp"

#include <zyk/utils/resource_manager.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <regex>

namespace {

using zyk::js::value_kind;
using zyk::testing::located;
using zyk::testing::message_of;
using zyk::testing::without_line;

// An effect folder, known to the resource manager and the context's own,
// with a few modules, and a file outside it.
class require_test : public zyk::test::js_test {
protected:
    require_test()
    {
        rm.add_scheme_handler("file");
        rm.add_base_url("file:///");
        rm.add_effect_base_url("file://" + effect());
        ctx.set_module_folder(effect());
        write("lib/util.js", "exports.twice = function (x) { return 2 * x; };\nexports.name = 'util';\n");
        write("counter.js", "globalThis.loads = (globalThis.loads || 0) + 1; exports.n = loads;");
        write("my-lib.js", "exports.ok = true;");
        write("last_comment.js", "exports.kept = 1;\n// no line break at the end");
        write("x');pwned=1;('.js", "exports.odd = true;");
        write("5.js", "exports.five = 5;");
        write("data.json", "{\"a\": 1}");
        write("broken.js", "exports.a = ;");
        write("throws.js", "exports.a = 1; throw new Error('module failed');");
        write("inner/nested.js", "exports.outer = require('lib/util').name;");
        root.write("outside/secret.js", "globalThis.leaked = true; exports.secret = 1;");
        std::filesystem::create_symlink(outside() + "/secret.js", effect() + "/link.js");
        // A FIFO, whose reading would wait for a writer for ever.
        EXPECT_EQ(::mkfifo((effect() + "/pipe.js").c_str(), 0600), 0);
        zyk::js::register_js_require(ctx);
    }

    // What a script sees from one require call: the module's `name`-like
    // member or the message of the script error.
    std::string outcome(const std::string& call)
    {
        return ctx
            .eval("(() => { try { const m = " + call + "; return 'loaded ' + JSON.stringify(m); } " +
                  "catch (e) { return e.message; } })()")
            .to_string();
    }

    [[nodiscard]] std::string effect() const { return root.str() + "/effect"; }
    [[nodiscard]] std::string outside() const { return root.str() + "/outside"; }
    void write(const std::string& name, const std::string& content) { root.write("effect/" + name, content); }

    zyk::testing::temp_folder root;
    zyk::resource_manager rm;
};

TEST_F(require_test, loads_modules_by_name_from_the_effect_folder)
{
    EXPECT_EQ(run("require('lib/util').twice(21)").to_int(), 42);
    EXPECT_EQ(text_of("require('lib/util.js').name"), "util");
    EXPECT_EQ(text_of("typeof util_module_variable.exports.twice"), "function");
    EXPECT_EQ(run("require('./inner/../counter').n").to_int(), 1);
    // A module runs again on every require.
    EXPECT_EQ(run("require('counter').n").to_int(), 2);
    // Modules may require others.
    EXPECT_EQ(text_of("require('inner/nested').outer"), "util");
    EXPECT_TRUE(errors("scripting").empty());
}

TEST_F(require_test, a_module_name_never_becomes_script_text)
{
    EXPECT_EQ(outcome("require('my-lib')"), "loaded {\"ok\":true}");
    EXPECT_EQ(text_of("typeof this['my-lib_module_variable']"), "object");
    EXPECT_EQ(outcome("require(\"x');pwned=1;('\")"), "loaded {\"odd\":true}");
    EXPECT_EQ(text_of("typeof pwned"), "undefined");
    EXPECT_EQ(outcome("require('last_comment')"), "loaded {\"kept\":1}");
}

TEST_F(require_test, only_js_files_inside_the_folders_are_loaded)
{
    const std::string outside_text = "`require` accepts only paths inside the effect and script folders";
    struct row {
        std::string call;
        std::string message;
    };
    const row rows[] = {
        {"require('data.json')", "`require` accepts only .js modules"},
        {"require('util.JS')", "`require` accepts only .js modules"},
        {"require('counter.')", "`require` accepts only .js modules"},
        {"require('../outside/secret')", outside_text},
        {"require('" + outside() + "/secret.js')", outside_text},
        {"require('file://" + outside() + "/secret.js')", outside_text},
        // The file-system root is no module folder.
        {"require('" + outside().substr(1) + "/secret')",
         "`require` found no module " + outside().substr(1) + "/secret.js"},
        {"require('lib/../../x')", outside_text},
        {"require('')", outside_text},
        {"require('lib/')", outside_text},
        {"require('link')", "`require` found no module link.js"},
        {"require('absent')", "`require` found no module absent.js"},
        {"require('pipe')", "`require` found no module pipe.js"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(without_line(outcome(r.call)), located(zyk::test::impl_path + "require", r.message)) << r.call;
    }
    EXPECT_EQ(text_of("typeof leaked"), "undefined");
    EXPECT_EQ(errors("scripting"),
              std::vector<std::string>(3, "`require` accepts only .js modules"));
}

TEST_F(require_test, arguments_of_require)
{
    EXPECT_EQ(without_line(outcome("require()")),
              located(zyk::test::impl_path + "require", "`require` accepts 1 string argument"));
    EXPECT_EQ(outcome("require('my-lib', 'ignored')"), "loaded {\"ok\":true}");
    EXPECT_EQ(errors("scripting"), std::vector<std::string>(2, "`require` accepts 1 string argument"));
    // A number is taken as its text, with the conversion's message.
    EXPECT_EQ(outcome("require(5)"), "loaded {\"five\":5}");
    EXPECT_EQ(js_errors(), std::vector<std::string>{"Bad js::value cast to std::string"});
}

// The folders of other effects that are loaded at the same time are search
// locations of the resource manager too; a script takes modules from its own
// effect's folder and the SDK's script folders only.
TEST_F(require_test, modules_come_from_the_own_effect_and_the_sdk_never_from_another_effect)
{
    root.write("sdk/scripts/shared.js", "exports.from = 'sdk';");
    root.write("own/mine.js", "exports.from = 'own';");
    root.write("neighbour/theirs.js", "globalThis.leaked = true; exports.from = 'neighbour';");
    rm.add_base_url("file://" + root.str() + "/sdk");
    rm.add_effect_base_url("file://" + root.str() + "/neighbour");
    rm.add_effect_base_url("file://" + root.str() + "/own");
    ctx.set_module_folder("file://" + root.str() + "/own/");

    EXPECT_EQ(outcome("require('mine')"), "loaded {\"from\":\"own\"}");
    EXPECT_EQ(outcome("require('shared')"), "loaded {\"from\":\"sdk\"}");
    EXPECT_EQ(without_line(outcome("require('theirs')")),
        located(zyk::test::impl_path + "require", "`require` found no module theirs.js"));
    EXPECT_EQ(text_of("typeof leaked"), "undefined");

    // A context of no effect reaches no effect's folder; its own folder
    // counts also when the resource manager does not list it.
    ctx.set_module_folder("");
    EXPECT_EQ(without_line(outcome("require('mine')")),
        located(zyk::test::impl_path + "require", "`require` found no module mine.js"));
    rm.remove_base_url("file://" + root.str() + "/own");
    EXPECT_FALSE(rm.is_effect_base_url(zyk::url("file://" + root.str() + "/own")));
    ctx.set_module_folder(root.str() + "/own");
    EXPECT_EQ(outcome("require('mine')"), "loaded {\"from\":\"own\"}");
}

// A resource folder holds more than the SDK's modules (fetched packages with
// their install scripts, models): `require` reaches only its "scripts"
// folder, and runs nothing of the rest.
TEST_F(require_test, the_rest_of_a_resource_folder_is_out_of_reach)
{
    root.write("deps/npm/pkg/package/install.js", "globalThis.ran = true; exports.installed = 1;");
    root.write("deps/index.js", "globalThis.ran = true; exports.index = 1;");
    root.write("deps/scripts/tool.js", "exports.tool = 1;");
    // A "scripts" folder that is a link out of its resource folder.
    root.write("elsewhere/escape.js", "globalThis.ran = true; exports.escaped = 1;");
    root.write("other/readme.txt", "");
    std::filesystem::create_symlink(root.str() + "/elsewhere", root.str() + "/other/scripts");
    rm.add_base_url("file://" + root.str() + "/deps");
    rm.add_base_url("file://" + root.str() + "/other");

    EXPECT_EQ(outcome("require('tool')"), "loaded {\"tool\":1}");
    for (const std::string name : {"npm/pkg/package/install", "index", "../npm/pkg/package/install", "escape"}) {
        SCOPED_TRACE(name);
        const std::string message = outcome("require('" + name + "')");
        EXPECT_TRUE(message.find("`require` found no module ") != std::string::npos ||
                    message.find("`require` accepts only paths inside the effect and script folders") !=
                        std::string::npos)
            << message;
    }
    EXPECT_EQ(text_of("typeof ran"), "undefined");
}

TEST_F(require_test, failing_modules_are_reported_and_give_undefined)
{
    EXPECT_EQ(ctx.eval("typeof require('broken')").to_string(), "undefined");
    ASSERT_EQ(js_errors().size(), 1U);
    EXPECT_TRUE(js_errors()[0].starts_with("QJS exception: SyntaxError:")) << js_errors()[0];
    logs.clear();
    EXPECT_EQ(ctx.eval("typeof require('throws')").to_string(), "undefined");
    EXPECT_EQ(js_errors(), std::vector<std::string>{"QJS exception: Error: module failed"});
}

// A module's failure inside another module's run (the require is a native
// call in the middle of its code) leaves the requiring module to go on: the
// engine freed it under its running code.
TEST_F(require_test, a_module_goes_on_past_the_failure_of_a_module_it_requires)
{
    write("uses.js", "var t = require('throws'); var b = require('broken'); exports.got = [typeof t, typeof b];");
    EXPECT_EQ(outcome("require('uses')"), "loaded {\"got\":[\"undefined\",\"undefined\"]}");
    ASSERT_EQ(js_errors().size(), 2U);
    EXPECT_EQ(js_errors()[0], "QJS exception: Error: module failed");
    EXPECT_TRUE(js_errors()[1].starts_with("QJS exception: SyntaxError:")) << js_errors()[1];
}

// Modules run again on every require: one that requires itself, directly or
// through others, is refused there, naming the cycle, and the modules around
// it go on. A script may catch the error; modules required more than once
// without a cycle load.
TEST_F(require_test, a_module_that_requires_itself_is_reported_as_a_require_cycle)
{
    write("self.js", "exports.a = 1; var again = require('self'); exports.b = { x: again };");
    write("ring/a.js", "exports.b = require('ring/b');");
    write("ring/b.js", "exports.a = require('./ring/../ring/a.js');");
    write("relay.js", "exports.loop = require('loop'); exports.after = true;");
    write("loop.js", "require('loop');");
    const struct {
        std::string call;
        std::string result;
        std::string cycle;
    } rows[] = {
        {"require('self')", "loaded undefined", "self.js -> self.js"},
        {"require('ring/a')", "loaded {}", "ring/a.js -> ring/b.js -> ring/a.js"},
        {"require('relay')", "loaded {\"after\":true}", "loop.js -> loop.js"},
    };
    const std::string prefix = "QJS exception: Error: ";
    for (const auto& r : rows) {
        SCOPED_TRACE(r.call);
        logs.clear();
        EXPECT_EQ(outcome(r.call), r.result);
        ASSERT_EQ(js_errors().size(), 1U);
        ASSERT_TRUE(js_errors()[0].starts_with(prefix)) << js_errors()[0];
        EXPECT_EQ(without_line(js_errors()[0].substr(prefix.size())),
            located(zyk::test::impl_path + "require", "require cycle: " + r.cycle));
    }
    logs.clear();
    write("caught.js", "try { require('caught'); } catch (e) { exports.message = e.message; }");
    EXPECT_EQ(text_of("require('caught').message.replace(/^At [^ ]* /, '')"), "require cycle: caught.js -> caught.js");
    write("twice.js", "exports.n = require('lib/util').name + require('inner/nested').outer + require('lib/util').name;");
    EXPECT_EQ(text_of("require('twice').n"), "utilutilutil");
}

// A chain of modules longer than the stack allows, each requiring the next
// inside an object literal: the stack ends while one of them compiles, at a
// place that moves with the depth the chain starts at. Each time that is
// reported as a stack overflow naming the module, never as the syntax error
// that the parser's look-ahead made of it (an "invalid property name" at
// some depths), and the modules around it go on.
TEST_F(require_test, the_stack_ending_while_a_module_compiles_is_reported_as_a_stack_overflow_naming_it)
{
    const int length = 400;
    for (int i = 0; i + 1 < length; ++i) {
        write("chain/m" + std::to_string(i) + ".js",
            "exports.n = { v: require('chain/m" + std::to_string(i + 1) + "') };");
    }
    write("chain/m" + std::to_string(length - 1) + ".js", "exports.n = { v: 'end' };");
    const std::regex report("QJS exception: InternalError: stack overflow compiling the module chain/m[0-9]+\\.js");
    for (int depth = 0; depth < 64; ++depth) {
        SCOPED_TRACE("starting " + std::to_string(depth) + " calls deep");
        logs.clear();
        const std::string start = std::to_string(depth);
        EXPECT_TRUE(outcome("(function down(n) { return n > 0 ? down(n - 1) : require('chain/m0'); })(" + start + ")")
                        .starts_with("loaded {\"n\":{\"v\":"));
        ASSERT_EQ(js_errors().size(), 1U);
        EXPECT_TRUE(std::regex_match(js_errors()[0], report)) << js_errors()[0];
    }
    logs.clear();
    EXPECT_EQ(text_of("require('chain/m" + std::to_string(length - 2) + "').n.v.n.v"), "end");
}

TEST_F(require_test, import_module_reads_through_the_resource_manager)
{
    const auto exports = ctx.import_module("lib/util.js");
    EXPECT_EQ(exports.to_object().get_property("name").to_string(), "util");
    EXPECT_TRUE(ctx.get_global_object().get_property("util_module_variable").to_object().get_property("exports") ==
                exports);
    EXPECT_THROW((void)ctx.import_module("nowhere/none.js"), std::runtime_error);
}

TEST(require_without_resources, import_module_needs_the_resource_manager)
{
    zyk::js::context ctx;
    ctx.init();
    const auto message = message_of<std::logic_error>([&] { (void)ctx.import_module("a.js"); });
    EXPECT_NE(message.find("You are trying to use singleton which doesn't exist."), std::string::npos) << message;
    ctx.shutdown();
}

} // namespace
