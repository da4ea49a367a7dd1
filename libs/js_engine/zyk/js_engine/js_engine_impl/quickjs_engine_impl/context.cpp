#include <zyk/js_engine/js_engine_impl/quickjs_engine_impl/engine.hpp>

#include <zyk/utils/error.hpp>
#include <zyk/utils/load_budget.hpp>
#include <zyk/utils/module_loggers.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include <pthread.h>
#include <time.h>

namespace zyk::js {

namespace {

std::atomic<limit_clock> g_limit_clock{nullptr};
std::atomic<work_clock> g_work_clock{nullptr};
std::atomic<run_start_hook> g_run_start_hook{nullptr};

// Set by interrupt_all_scripts, from a signal handler too.
std::atomic<bool> g_all_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets it");

// Where the calling thread's runs note their looks and bounded work.
thread_local run_watch* t_run_watch = nullptr;

// Whether the calling thread's run was let go by the thread that waited for
// it.
bool run_let_go() noexcept
{
    const run_watch* watch = t_run_watch;
    return watch != nullptr && watch->let_go.load(std::memory_order_relaxed);
}

// Whether the calling thread's runs are to end at once: every script was
// asked to, or the thread's run was let go.
bool runs_end() noexcept
{
    return g_all_interrupted.load(std::memory_order_relaxed) || run_let_go();
}

// A look, or the end of bounded work. The thread alone writes its watch.
void note_look(run_watch& watch) noexcept
{
    watch.looks.store(watch.looks.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

int interrupt_handler(JSRuntime* /*rt*/, void* opaque)
{
    if (auto* watch = t_run_watch) {
        note_look(*watch);
    }
    return run_interrupted(*static_cast<context::engine_record*>(opaque)) ? 1 : 0;
}

// The engine's own bounded work (garbage-collection passes, large
// allocations) begins (1) or ends (0).
void engine_bounded_work(int begins) noexcept
{
    auto* watch = t_run_watch;
    if (watch == nullptr) {
        return;
    }
    const int bounded = watch->bounded.load(std::memory_order_relaxed);
    watch->bounded.store(begins != 0 ? bounded + 1 : bounded - 1, std::memory_order_relaxed);
    if (begins == 0) {
        note_look(*watch);
    }
}

[[maybe_unused]] const bool g_bounded_hook_set = (zyk_qjs_bounded_work_hook = &engine_bounded_work, true);

// Forgets the native memory counted for owners that are gone. It allocates
// nothing: the heap's allocation functions call it.
void sweep_native_charges(context::engine_record& engine) noexcept
{
    std::erase_if(engine.native_charges, [](const auto& charge) { return charge.first.expired(); });
    std::size_t total = 0;
    for (const auto& charge : engine.native_charges) {
        total += charge.second.counted + charge.second.measured;
    }
    engine.heap.native = total;
    engine.charges_kept = engine.native_charges.size();
}

void reclaim_native(zyk_qjs_heap* heap)
{
    sweep_native_charges(*static_cast<context::engine_record*>(heap->owner));
}

// A run's first step: its deadline, and the engine's stack measured from
// the calling thread. A run begun after every script was asked to stop, or
// on a thread whose run was let go, is interrupted at its first call or
// jump.
void enter_run(context::engine_record& engine)
{
    if (engine.depth++ == 0) {
        if (const run_start_hook hook = g_run_start_hook.load()) {
            hook();
        }
        engine.deadline = limit_now() + engine.time_limit;
        engine.work_at_start = thread_work_clock{}.now();
        zyk_qjs_heap_clear_refusal(&engine.heap);
        engine.interrupted = false;
        zyk_qjs_run_starts();
        JS_UpdateStackTop(engine.rt);
        if (runs_end()) {
            zyk_qjs_poll_at_once(engine.rt);
        }
    }
}

void leave_run(context::engine_record& engine)
{
    if (--engine.depth == 0) {
        zyk_qjs_heap_clear_refusal(&engine.heap);
        engine.interrupted = false;
    }
}

// A call that native code makes within a run that was interrupted before it
// runs nothing.
bool skipped(const context::engine_record& engine)
{
    return engine.depth > 1 && engine.interrupted;
}

// The text of a value by the engine's conversion; false when that fails.
bool text_of(JSContext* ctx, JSValueConst v, std::string& text)
{
    std::size_t length = 0;
    const char* s = JS_ToCStringLen(ctx, &length, v);
    if (s == nullptr) {
        return false;
    }
    text.assign(s, length);
    JS_FreeCString(ctx, s);
    return true;
}

// "<name>: <message>" of an error object whose name and message are plain
// strings, read without running script code.
bool error_text(JSContext* ctx, JSValueConst error, std::string& text)
{
    JSValue name = JS_UNDEFINED;
    JSValue message = JS_UNDEFINED;
    if (zyk_qjs_error_parts(ctx, error, &name, &message) == 0) {
        return false;
    }
    std::string name_text;
    std::string message_text;
    const bool made = text_of(ctx, name, name_text) && text_of(ctx, message, message_text);
    JS_FreeValue(ctx, name);
    JS_FreeValue(ctx, message);
    if (made) {
        text = name_text + ": " + message_text;
    }
    return made;
}

std::vector<JSValue> lend(const std::vector<value>& args)
{
    std::vector<JSValue> result;
    result.reserve(args.size());
    for (const auto& a : args) {
        result.push_back(access::ref(a).v);
    }
    return result;
}

} // namespace

context::engine_record& access::engine(const context& c)
{
    if (!c.m_engine || c.m_engine->ctx == nullptr) {
        ZYK_THROW(exception, "the script context is not initialised");
    }
    return *c.m_engine;
}

void set_limit_clock(limit_clock clock) noexcept
{
    g_limit_clock.store(clock);
}

void set_work_clock(work_clock clock) noexcept
{
    g_work_clock.store(clock);
}

void set_run_start_hook(run_start_hook hook) noexcept
{
    g_run_start_hook.store(hook);
}

void set_run_watch(run_watch* watch) noexcept
{
    t_run_watch = watch;
}

bounded_work::bounded_work() noexcept
{
    engine_bounded_work(1);
}

bounded_work::~bounded_work()
{
    engine_bounded_work(0);
}

script_work::script_work() noexcept
{
    if (auto* watch = t_run_watch) {
        m_bounded = watch->bounded.load(std::memory_order_relaxed);
        watch->bounded.store(0, std::memory_order_relaxed);
    }
}

script_work::~script_work()
{
    if (auto* watch = t_run_watch) {
        watch->bounded.store(m_bounded, std::memory_order_relaxed);
        note_look(*watch);
    }
}

std::chrono::steady_clock::time_point limit_time()
{
    return limit_now();
}

std::chrono::steady_clock::time_point limit_now()
{
    const limit_clock clock = g_limit_clock.load();
    return clock != nullptr ? clock() : std::chrono::steady_clock::now();
}

static_assert(std::is_same_v<clockid_t, int>, "thread_work_clock keeps the clock id as an int");

thread_work_clock::thread_work_clock() noexcept : m_clock(CLOCK_THREAD_CPUTIME_ID) {}

thread_work_clock::thread_work_clock(std::thread::native_handle_type thread) noexcept
    : m_clock(CLOCK_THREAD_CPUTIME_ID)
{
    clockid_t clock{};
    if (pthread_getcpuclockid(thread, &clock) == 0) {
        m_clock = clock;
    }
}

std::chrono::nanoseconds thread_work_clock::now() const noexcept
{
    if (const work_clock clock = g_work_clock.load()) {
        return clock();
    }
    timespec t{};
    if (clock_gettime(m_clock, &t) != 0) {
        return std::chrono::nanoseconds{0};
    }
    return std::chrono::seconds{t.tv_sec} + std::chrono::nanoseconds{t.tv_nsec};
}

bool past_time_limit(context::engine_record& engine)
{
    const std::chrono::steady_clock::time_point now = limit_now();
    if (now <= engine.deadline) {
        return false;
    }
    const std::chrono::nanoseconds given = thread_work_clock{}.now() - engine.work_at_start;
    if (given > engine.time_limit) {
        return true;
    }
    // Not before the rest of the limit has passed by the clock.
    engine.deadline = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(engine.time_limit - given);
    return false;
}

bool run_interrupted(context::engine_record& engine)
{
    if (!engine.interrupted) {
        // A run that spent its heap's reserve ends too (as out of memory).
        const bool due = runs_end() || engine.heap.spent != 0 ||
                         (engine.depth > 0 && engine.time_limit.count() > 0 && past_time_limit(engine));
        if (!due) {
            return false;
        }
        engine.interrupted = true;
    }
    // Whatever the script or the engine makes of this interruption, the
    // next call or jump meets it again.
    zyk_qjs_poll_at_once(engine.rt);
    return true;
}

JSValue settle(context::engine_record& engine, JSValue result)
{
    if (!engine.interrupted) {
        return result;
    }
    JS_FreeValue(engine.ctx, result);
    engine.pending_exception = false;
    // Replaces whatever exception is pending.
    return zyk_qjs_throw_interrupted(engine.ctx);
}

void interrupt_all_scripts() noexcept
{
    g_all_interrupted.store(true, std::memory_order_relaxed);
}

void resume_all_scripts() noexcept
{
    g_all_interrupted.store(false, std::memory_order_relaxed);
}

evaluation_scope::evaluation_scope(context::engine_record& engine) : m_engine(engine)
{
    enter_run(m_engine);
}

evaluation_scope::evaluation_scope(JSContext* ctx) : evaluation_scope(access::engine(context_of(ctx))) {}

evaluation_scope::~evaluation_scope()
{
    // An exception that a failed conversion left pending and that no
    // script took over ends here, reported.
    if (m_engine.depth == 1 && m_engine.pending_exception && m_engine.ctx != nullptr) {
        try {
            report(m_engine.ctx, JS_EXCEPTION);
        } catch (...) {
            m_engine.pending_exception = false;
            JS_FreeValue(m_engine.ctx, JS_GetException(m_engine.ctx));
        }
    }
    leave_run(m_engine);
}

run_scope::run_scope(context& ctx) : m_engine(access::engine(ctx))
{
    enter_run(m_engine);
}

run_scope::~run_scope()
{
    leave_run(m_engine);
}

context& context_of(JSContext* ctx)
{
    auto* c = ctx != nullptr ? static_cast<context*>(JS_GetContextOpaque(ctx)) : nullptr;
    if (c == nullptr) {
        ZYK_THROW(exception, "JSContext has no data");
    }
    return *c;
}

context& context_of(JSRuntime* rt)
{
    auto* c = rt != nullptr ? static_cast<context*>(JS_GetRuntimeOpaque(rt)) : nullptr;
    if (c == nullptr) {
        ZYK_THROW(exception, "JSContext has no data");
    }
    return *c;
}

void report(JSContext* ctx, JSValueConst result)
{
    if (!JS_IsException(result)) {
        return;
    }
    auto& engine = access::engine(context_of(ctx));
    engine.pending_exception = false;
    JSValue error = JS_GetException(ctx);
    if (run_let_go()) {
        // Nobody waits for the run any more; its effect was stopped.
        JS_FreeValue(ctx, error);
        return;
    }
    std::string text;
    // The error's toString is script code too.
    const evaluation_scope scope(engine);
    if (JS_IsNull(error) && engine.heap.refused != 0) {
        // The engine throws null where even its "out of memory" error
        // could not be made.
        text = "InternalError: out of memory";
    } else if (!text_of(ctx, error, text)) {
        // The error's own conversion failed: it runs script code, which a
        // stack overflow may refuse again where it is reported, or which
        // ran out of time. The error's name and message as they are, else
        // those of what stopped the conversion.
        JSValue failure = JS_GetException(ctx);
        if (!error_text(ctx, error, text) && !error_text(ctx, failure, text)) {
            text = "an exception that cannot be shown as text";
        }
        JS_FreeValue(ctx, failure);
    }
    JS_FreeValue(ctx, error);
    module_loggers::java_script().log(severity_level::error, "QJS exception: " + text);
}

void leave_exception_pending(JSContext* ctx)
{
    access::engine(context_of(ctx)).pending_exception = true;
}

namespace {

// Takes over the exception that a failed conversion left pending: true when
// there was one.
bool take_pending_exception(JSContext* ctx) noexcept
{
    auto* c = static_cast<context*>(JS_GetContextOpaque(ctx));
    if (c == nullptr) {
        return false;
    }
    try {
        auto& engine = access::engine(*c);
        return std::exchange(engine.pending_exception, false);
    } catch (...) {
        return false;
    }
}

} // namespace

JSValue throw_current_exception(JSContext* ctx) noexcept
{
    if (take_pending_exception(ctx)) {
        return JS_EXCEPTION;
    }
    std::string message;
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return JS_ThrowOutOfMemory(ctx);
    } catch (const load_refused& e) {
        // A load that the memory bound refused before it took anything.
        message = "out of memory: " + e.refusal();
        return zyk_qjs_throw_out_of_memory(ctx, message.data(), message.size());
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "unknown native exception";
    }
    JSValue error = JS_NewError(ctx);
    if (JS_IsException(error)) {
        return JS_EXCEPTION;
    }
    JS_DefinePropertyValueStr(ctx, error, "message", JS_NewStringLen(ctx, message.data(), message.size()),
                              JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
    return JS_Throw(ctx, error);
}

JSValue native_result(JSContext* ctx, JSValue result) noexcept
{
    try {
        auto& engine = access::engine(context_of(ctx));
        if (run_interrupted(engine)) {
            engine.pending_exception = false;
            JS_FreeValue(ctx, result);
            return zyk_qjs_throw_interrupted(ctx);
        }
        if (engine.pending_exception && !JS_IsException(result)) {
            report(ctx, JS_EXCEPTION);
        }
        return result;
    } catch (...) {
        JS_FreeValue(ctx, result);
        return throw_current_exception(ctx);
    }
}

JSAtom make_atom(JSContext* ctx, const std::string& name)
{
    return JS_NewAtomLen(ctx, name.data(), name.size());
}

context::context() : m_engine(std::make_unique<engine_record>()) {}

context::~context()
{
    shutdown();
}

void context::init()
{
    ZYK_ASSERT_MSG(m_engine->rt == nullptr, "the script context is initialised already");
    zyk_qjs_heap_clear_refusal(&m_engine->heap);
    m_engine->heap.since_poll = 0;
    m_engine->heap.native = 0;
    m_engine->heap.reclaim = reclaim_native;
    m_engine->heap.owner = m_engine.get();
    m_engine->native_charges.clear();
    m_engine->charges_kept = 0;
    JSRuntime* rt = zyk_qjs_new_runtime(&m_engine->heap);
    if (rt == nullptr) {
        throw std::bad_alloc();
    }
    JSContext* ctx = JS_NewContext(rt);
    if (ctx == nullptr) {
        JS_FreeRuntime(rt);
        throw std::bad_alloc();
    }
    m_engine->rt = rt;
    m_engine->ctx = ctx;
    m_engine->global = JS_GetGlobalObject(ctx);
    m_engine->classes.clear();
    m_engine->native_class_ids.clear();
    JS_SetRuntimeOpaque(rt, this);
    JS_SetContextOpaque(ctx, this);
    JS_SetInterruptHandler(rt, interrupt_handler, m_engine.get());
}

void context::shutdown()
{
    if (!m_engine || m_engine->rt == nullptr) {
        return;
    }
    JSContext* ctx = m_engine->ctx;
    m_engine->ctx = nullptr;
    JS_FreeValue(ctx, m_engine->global);
    m_engine->global = JS_UNDEFINED;
    JS_FreeContext(ctx);
    // Collecting the remaining objects runs the finalizers, which still find
    // this context through the runtime.
    JS_FreeRuntime(m_engine->rt);
    m_engine->rt = nullptr;
    m_engine->classes.clear();
    m_engine->native_class_ids.clear();
    m_engine->native_charges.clear();
    m_engine->heap.native = 0;
}

void context::set_memory_limit(std::size_t bytes)
{
    m_engine->heap.limit = bytes;
}

void context::set_module_folder(const std::string& folder)
{
    m_engine->module_folder = folder;
}

void context::check_native_memory(std::size_t bytes)
{
    engine_record& e = access::engine(*this);
    const auto fits = [&] { return zyk_qjs_heap_used(e.rt) + e.heap.native + bytes <= e.heap.limit; };
    if (e.heap.limit == 0 || fits()) {
        return;
    }
    sweep_native_charges(e);
    if (!fits()) {
        // The error that reports it may take the heap's reserve.
        zyk_qjs_heap_refuse(&e.heap, e.rt);
        throw std::bad_alloc();
    }
}

namespace {

// The owner's entry in the table of charges, made when it has none.
context::engine_record::native_charge& charge_of(context::engine_record& e, const std::weak_ptr<const void>& owner,
    bool& made)
{
    // Sweeping when the table has doubled keeps it at most twice as large
    // as what is held, at a constant cost per count.
    if (e.native_charges.size() >= 2 * std::max<std::size_t>(e.charges_kept, 1024)) {
        sweep_native_charges(e);
    }
    const auto [at, added] = e.native_charges.emplace(owner, context::engine_record::native_charge{});
    made = added;
    return at->second;
}

void count_native(context::engine_record& e, const std::weak_ptr<const void>& owner, std::size_t bytes, bool growth)
{
    if (bytes == 0 || owner.expired()) {
        return;
    }
    bool made = false;
    auto& charge = charge_of(e, owner, made);
    if (made || growth || charge.counted == 0) {
        charge.counted += bytes;
        e.heap.native += bytes;
    }
}

} // namespace

void context::count_native_object(const std::weak_ptr<const void>& owner, std::size_t bytes)
{
    count_native(access::engine(*this), owner, bytes, false);
}

void context::count_native_growth(const std::weak_ptr<const void>& owner, std::size_t bytes)
{
    count_native(access::engine(*this), owner, bytes, true);
}

void context::count_native_size(const std::weak_ptr<const void>& owner, std::size_t bytes)
{
    engine_record& e = access::engine(*this);
    if (owner.expired()) {
        return;
    }
    bool made = false;
    auto& charge = charge_of(e, owner, made);
    const std::size_t before = charge.measured;
    charge.measured = bytes;
    e.heap.native = e.heap.native - before + bytes;
    if (bytes <= before || e.heap.limit == 0 || zyk_qjs_heap_used(e.rt) + e.heap.native <= e.heap.limit) {
        return;
    }
    sweep_native_charges(e);
    if (zyk_qjs_heap_used(e.rt) + e.heap.native > e.heap.limit) {
        // The error that reports it may take the heap's reserve.
        zyk_qjs_heap_refuse(&e.heap, e.rt);
        throw std::bad_alloc();
    }
}

void context::set_time_limit(std::chrono::milliseconds limit)
{
    m_engine->time_limit = limit;
}

bool context::run_interrupted() const
{
    // As the engine found it at its last look at the clock: asking here
    // looks at no clock (a test's clock would move).
    const engine_record& e = access::engine(*this);
    return e.depth > 0 && e.interrupted;
}

value context::eval(const std::string& script)
{
    engine_record& e = access::engine(*this);
    evaluation_scope scope(e);
    if (skipped(e)) {
        return access::adopt(e.ctx, JS_EXCEPTION);
    }
    JSValue result = settle(e, JS_Eval(e.ctx, script.c_str(), script.size(), "<eval>", JS_EVAL_TYPE_GLOBAL));
    report(e.ctx, result);
    return access::adopt(e.ctx, result);
}

void context::check_exception(const value& result)
{
    const engine_ref& r = access::ref(result);
    report(r.ctx, r.v);
}

value context::invoke_function(const std::string& name, const std::vector<value>& args)
{
    engine_record& e = access::engine(*this);
    evaluation_scope scope(e);
    if (skipped(e)) {
        return access::adopt(e.ctx, JS_EXCEPTION);
    }
    const JSAtom atom = make_atom(e.ctx, name);
    JSValue function = atom == JS_ATOM_NULL ? JS_EXCEPTION : JS_GetProperty(e.ctx, e.global, atom);
    JS_FreeAtom(e.ctx, atom);
    function = settle(e, function);
    report(e.ctx, function);
    if (e.interrupted) {
        return access::adopt(e.ctx, JS_EXCEPTION);
    }
    auto lent = lend(args);
    JSValue result = settle(e, JS_Call(e.ctx, function, e.global, static_cast<int>(lent.size()), lent.data()));
    JS_FreeValue(e.ctx, function);
    report(e.ctx, result);
    return access::adopt(e.ctx, result);
}

value context::call(const value& function, const std::vector<value>& args)
{
    engine_record& e = access::engine(*this);
    evaluation_scope scope(e);
    if (skipped(e)) {
        return access::adopt(e.ctx, JS_EXCEPTION);
    }
    auto lent = lend(args);
    JSValue result =
        settle(e, JS_Call(e.ctx, access::ref(function).v, JS_NULL, static_cast<int>(lent.size()), lent.data()));
    report(e.ctx, result);
    return access::adopt(e.ctx, result);
}

object context::get_global_object() const
{
    engine_record& e = access::engine(*this);
    return access::share_object(e.ctx, e.global);
}

value context::import_module(const std::string& path)
{
    access::engine(*this);
    // Refused by its size past what the script's memory bound leaves room
    // for, before it is read.
    const load_budget heap([this](std::size_t size) { check_native_memory(size); });
    const std::string text = resource_manager::instance().read_text(path);
    return load_module(*this, std::filesystem::path(path).stem().string(), text);
}

value load_module(context& c, const std::string& name, const std::string& text)
{
    context::engine_record& e = access::engine(c);
    // The name is the engine's module name only: it never becomes script
    // text. The file fills `exports`; the line break keeps a closing line comment
    // from swallowing the export.
    const std::string source = "var exports = {}; " + text + "\n; export { exports };";
    evaluation_scope scope(e);
    if (skipped(e)) {
        return access::adopt(e.ctx, JS_UNDEFINED);
    }
    (void)zyk_qjs_take_parse_stack_ended();
    JSValue compiled = JS_Eval(e.ctx, source.c_str(), source.size(), name.c_str(),
                               JS_EVAL_TYPE_MODULE | JS_EVAL_FLAG_COMPILE_ONLY);
    if (JS_IsException(compiled) && zyk_qjs_take_parse_stack_ended() != 0) {
        // The stack ended while the module was parsed (a require deep in a
        // recursion): said so, naming the module, not the syntax error that
        // the parser may have made of it.
        JS_FreeValue(e.ctx, JS_GetException(e.ctx));
        const std::string& module = e.requiring.empty() ? name : e.requiring.back();
        JS_ThrowInternalError(e.ctx, "stack overflow compiling the module %s", module.c_str());
    }
    report(e.ctx, compiled);
    if (JS_IsException(compiled)) {
        return access::adopt(e.ctx, JS_UNDEFINED);
    }
    auto* module = static_cast<JSModuleDef*>(JS_VALUE_GET_PTR(compiled));
    JSValue run = settle(e, JS_EvalFunction(e.ctx, compiled));
    report(e.ctx, run);
    if (JS_IsException(run)) {
        return access::adopt(e.ctx, JS_UNDEFINED);
    }
    JS_FreeValue(e.ctx, run);

    JSValue ns = zyk_qjs_module_namespace(e.ctx, module);
    report(e.ctx, ns);
    if (JS_IsException(ns)) {
        return access::adopt(e.ctx, JS_UNDEFINED);
    }
    const std::string variable = name + "_module_variable";
    const JSAtom atom = make_atom(e.ctx, variable);
    if (atom != JS_ATOM_NULL) {
        // A setter that a script put on the global object may run.
        const JSValue set = JS_SetProperty(e.ctx, e.global, atom, JS_DupValue(e.ctx, ns)) < 0 ? JS_EXCEPTION
                                                                                           : JS_UNDEFINED;
        report(e.ctx, settle(e, set));
        JS_FreeAtom(e.ctx, atom);
    } else {
        report(e.ctx, JS_EXCEPTION);
    }
    if (e.interrupted) {
        JS_FreeValue(e.ctx, ns);
        return access::adopt(e.ctx, JS_UNDEFINED);
    }
    JSValue exports = JS_GetPropertyStr(e.ctx, ns, "exports");
    JS_FreeValue(e.ctx, ns);
    report(e.ctx, exports);
    return access::adopt(e.ctx, exports);
}

} // namespace zyk::js
