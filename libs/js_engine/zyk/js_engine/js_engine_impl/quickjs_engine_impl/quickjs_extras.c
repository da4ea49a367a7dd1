/* The engine compiled as one unit with helpers that its public header does
   not offer: the namespace object of a compiled module, the class of an
   object, the prototype of functions, the parts of an error's text, the
   interruption of a run (which no script can catch or turn into a value)
   and a runtime whose heap, together with the native memory its scripts
   hold, is bounded and watched. */

#include "quickjs_extras.h"

#include <setjmp.h>

#include "quickjs.c"

/* The built-ins' own loops ask the interrupt handler as the interpreter
   does: each step counts one (zyk_loop_poll), or `units` when it does that
   much work (a string search that compares `units` characters), and the
   handler is asked once the counter runs out. An interrupted run leaves the
   uncatchable "interrupted" error pending and gives -1. The build's copy of
   quickjs.c calls these in its element, sort, padding, repetition and
   search loops. */
static int zyk_loop_poll(JSContext *ctx)
{
    return js_poll_interrupts(ctx);
}

/* One check per 64 characters compared at most. */
#define ZYK_LOOP_CHARACTERS_PER_STEP 64

static int zyk_loop_poll_weighted(JSContext *ctx, int64_t units)
{
    int64_t steps = 1 + units / ZYK_LOOP_CHARACTERS_PER_STEP;
    if (steps >= ctx->interrupt_counter)
        return __js_poll_interrupts(ctx);
    ctx->interrupt_counter -= (int)steps;
    return 0;
}

/* A sort that stops at once when a comparison fails (`*exception` set by
   the comparison) or the run is interrupted: the engine's sort would
   otherwise go on through every remaining comparison. The engine's sort
   keeps no state outside the array between two comparisons and every swap
   is whole, so leaving it from a comparison leaves the elements permuted,
   none lost or doubled. */
typedef struct zyk_sort_state {
    JSContext *ctx;
    int (*cmp)(const void *, const void *, void *);
    void *opaque;
    int *exception;
    jmp_buf stop;
} zyk_sort_state;

static int zyk_sort_compare(const void *a, const void *b, void *opaque)
{
    zyk_sort_state *s = opaque;
    int result;
    if (zyk_loop_poll(s->ctx)) {
        *s->exception = 1;
        longjmp(s->stop, 1);
    }
    result = s->cmp(a, b, s->opaque);
    if (*s->exception)
        longjmp(s->stop, 1);
    return result;
}

static void zyk_sort(JSContext *ctx, void *base, size_t count, size_t size,
                     int (*cmp)(const void *, const void *, void *), void *opaque, int *exception)
{
    zyk_sort_state s;
    s.ctx = ctx;
    s.cmp = cmp;
    s.opaque = opaque;
    s.exception = exception;
    if (setjmp(s.stop) == 0)
        rqsort(base, count, size, zyk_sort_compare, &s);
}

/* The work of the engine's helper libraries, which know the runtime but no
   context (a regular expression's match at every step, a big number's
   transform at every stage, weighted by its size, a Unicode normalisation
   at every code point), asks the runtime's interrupt handler as often as
   the interpreter does. Work stopped by it fails as the library fails for
   want of memory, and the engine's error for that failure is then the
   uncatchable "interrupted" (zyk_throw_regexp_failure, and the build's copy
   of JS_ThrowOutOfMemory). */
static _Thread_local int64_t zyk_aside_steps = JS_INTERRUPT_COUNTER_INIT;
static _Thread_local int zyk_aside_interrupted;

int zyk_aside_poll(void *runtime, int64_t units)
{
    JSRuntime *rt = runtime;
    zyk_aside_steps -= 1 + units / ZYK_LOOP_CHARACTERS_PER_STEP;
    if (zyk_aside_steps > 0)
        return 0;
    zyk_aside_steps = JS_INTERRUPT_COUNTER_INIT;
    if (rt != NULL && rt->interrupt_handler && rt->interrupt_handler(rt, rt->interrupt_opaque)) {
        zyk_aside_interrupted = 1;
        return 1;
    }
    return 0;
}

static int zyk_aside_take_interrupted(void)
{
    int interrupted = zyk_aside_interrupted;
    zyk_aside_interrupted = 0;
    return interrupted;
}

int lre_poll_timeout(void *opaque)
{
    JSContext *ctx = opaque;
    return zyk_aside_poll(ctx->rt, 0);
}

/* A failed match: "interrupted", uncatchable like the interpreter's own
   interruption, when the time limit stopped it; otherwise the engine's
   out-of-memory error. */
static void zyk_throw_regexp_failure(JSContext *ctx)
{
    if (zyk_aside_take_interrupted()) {
        zyk_qjs_throw_interrupted(ctx);
        return;
    }
    JS_ThrowInternalError(ctx, "out of memory in regexp execution");
}

void zyk_qjs_run_starts(void)
{
    zyk_aside_interrupted = 0;
}

/* What a call of native code (a built-in, an async function, a generator's
   next, the Promise constructor, a bound function) gives back to the
   script that made it. Such a call may meet the interruption of the run
   and turn it into a value (a rejected promise): when the interpreter was
   told to ask the interrupt handler at once (zyk_qjs_poll_at_once), it
   asks here, and an interrupted run fails with the interruption instead of
   going on with the value. The build's copy of quickjs.c calls this where
   such calls return. */
static JSValue zyk_native_call_returned(JSContext *ctx, JSValue ret)
{
    if (likely(ctx->interrupt_counter > 0) || JS_IsException(ret))
        return ret;
    if (__js_poll_interrupts(ctx)) {
        JS_FreeValue(ctx, ret);
        return JS_EXCEPTION;
    }
    return ret;
}

void (*zyk_qjs_bounded_work_hook)(int begins);

static void zyk_bounded_work(int begins)
{
    if (zyk_qjs_bounded_work_hook != NULL)
        zyk_qjs_bounded_work_hook(begins);
}

JSValue zyk_qjs_module_namespace(JSContext *ctx, JSModuleDef *module)
{
    return js_get_module_ns(ctx, module);
}

JSClassID zyk_qjs_class_id(JSValueConst v)
{
    if (JS_VALUE_GET_TAG(v) != JS_TAG_OBJECT)
        return 0;
    return JS_VALUE_GET_OBJ(v)->class_id;
}

JSValue zyk_qjs_function_proto(JSContext *ctx)
{
    return JS_DupValue(ctx, ctx->function_proto);
}

/* A string data property of the object or of one of its prototypes, found
   without running script code: a getter, a value of another kind or an
   object with exotic behaviour (a proxy, say) on the way gives 0. */
static int zyk_plain_string(JSContext *ctx, JSObject *p, JSAtom atom, JSValue *out)
{
    for (; p != NULL; p = p->shape->proto) {
        JSProperty *pr;
        JSShapeProperty *prs;
        if (ctx->rt->class_array[p->class_id].exotic != NULL)
            return 0;
        prs = find_own_property(&pr, p, atom);
        if (prs == NULL)
            continue;
        if ((prs->flags & JS_PROP_TMASK) != JS_PROP_NORMAL || JS_VALUE_GET_TAG(pr->u.value) != JS_TAG_STRING)
            return 0;
        *out = JS_DupValue(ctx, pr->u.value);
        return 1;
    }
    return 0;
}

int zyk_qjs_error_parts(JSContext *ctx, JSValueConst error, JSValue *name, JSValue *message)
{
    JSObject *p;
    if (JS_VALUE_GET_TAG(error) != JS_TAG_OBJECT)
        return 0;
    p = JS_VALUE_GET_OBJ(error);
    if (!zyk_plain_string(ctx, p, JS_ATOM_name, name))
        return 0;
    if (!zyk_plain_string(ctx, p, JS_ATOM_message, message)) {
        JS_FreeValue(ctx, *name);
        return 0;
    }
    return 1;
}

JSValue zyk_qjs_throw_interrupted(JSContext *ctx)
{
    JS_ThrowInternalError(ctx, "interrupted");
    JS_SetUncatchableError(ctx, ctx->rt->current_exception, TRUE);
    return JS_EXCEPTION;
}

void zyk_qjs_poll_at_once(JSRuntime *rt)
{
    struct list_head *el;
    list_for_each(el, &rt->context_list) {
        JSContext *ctx = list_entry(el, JSContext, link);
        ctx->interrupt_counter = 0;
    }
    zyk_aside_steps = 0;
}

/* The heap of a runtime made by zyk_qjs_new_runtime: the engine's own
   allocation functions behind the limit of the zyk_qjs_heap that the
   runtime's allocation state points to. */

/* Once an allocation was refused, the error that reports it, and what the
   engine does while the run unwinds, may take this much more. */
#define ZYK_HEAP_RESERVE (256 * 1024)
/* After this many bytes allocated the interpreter asks the interrupt
   handler at its next check, so that a loop of few but large allocations
   (filling big arrays, say) does not outlast the time limit. */
#define ZYK_HEAP_POLL_BYTES (1024 * 1024)

static JSRuntime *zyk_runtime_of(JSMallocState *s)
{
    return (JSRuntime *)((char *)s - offsetof(JSRuntime, malloc_state));
}

/* Whether the heap may grow by `more` bytes, beside the native memory
   counted. */
static int zyk_heap_allows(JSMallocState *s, size_t more)
{
    zyk_qjs_heap *heap = s->opaque;
    size_t allowed;
    if (heap == NULL || heap->limit == 0)
        return 1;
    allowed = heap->limit + (heap->refused ? ZYK_HEAP_RESERVE : 0);
    if (s->malloc_size + heap->native + more <= allowed)
        return 1;
    if (heap->native != 0 && heap->reclaim != NULL) {
        heap->reclaim(heap);
        if (s->malloc_size + heap->native + more <= allowed)
            return 1;
    }
    heap->refused = 1;
    return 0;
}

static void zyk_heap_grown(JSMallocState *s, size_t more)
{
    zyk_qjs_heap *heap = s->opaque;
    if (heap == NULL || !heap->ready)
        return;
    heap->since_poll += more;
    if (heap->since_poll < ZYK_HEAP_POLL_BYTES)
        return;
    heap->since_poll = 0;
    zyk_qjs_poll_at_once(zyk_runtime_of(s));
}

static void *zyk_heap_malloc(JSMallocState *s, size_t size)
{
    void *ptr;
    if (!zyk_heap_allows(s, size))
        return NULL;
    if (size >= ZYK_HEAP_POLL_BYTES) {
        zyk_bounded_work(1);
        ptr = js_def_malloc(s, size);
        zyk_bounded_work(0);
    } else {
        ptr = js_def_malloc(s, size);
    }
    if (ptr != NULL)
        zyk_heap_grown(s, size);
    return ptr;
}

static void *zyk_heap_realloc(JSMallocState *s, void *ptr, size_t size)
{
    size_t old_size = ptr != NULL ? js_def_malloc_usable_size(ptr) : 0;
    void *result;
    if (size > old_size && !zyk_heap_allows(s, size - old_size))
        return NULL;
    if (size >= ZYK_HEAP_POLL_BYTES) {
        zyk_bounded_work(1);
        result = js_def_realloc(s, ptr, size);
        zyk_bounded_work(0);
    } else {
        result = js_def_realloc(s, ptr, size);
    }
    if (result != NULL && size > old_size)
        zyk_heap_grown(s, size - old_size);
    return result;
}

static const JSMallocFunctions zyk_heap_funcs = {
    zyk_heap_malloc,
    js_def_free,
    zyk_heap_realloc,
    (size_t (*)(const void *))malloc_usable_size,
};

JSRuntime *zyk_qjs_new_runtime(zyk_qjs_heap *heap)
{
    JSRuntime *rt;
    /* The first allocation (the runtime itself) is made before the runtime
       holds its allocation state: nothing may reach the runtime then. */
    heap->ready = 0;
    rt = JS_NewRuntime2(&zyk_heap_funcs, heap);
    heap->ready = rt != NULL;
    return rt;
}

size_t zyk_qjs_heap_used(JSRuntime *rt)
{
    return rt->malloc_state.malloc_size;
}
