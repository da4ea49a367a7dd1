/*
 * Tests native C++ classes that are registered in a script context and then used from script. The
 * fixture installs context-wide hooks that record property reads, writes and finalizations, and
 * each test compares those records or script results with what it expects. Native data is
 * allocated by the class constructor or by the test itself, travels inside the instance, is read
 * back by the hooks and methods, and is deleted in the finalizer hook. The hooks capture the
 * fixture, so the context must shut down before the fixture's members are destroyed.
 */
#include "js_fixture.hpp"

#include <map>

namespace {

using zyk::js::class_description;
using zyk::js::context;
using zyk::js::object;
using zyk::js::value;
using zyk::js::value_kind;
using zyk::testing::located;
using zyk::testing::message_of;
using zyk::testing::without_line;

// Native data of the test classes: counts live instances.
struct counted {
    static inline int alive = 0;
    explicit counted(int v) : value(v) { ++alive; }
    // Without copies, the count moves only with a real construction and its matching destruction.
    counted(const counted&) = delete;
    counted& operator=(const counted&) = delete;
    ~counted() { --alive; }
    int value;
};

class native_class_test : public zyk::test::js_test {
protected:
    native_class_test()
    {
        // The counter is static and outlives a test, so instances left by an earlier one must not
        // shift this test's numbers.
        counted::alive = 0;
        // The hook owns the deletion of native data. It counts before deleting, so an instance
        // with null data would count too, and deleting null does nothing.
        ctx.finalizer = [this](object& instance) {
            ++finalized;
            delete static_cast<counted*>(instance.get_native_data());
        };
        ctx.set_property_handlers(
            [this](context& c, const object& self, const std::string& name) {
                // The name is noted before the data check, so a read on an object without native
                // data is recorded as well.
                reads.push_back(name);
                auto* data = static_cast<counted*>(self.get_native_data());
                return data != nullptr ? value::from_int(c, data->value) : value::null(c);
            },
            [this](context&, const object& self, const std::string& name, value v) {
                // Recorded even if there is no native data to store the value in.
                writes.emplace_back(name, v.to_int());
                if (auto* data = static_cast<counted*>(self.get_native_data())) {
                    data->value = v.to_int();
                }
                return false;
            });
        // The base constructor has already run init, so the context can create objects here. The
        // member keeps a handle through which publish adds classes for scripts.
        zyk = object(ctx);
        ctx.get_global_object().set_property("zyk", zyk.to_value());
    }
    // The hooks use this fixture: the context goes first.
    ~native_class_test() override
    {
        // The handle must go before the context it belongs to. Shutting down here, and not only in
        // the base destructor, lets finalizers run while the counters and vectors still exist. The
        // base destructor then calls shutdown a second time.
        zyk = object();
        ctx.shutdown();
    }

    // Foo(a, b): native data a + b, accessor `value`, method `twice`.
    class_description foo(const std::string& name = "Foo")
    {
        class_description d;
        d.name = name;
        // These callbacks only count their calls. Reads and writes are expected to go to the
        // context hooks, which leaves record_calls at 0.
        d.properties.push_back({"value",
                                [this](context& c, const object&, const std::string&) {
                                    ++record_calls;
                                    return value::null(c);
                                },
                                [this](context&, const object&, const std::string&, value) {
                                    ++record_calls;
                                    return true;
                                }});
        // Empty callbacks are enough, since a read of this property is answered by the context
        // hook too.
        d.properties.push_back({"other", {}, {}});
        d.methods.push_back({"twice", [](context& c, const object&, object& self, const std::vector<value>&) {
                                 auto* data = static_cast<counted*>(self.get_native_data());
                                 // The -1 marks a call on an object without native data, such as
                                 // the prototype itself.
                                 return value::from_int(c, data != nullptr ? 2 * data->value : -1);
                             }});
        d.constructor = [this](context&, object& instance, const std::vector<value>& args) {
            constructor_args.push_back(static_cast<int>(args.size()));
            int sum = 0;
            for (const auto& a : args) {
                sum += a.to_int();
            }
            // Ownership passes to the instance; the finalizer hook deletes it. Foo(1, 2) stores 3,
            // and Foo() stores 0.
            instance.set_native_data(new counted(sum));
        };
        return d;
    }

    // Inside this class the plain name zyk is the member, while zyk:: still finds the namespace,
    // because lookup before :: ignores variables.
    void publish(const zyk::js::class_t& c, const std::string& name) { zyk.set_property(name, c.get_export_object().to_value()); }

    object zyk;
    int finalized = 0;
    int record_calls = 0;
    // One entry per constructor call, holding its number of arguments.
    std::vector<int> constructor_args;
    std::vector<std::string> reads;
    std::vector<std::pair<std::string, int>> writes;
};

TEST_F(native_class_test, native_functions_see_their_arguments_this_and_function)
{
    std::vector<value> seen;
    auto global = ctx.get_global_object();
    // The lambda holds seen by reference, so no script may call probe after this test body
    // returns.
    global.set_function({"probe", [&](context& c, const object& function, object& self, const std::vector<value>& args) {
                             seen = args;
                             EXPECT_TRUE(function.to_value() == c.get_global_object().get_property("probe"));
                             // Called as holder.probe, self is holder, so the result is its tag.
                             return self.get_property("tag");
                         }});
    run("var holder = { tag: 'holder', probe: probe };");
    EXPECT_EQ(text_of("holder.probe(1, 'two', [3])"), "holder");
    ASSERT_EQ(seen.size(), 3U);
    EXPECT_EQ(seen[0].to_int(), 1);
    EXPECT_EQ(seen[1].to_string(), "two");
    EXPECT_EQ(seen[2].to_vector().at(0).to_int(), 3);
    EXPECT_EQ(text_of("typeof probe"), "function");
    // Not a constructor.
    EXPECT_EQ(text_of("try { new probe(); 'made' } catch (e) { e.name }"), "TypeError");
    seen.clear();
}

TEST_F(native_class_test, classes_with_constructors_make_instances_with_or_without_new)
{
    publish(ctx.register_class(foo()), "Foo");
    run("var a = new zyk.Foo(1, 2); var b = zyk.Foo(3, 4);");
    EXPECT_EQ(constructor_args, (std::vector<int>{2, 2}));
    EXPECT_TRUE(run("Object.getPrototypeOf(a) === zyk.Foo.prototype && Object.getPrototypeOf(b) === zyk.Foo.prototype")
                    .to_bool());
    EXPECT_TRUE(run("zyk.Foo.prototype.constructor === zyk.Foo").to_bool());
    // a holds 1 + 2 = 3 and b holds 3 + 4 = 7, so the sum is 6 + 14 = 20.
    EXPECT_EQ(run("a.twice() + b.twice()").to_int(), 2 * 3 + 2 * 7);
    EXPECT_EQ(text_of("JSON.stringify(Object.keys(a))"), "[]");
    // The description names only twice, value and other; export is added by the registration.
    // Methods come before properties, and constructor is missing because it is not enumerable.
    EXPECT_EQ(text_of("JSON.stringify(Object.keys(zyk.Foo.prototype))"), "[\"export\",\"twice\",\"value\",\"other\"]");
    EXPECT_EQ(text_of("const d = Object.getOwnPropertyDescriptor(zyk.Foo, 'prototype');"
                      "[d.writable, d.enumerable, d.configurable].join()"),
              "false,false,false");
    // Listing keys and fetching descriptors must not trigger a getter.
    EXPECT_TRUE(reads.empty());
    EXPECT_FALSE(run("Object.getOwnPropertyDescriptor(zyk.Foo.prototype, 'constructor').enumerable").to_bool());
    EXPECT_TRUE(js_errors().empty());
}

TEST_F(native_class_test, accessors_answer_through_the_context_hooks)
{
    publish(ctx.register_class(foo()), "Foo");
    run("var a = new zyk.Foo(5); a.value = 9; var read = a.value; var other = a.other;");
    EXPECT_EQ(run("read").to_int(), 9);
    // The assignment adds no read, and the later run of "read" looks at a script variable, not at
    // the accessor.
    EXPECT_EQ(reads, (std::vector<std::string>{"value", "other"}));
    EXPECT_EQ(writes, (std::vector<std::pair<std::string, int>>{{"value", 9}}));
    EXPECT_EQ(record_calls, 0);

    // The getter taken from the prototype hands on whatever `this` it gets.
    run("var b = new zyk.Foo(40, 2);"
        "var g = Object.getOwnPropertyDescriptor(zyk.Foo.prototype, 'value').get;");
    EXPECT_EQ(run("g.call(b)").to_int(), 42);
    // A plain object has no native data, so the hook takes its null branch.
    EXPECT_EQ(run("g.call({})").get_type(), value_kind::null);

    // A setter called without its value is a script error.
    EXPECT_EQ(without_line(text_of("try { Object.getOwnPropertyDescriptor(zyk.Foo.prototype, 'value').set.call(b); "
                                   "'set' } catch (e) { e.message }")),
              located(zyk::test::impl_path + "native_classes", "set_property_cb has no callback data"));
}

TEST_F(native_class_test, a_class_without_constructor_publishes_its_prototype)
{
    auto d = foo("Bar");
    d.constructor = {};
    const auto bar = ctx.register_class(d);
    publish(bar, "Bar");
    EXPECT_TRUE(bar.get_export_object().to_value() == bar.get_object().to_value());
    EXPECT_EQ(text_of("typeof zyk.Bar.twice"), "function");
    EXPECT_TRUE(run("Object.getOwnPropertyDescriptor(zyk.Bar, 'value').get !== undefined").to_bool());
    // The prototype carries no native data.
    EXPECT_EQ(run("zyk.Bar.twice()").to_int(), -1);

    // Uses eval directly because run would report the expected error as a test failure.
    ctx.eval("new zyk.Bar()");
    ASSERT_FALSE(js_errors().empty());
    EXPECT_TRUE(js_errors()[0].starts_with("QJS exception: TypeError:")) << js_errors()[0];

    // Instances are made from native code.
    auto instance = ctx.new_instance("Bar*", new counted(21));
    ctx.get_global_object().set_property("made", instance.get_object().to_value());
    EXPECT_EQ(run("made.twice()").to_int(), 42);
    // The class was registered as "Bar" but asked for as "Bar*", so the trailing star must not
    // hinder the lookup.
    EXPECT_TRUE(run("Object.getPrototypeOf(made) === zyk.Bar").to_bool());
}

TEST_F(native_class_test, unknown_class_names_and_missing_hooks_are_errors)
{
    EXPECT_EQ(without_line(message_of<zyk::js::exception>([&] { (void)ctx.new_instance("Nobody", nullptr); })),
              located(zyk::test::impl_path + "native_classes", "JSContext has no class"));

    publish(ctx.register_class(foo()), "Foo");
    // Calling an empty std::function throws std::bad_function_call. The script sees its what()
    // text, whose wording belongs to the standard library in use.
    ctx.property_getter = {};
    EXPECT_EQ(text_of("try { new zyk.Foo().value; 'read' } catch (e) { e.message }"), "bad_function_call");
    // A constructor that throws leaves no half-made object behind.
    auto d = foo("Fails");
    d.constructor = [](context&, object&, const std::vector<value>&) { throw std::runtime_error("refused"); };
    publish(ctx.register_class(d), "Fails");
    EXPECT_EQ(text_of("try { new zyk.Fails(); 'made' } catch (e) { e.message }"), "refused");
}

TEST_F(native_class_test, native_data_is_finalized_once_per_collected_instance)
{
    publish(ctx.register_class(foo()), "Foo");
    {
        auto instance = ctx.new_instance("Foo", new counted(1));
        EXPECT_EQ(instance.get_object().get_native_data(), instance.get_object().get_native_data());
        EXPECT_EQ(counted::alive, 1);
    }
    // The handle was the last reference, so leaving the block finalizes the instance at once,
    // without a collection run.
    EXPECT_EQ(finalized, 1);
    EXPECT_EQ(counted::alive, 0);

    run("new zyk.Foo(1); var kept = new zyk.Foo(2); var ring = new zyk.Foo(3); ring.self = { back: ring };");
    // The unnamed instance goes immediately and joins the one from the block above: 1 + 1 = 2.
    // kept and ring remain.
    EXPECT_EQ(finalized, 2);
    EXPECT_EQ(counted::alive, 2);
    run("kept = undefined");
    EXPECT_EQ(finalized, 3);

    // The rest, cycles included, goes at shutdown while the hook is still set.
    zyk = object();
    ctx.shutdown();
    // Only ring was left, held by a global and by its own cycle: 3 + 1 = 4.
    EXPECT_EQ(finalized, 4);
    EXPECT_EQ(counted::alive, 0);
    // Gives the fixture's teardown a running context to shut down again.
    ctx.init();
}

TEST_F(native_class_test, a_finalizer_hook_that_throws_is_logged)
{
    publish(ctx.register_class(foo()), "Foo");
    // Replaces the fixture's hook, so finalized stays untouched. The data is deleted before the
    // throw, otherwise it would leak.
    ctx.finalizer = [](object& instance) {
        delete static_cast<counted*>(instance.get_native_data());
        // The handle holds no script value to touch.
        (void)instance.to_value();
    };
    // run compares the error count while it still holds the instance. The finalizer fails only
    // when the returned value is dropped at the end of this statement, so run itself reports
    // nothing.
    run("new zyk.Foo(1)");
    // Cuts off the prefix before "At " so that the rest can be compared as a located message.
    EXPECT_EQ(without_line(js_errors().at(0).substr(js_errors().at(0).find("At "))),
              located(zyk::test::impl_path + "value", "js::object holds no script object"));
    EXPECT_TRUE(js_errors().at(0).starts_with("finalizer failed: At ")) << js_errors().at(0);
    EXPECT_EQ(counted::alive, 0);
}

TEST_F(native_class_test, registering_a_name_again_replaces_the_class)
{
    const auto first = ctx.register_class(foo());
    auto second_description = foo();
    second_description.methods.push_back(
        {"second", [](context& c, const object&, object&, const std::vector<value>&) { return value::from_bool(c, true); }});
    const auto second = ctx.register_class(second_description);
    EXPECT_NE(first.get_class_id(), second.get_class_id());
    // Lookup by name must reach the latest registration; only that one has the method second.
    auto instance = ctx.new_instance("Foo", new counted(0));
    ctx.get_global_object().set_property("i", instance.get_object().to_value());
    EXPECT_TRUE(run("i.second()").to_bool());
    EXPECT_TRUE(run("i.constructor") == second.get_export_object().to_value());
}

TEST_F(native_class_test, runtimes_made_one_after_another_reuse_class_identifiers)
{
    std::vector<int> ids;
    for (int round = 0; round < 3; ++round) {
        context other;
        other.init();
        ids.push_back(other.register_class(foo("A")).get_class_id());
        ids.push_back(other.register_class(foo("B")).get_class_id());
        other.shutdown();
    }
    // The expected list is built from the first round's own pair, so the actual numbers don't
    // matter, only that rounds two and three repeat them in the same order.
    EXPECT_EQ(ids, (std::vector<int>{ids[0], ids[1], ids[0], ids[1], ids[0], ids[1]}));
    EXPECT_NE(ids[0], ids[1]);
}

} // namespace
