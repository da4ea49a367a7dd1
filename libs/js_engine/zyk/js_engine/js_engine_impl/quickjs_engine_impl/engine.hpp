#pragma once

// Binding internals shared by the QuickJS side of the script binding. Not a
// public header: it carries the engine's own header.

#include <zyk/js_engine/context.hpp>
#include <zyk/js_engine/internal/test_hooks.hpp>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <zyk/js_engine/js_engine_impl/quickjs_engine_impl/quickjs_extras.h>

namespace zyk::js {

// One engine value and the engine context it belongs to. Counted values hold
// exactly one reference. A handle given to the finalizer hook holds no value
// but the native data of the instance being collected.
struct engine_ref {
    JSContext* ctx = nullptr;
    JSValue v = JS_UNDEFINED;
    void* collected_native_data = nullptr;

    engine_ref(JSContext* c, JSValue value) noexcept : ctx(c), v(value) {}
    // A new record with one more reference; null for null. Copying a record
    // to itself is safe: the copy is made before the old one is dropped.
    static std::unique_ptr<engine_ref> copy(const engine_ref* other)
    {
        if (other == nullptr) {
            return nullptr;
        }
        auto result = std::make_unique<engine_ref>(other->ctx, other->ctx ? JS_DupValue(other->ctx, other->v) : other->v);
        result->collected_native_data = other->collected_native_data;
        return result;
    }

    engine_ref(const engine_ref&) = delete;
    engine_ref& operator=(const engine_ref&) = delete;
    ~engine_ref()
    {
        if (ctx != nullptr) {
            JS_FreeValue(ctx, v);
        }
    }
};

struct class_entry {
    JSClassID class_id = 0;
    class_description description;
};

struct class_record {
    JSClassID class_id = 0;
    object obj;
};

struct context::engine_record {
    JSRuntime* rt = nullptr;
    JSContext* ctx = nullptr;
    JSValue global = JS_UNDEFINED;
    std::unordered_map<std::string, class_entry> classes;
    // Every native class registered in this runtime, also those replaced by
    // a later registration of the same name.
    std::unordered_set<JSClassID> native_class_ids;

    // The runtime's heap; its limit is kept over init().
    zyk_qjs_heap heap{};
    std::chrono::milliseconds time_limit{0};
    // The time the run was given is its thread's work since its start
    // (thread_work_clock, read as the run starts), which never grows faster
    // than the clock runs: the work is read only once the clock passed
    // `deadline`, the time by which the rest of the limit could have been
    // given. The clock is read through limit_now(): the steady clock, or the
    // clock a test set for the time limits alone (set_limit_clock); not the
    // monotonic clock (zyk/utils/clock.hpp): a test's clock standing still
    // there must not let a script run forever.
    std::chrono::steady_clock::time_point deadline{};
    std::chrono::nanoseconds work_at_start{0};
    int depth = 0;
    // The outermost run was interrupted: its time limit passed, or every
    // script was asked to stop (interrupt_all_scripts). It stays so until
    // the run ends: every call and jump of the engine asks again and fails,
    // whatever the script or the engine's promise machinery made of the
    // first failure, and the binding runs nothing more of the run.
    bool interrupted = false;
    // A conversion failed and left its exception pending in the engine: the
    // native call that it ran in fails with it (throw_current_exception),
    // or the outermost evaluation scope reports it.
    bool pending_exception = false;
    // The folder of the effect that the context's scripts belong to, as
    // set_module_folder was given it.
    std::string module_folder;
    // The modules that `require` is running, outermost first, by the names
    // that required them (normalised).
    std::vector<std::string> requiring;

    // Native memory that scripts hold, by owner, counted in heap.native
    // while the owner lives: what count_native_object and
    // count_native_growth added, and what count_native_size measured last.
    struct native_charge {
        std::size_t counted = 0;
        std::size_t measured = 0;
    };
    std::map<std::weak_ptr<const void>, native_charge, std::owner_less<>> native_charges;
    // How many owners the last sweep kept: the next comes at twice as many.
    std::size_t charges_kept = 0;
};

// Reaches what the public handles keep private.
struct access {
    static engine_ref& ref(const value& v);
    static engine_ref* ref_or_null(const object& o) noexcept { return o.m_ref.get(); }
    static engine_ref& ref(const object& o);
    static context::engine_record& engine(const context& c);
    static JSContext* ctx(const context& c) { return engine(c).ctx; }

    // Takes over an engine value (no reference added).
    static value adopt(JSContext* ctx, JSValue v);
    static object adopt_object(JSContext* ctx, JSValue v);
    // Adds a reference and wraps it.
    static value share(JSContext* ctx, JSValueConst v) { return adopt(ctx, JS_DupValue(ctx, v)); }
    static object share_object(JSContext* ctx, JSValueConst v) { return adopt_object(ctx, JS_DupValue(ctx, v)); }
    // The handle the finalizer hook gets: no value, only the native data.
    static object collected_instance(void* native_data);

    static class_t make_class(JSClassID id, object obj);
    static class_record& record(class_t& c) { return *c.m_record; }
};

// The context attached to an engine context or runtime; raises
// zyk::js::exception "JSContext has no data" when none is.
context& context_of(JSContext* ctx);
context& context_of(JSRuntime* rt);

// The clock of the time limits (set_limit_clock).
std::chrono::steady_clock::time_point limit_now();

// Whether the running outermost run was given more than its time limit
// (engine_record::deadline).
bool past_time_limit(context::engine_record& engine);

// Whether the running outermost run is to end: it was interrupted, went
// past its time limit, or every script was asked to stop. Once it is, the
// run stays interrupted and the engine asks again at its next call or jump.
bool run_interrupted(context::engine_record& engine);

// Ends a call of the engine that native code made within a run: when the
// run was interrupted, whatever the call gave (a value, or another error that
// the script or the engine made of the interruption) is dropped for the
// uncatchable "interrupted" error. Returns what the caller goes on with.
JSValue settle(context::engine_record& engine, JSValue result);

// Held around every call by which native code lets the engine run script
// code: evaluations, calls and module imports, and also conversions,
// property reads and writes and array reads, which run getters, valueOf and
// toString, and Proxy traps. The outermost scope (or run_scope) starts a
// run: its running-time limit, and the calling thread's stack top for the
// engine's stack check; nested ones (a native function called from a
// script that calls back into it) are part of that run.
class evaluation_scope {
public:
    explicit evaluation_scope(context::engine_record& engine);
    // The scope of the context that owns the engine context.
    explicit evaluation_scope(JSContext* ctx);
    evaluation_scope(const evaluation_scope&) = delete;
    evaluation_scope& operator=(const evaluation_scope&) = delete;
    ~evaluation_scope();

private:
    script_work m_work;
    context::engine_record& m_engine;
};

// Logs the pending exception when the result is the exception marker.
void report(JSContext* ctx, JSValueConst result);

// A conversion failed: its exception stays pending in the engine, for the
// native call that the conversion runs in to fail with. The conversion then
// raises zyk::js::exception.
void leave_exception_pending(JSContext* ctx);

// Turns the exception being handled into a pending script exception and
// returns the exception marker: the exception that a failed conversion left
// pending, else a new error of the native exception's text. Called from
// inside catch blocks only.
JSValue throw_current_exception(JSContext* ctx) noexcept;

// What a native callback hands back to the engine: its result, unless the
// run went past its time limit meanwhile, which ends it with the
// uncatchable interruption whatever the callback made of an interruption it
// met. An exception that a failed conversion left pending and the callback
// went on from is reported.
JSValue native_result(JSContext* ctx, JSValue result) noexcept;

// Makes a property key of any text, zero bytes included.
JSAtom make_atom(JSContext* ctx, const std::string& name);

// Registers one of the binding's callable engine classes in the context's
// runtime unless it is there; the identifier is allocated on first use. Its
// objects get the prototype of functions, so that call, apply and bind work
// on them.
void ensure_engine_class(JSContext* ctx, JSClassID& id, const char* name, JSClassFinalizer* finalizer,
                         JSClassCall* call);

// Runs a module text under a name (see context::import_module) and returns
// its `exports`; undefined when it fails to compile or run (reported).
value load_module(context& c, const std::string& name, const std::string& text);

// Whether the object is an instance of a native class of this runtime.
bool is_native_instance(JSContext* ctx, JSValueConst v);

} // namespace zyk::js
