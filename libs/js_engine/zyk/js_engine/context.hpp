#pragma once

// The script context: one engine runtime with one engine context. Native code
// evaluates scripts, calls script functions, loads modules and publishes
// native functions and classes through it. A context is used by one thread
// at a time; init() runs before anything else and shutdown() after every
// handle made from it is gone.

#include <zyk/js_engine/exception.hpp>
#include <zyk/js_engine/value.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zyk::js {

using finalizer_t = std::function<void(object& instance)>;
using property_getter_t = std::function<value(context& ctx, const object& self, const std::string& name)>;
using property_setter_t =
    std::function<bool(context& ctx, const object& self, const std::string& name, value v)>;
using constructor_t = std::function<void(context& ctx, object& instance, const std::vector<value>& args)>;

// An accessor of a native class. Reads and writes are answered by the
// context's property hooks; the record's own getter and setter are kept
// with it but not called.
struct property {
    std::string name;
    property_getter_t getter;
    property_setter_t setter;
};

struct class_description {
    std::string name;
    std::vector<property> properties;
    std::vector<function_description> methods;
    // Empty: the class has no script constructor.
    constructor_t constructor;
};

struct class_record;

// A registered class (holding its prototype) or an instance of one.
class class_t {
public:
    class_t(const class_t& other);
    class_t(class_t&& other) noexcept;
    class_t& operator=(const class_t& other);
    class_t& operator=(class_t&& other) noexcept;
    virtual ~class_t();

    // Gives the class a script constructor that makes an instance of the
    // named class and hands it to the callback.
    void set_constructor(const std::string& class_name, constructor_t constructor);
    void add_property(const property& p);
    // What to publish for the class: its constructor, or its prototype when
    // it has none.
    [[nodiscard]] object get_export_object() const;

    [[nodiscard]] int get_class_id() const noexcept;
    // The prototype of a registered class, or the instance.
    [[nodiscard]] const object& get_object() const noexcept;

private:
    friend struct access;
    explicit class_t(std::unique_ptr<class_record> record) noexcept;
    std::unique_ptr<class_record> m_record;
};

class context {
public:
    // Called for every collected instance of a registered native class; the
    // handle carries the instance's native data only.
    finalizer_t finalizer;
    // Answer reads and writes of the accessors of registered classes.
    property_getter_t property_getter;
    property_setter_t property_setter;

    context();
    context(const context&) = delete;
    context& operator=(const context&) = delete;
    // Shuts the engine down if that was not done.
    ~context();

    void init();
    void shutdown();

    // Runs the text as a global script ("<eval>", not strict). An exception
    // is logged as "QJS exception: <text>" and the engine's result returned.
    value eval(const std::string& script);
    // Logs the pending exception when the value is the engine's exception
    // marker.
    void check_exception(const value& result);
    // Calls the named global function with `this` = the global object.
    value invoke_function(const std::string& name, const std::vector<value>& args);
    // Calls a function value with `this` = null.
    value call(const value& function, const std::vector<value>& args);
    [[nodiscard]] object get_global_object() const;

    // Reads a .js resource through the resource manager and runs it as a
    // module named after the file; the module fills the predefined object
    // `exports`, which is returned. The module's namespace is left in the
    // global variable "<name>_module_variable".
    value import_module(const std::string& path);

    class_t register_class(const class_description& description);
    // An instance of a registered class carrying the native pointer; a
    // trailing "*" of a pointer type's name is dropped.
    class_t new_instance(const std::string& class_name, void* native_data);
    void set_property_handlers(property_getter_t getter, property_setter_t setter);

    // Engine limits, kept over init(). The heap of the runtime together
    // with the native memory its scripts hold (count_native_object; 0: no
    // bound): an allocation past it fails with the engine's "out of memory"
    // error, which ends the run unless the script catches it. That error,
    // and the others the run makes as it ends, are made from a reserve
    // however far the native memory counted went past the bound; a run
    // that spends the reserve as well ends with an "out of memory" that no
    // script catches. A native call that fails with zyk::load_refused (a
    // load its budget refused, zyk/utils/load_budget.hpp) fails with the
    // script error "out of memory: <the refusal>". The time one run was
    // given (0: no limit), by its thread's work clock (thread_work_clock),
    // a run being an outermost eval, call or module import, or what a
    // run_scope holds: a run past it fails with the uncatchable
    // "interrupted" error, also while it allocates (every megabyte
    // allocated makes the engine look at the clock) and while native code
    // converts its values. Once a run is interrupted nothing more of it
    // runs: not the code of a catch or finally block, of an async function
    // or generator, of a promise's executor or reaction, nor a later call
    // of native code within the run; what the engine's promise machinery
    // makes of the interruption (a rejected promise, another error) never
    // reaches a script.
    void set_memory_limit(std::size_t bytes);
    void set_time_limit(std::chrono::milliseconds limit);
    // Whether the run going on was interrupted (its time limit passed, or
    // every script was asked to stop, as the engine found at its last look
    // at the clock): nothing more of it runs, so native code that makes many
    // calls in one run (a run_scope) may stop there. False outside a run.
    [[nodiscard]] bool run_interrupted() const;

    // Native memory that the context's scripts make and hold (objects that
    // script calls create) counts against the memory limit beside the
    // script heap, for as long as its owner lives. check_native_memory
    // raises std::bad_alloc when `bytes` more would pass the limit: a native
    // function that a script called and that lets it pass fails with the
    // engine's "out of memory" error, as an allocation of the script does.
    // count_native_object counts an object once, however often it is given
    // (a factory may hand out one it made before); count_native_growth
    // counts `bytes` more for the owner at each call (a record added to
    // it).
    // count_native_size counts what the owner holds now by its real size
    // (the texts and pixels that scripts copied into it), in place of what
    // it measured before; when that grew and the total passes the limit, it
    // raises std::bad_alloc after counting, so that the script's call fails
    // with "out of memory" and later allocations fail until it lets go.
    void check_native_memory(std::size_t bytes);
    void count_native_object(const std::weak_ptr<const void>& owner, std::size_t bytes);
    void count_native_growth(const std::weak_ptr<const void>& owner, std::size_t bytes);
    void count_native_size(const std::weak_ptr<const void>& owner, std::size_t bytes);

    // The folder of the effect that this context's scripts belong to (a
    // "file://" URL or a path; empty: none). `require` takes modules from
    // it and from the SDK's script folders, never from the folder of
    // another effect (resource_manager::add_effect_base_url).
    void set_module_folder(const std::string& folder);

    struct engine_record;

private:
    friend struct access;
    std::unique_ptr<engine_record> m_engine;
};

// Defines the global function `require(name)`, which loads a .js module
// found below one of the SDK's script folders (the folder "scripts" of each
// of the resource manager's local search locations other than "file:///"
// and the folders of effects) or the context's own effect folder, and
// returns its `exports`. Nothing else of a resource folder is reached: a
// name found nowhere else fails with "`require` found no module <name>".
void register_js_require(context& ctx);

// What the script runs of one thread show of themselves to a thread that
// waits for them. `looks` counts their looks at the clock for their time
// limit, and the ends of bounded work; `bounded` is above 0 while the thread
// does bounded work (a native function that a script called, a
// garbage-collection pass, a large allocation), which ends by itself
// however long the machine takes. A run that neither looks nor is in
// bounded work executes script or built-in work that never asks for the
// time. Both are written by the thread alone.
//
// `let_go` is set by the waiting thread when it stops waiting for good (the
// run stopped looking): from its next look on, the thread's runs end as
// interrupted, the native calls they make run nothing, and what they raise
// is not reported. Its caller went on, and what the run may still reach
// (the players, the process's services) may be going.
struct run_watch {
    std::atomic<std::uint64_t> looks{0};
    std::atomic<int> bounded{0};
    std::atomic<bool> let_go{false};
};

// Where the calling thread's script runs note their looks and bounded work
// (null: nowhere).
void set_run_watch(run_watch* watch) noexcept;

// Marks what the calling thread does while it lives as bounded work; script
// code that it runs meanwhile (a callback, a conversion) is not, and its
// end counts as a look.
class bounded_work {
public:
    bounded_work() noexcept;
    bounded_work(const bounded_work&) = delete;
    bounded_work& operator=(const bounded_work&) = delete;
    ~bounded_work();
};

// Script work inside bounded work (script code run by a native function):
// not bounded while it lives.
class script_work {
public:
    script_work() noexcept;
    script_work(const script_work&) = delete;
    script_work& operator=(const script_work&) = delete;
    ~script_work();

private:
    int m_bounded = 0;
};

// Makes what the context runs while it lives one run: one time limit from
// its start, and once the run is interrupted, the calls native code makes
// in it run nothing (they give the exception marker without a new report).
// Inside an outermost eval or call (a native function called by a script)
// it is part of that run.
class run_scope {
public:
    explicit run_scope(context& ctx);
    run_scope(const run_scope&) = delete;
    run_scope& operator=(const run_scope&) = delete;
    ~run_scope();

private:
    script_work m_work;
    context::engine_record& m_engine;
};

// Asks every script of the process to end: each running one ends at its
// engine's next look at the clock, as if its time limit had passed, and
// every later run too. Async-signal-safe (a lock-free flag): a signal
// handler may call it.
void interrupt_all_scripts() noexcept;
// Lets scripts run again after interrupt_all_scripts (for tests).
void resume_all_scripts() noexcept;

// The time by the clock of the time limits: the steady clock unless a test
// set its own (internal/test_hooks.hpp). A run's time limit reads it first,
// as a bound of the time its thread can have been given.
[[nodiscard]] std::chrono::steady_clock::time_point limit_time();

// The processor time that a thread of the process was given so far: its own
// CPU time as the kernel counts it, or the work clock a test set
// (internal/test_hooks.hpp). Time in which the process was stopped (a
// signal, a debugger) or the thread waited for a processor is given to no
// run: a run's time limit counts this time of its thread, and so do the
// rules that let a stalled run go (zyk/scene's script thread).
class thread_work_clock {
public:
    // The calling thread's.
    thread_work_clock() noexcept;
    // Another thread's, while it runs.
    explicit thread_work_clock(std::thread::native_handle_type thread) noexcept;

    [[nodiscard]] std::chrono::nanoseconds now() const noexcept;

private:
    // The kernel's clock id of the thread's CPU time.
    int m_clock;
};

} // namespace zyk::js
