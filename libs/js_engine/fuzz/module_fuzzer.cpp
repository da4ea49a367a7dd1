// The script boundary: runs arbitrary bytes as an effect module through the
// script context, with require and a few native functions and classes
// registered, inside the engine's memory and time limits; then native code
// reads what the module exported in every way it can (conversions, property
// reads and writes, arrays, calls), each of which may run script code
// (getters, valueOf, toString, Proxy traps) and must stay inside the limits.
// Native data must be freed exactly once and the runtime must tear down
// without leaks.

#include <zyk/js_engine/context.hpp>
#include <zyk/utils/log_configurator.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using zyk::js::context;
using zyk::js::object;
using zyk::js::value;

// A folder with the input and one helper module, known to the resource
// manager for the whole run.
struct environment {
    environment()
    {
        logs.set_severity_filter(static_cast<zyk::severity_level>(100));
        char pattern[] = "/tmp/zyk_js_fuzz_XXXXXX";
        folder = ::mkdtemp(pattern);
        std::ofstream(folder + "/helper.js") << "exports.add = (a, b) => a + b; exports.box = zyk.Box;\n";
        resources = std::make_unique<zyk::resource_manager>();
        resources->add_scheme_handler("file");
        resources->add_base_url("file://" + folder);
    }

    zyk::log_configurator logs;
    std::unique_ptr<zyk::resource_manager> resources;
    std::string folder;
};

environment& env()
{
    static auto* e = new environment();
    return *e;
}

int* data_of(const object& o)
{
    return static_cast<int*>(o.get_native_data());
}

void register_natives(context& ctx)
{
    ctx.finalizer = [](object& instance) { delete data_of(instance); };
    ctx.set_property_handlers(
        [](context& c, const object& self, const std::string& name) {
            const int* data = data_of(self);
            if (data == nullptr) {
                return value::null(c);
            }
            return name == "label" ? value::from_string(c, std::to_string(*data)) : value::from_int(c, *data);
        },
        [](context&, const object& self, const std::string&, value v) {
            if (int* data = data_of(self)) {
                *data = v.to_int();
            }
            return true;
        });

    object zyk(ctx);
    zyk::js::class_description box;
    box.name = "Box";
    box.properties = {{"value", {}, {}}, {"label", {}, {}}};
    box.methods = {
        {"get", [](context& c, const object&, object& self, const std::vector<value>&) {
             const int* data = data_of(self);
             return data != nullptr ? value::from_int(c, *data) : value::null(c);
         }},
        {"fail", [](context&, const object&, object&, const std::vector<value>& args) -> value {
             throw zyk::js::exception(args.empty() ? std::string("failed") : args[0].to_string());
         }},
    };
    box.constructor = [](context&, object& instance, const std::vector<value>& args) {
        int sum = 0;
        for (const auto& a : args) {
            sum += a.to_int();
        }
        instance.set_native_data(new int(sum));
    };
    zyk.set_property("Box", ctx.register_class(box).get_export_object().to_value());

    zyk::js::class_description plain;
    plain.name = "Plain";
    plain.methods = {{"kind", [](context& c, const object&, object&, const std::vector<value>& args) {
                          return value::from_int(c, args.empty() ? -1 : static_cast<int>(args[0].get_type()));
                      }}};
    zyk.set_property("Plain", ctx.register_class(plain).get_export_object().to_value());

    zyk.set_function({"echo", [](context& c, const object&, object&, const std::vector<value>& args) {
                          return value::from_vector(c, args);
                      }});
    zyk.set_function({"flatten", [](context& c, const object&, object&, const std::vector<value>& args) {
                          return value::from_vector(c, args.at(0).to_vector());
                      }});
    zyk.set_function({"text", [](context& c, const object&, object&, const std::vector<value>& args) {
                          return value::from_string(c, args.empty() ? std::string() : args[0].to_string());
                      }});
    zyk.set_function({"number", [](context& c, const object&, object&, const std::vector<value>& args) {
                          return args.empty() ? value::from_int64(c, 0)
                                              : value::from_double(c, args[0].to_double() + args[0].to_int64());
                      }});
    zyk.set_function({"same", [](context& c, const object&, object&, const std::vector<value>& args) {
                          return value::from_bool(c, args.size() >= 2 && args[0] == args[1]);
                      }});
    zyk.set_function({"make", [](context& c, const object&, object&, const std::vector<value>& args) {
                          auto data = std::make_unique<int>(7);
                          auto made = c.new_instance(args.empty() ? std::string("Box*") : args[0].to_string(),
                                                     data.get());
                          data.release();
                          return made.get_object().to_value();
                      }});
    zyk.set_function({"call", [](context& c, const object&, object&, const std::vector<value>& args) {
                          if (args.empty()) {
                              return value::null(c);
                          }
                          return c.call(args[0], std::vector<value>(args.begin() + 1, args.end()));
                      }});
    zyk.set_function({"run", [](context& c, const object&, object&, const std::vector<value>& args) {
                          return c.eval(args.empty() ? std::string() : args[0].to_string());
                      }});
    ctx.get_global_object().set_property("zyk", zyk.to_value());
    zyk::js::register_js_require(ctx);
}

// A conversion whose script code fails (throws, runs out of time or memory)
// raises zyk::js::exception, as native code then gets it.
template<typename F>
void converted(const F& convert)
{
    try {
        (void)convert();
    } catch (const zyk::js::exception&) {
    }
}

// Every conversion native code makes of a script value; an array's elements
// and a function's result once more.
void read_every_way(context& ctx, const value& v, int depth = 0)
{
    (void)v.get_type();
    (void)v.to_bool();
    converted([&] { return v.to_int(); });
    converted([&] { return v.to_int64(); });
    converted([&] { return v.to_double(); });
    converted([&] { return v.to_float(); });
    converted([&] { return v.to_string(); });
    if (v.get_type() != zyk::js::value_kind::object || depth > 1) {
        return;
    }
    const object o = v.to_object();
    (void)o.get_native_data();
    if (o.is_array()) {
        try {
            for (const auto& element : v.to_vector()) {
                read_every_way(ctx, element, depth + 1);
            }
        } catch (const zyk::js::exception&) {
            // too long, or an element whose read threw
        }
        return;
    }
    (void)o.get_property("length");
    read_every_way(ctx, ctx.call(v, {v}), depth + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    environment& e = env();
    std::ofstream(e.folder + "/input.js", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    context ctx;
    ctx.set_memory_limit(32 << 20);
    ctx.set_time_limit(std::chrono::milliseconds(200));
    ctx.init();
    register_natives(ctx);
    {
        const value exports = ctx.import_module("input.js");
        if (exports.get_type() == zyk::js::value_kind::object) {
            object from_script = exports.to_object();
            for (const char* name : {"name", "list", "value", "run"}) {
                read_every_way(ctx, from_script.get_property(name));
                from_script.set_property(name, value::from_string(ctx, "seen"));
            }
            read_every_way(ctx, exports);
        }
        (void)ctx.invoke_function("onUpdate", {exports});
    }
    ctx.shutdown();
    return 0;
}
