/* The engine compiled as one unit with helpers that its public header does
   not offer: the namespace object of a compiled module, the class of an
   object, the prototype of functions, the parts of an error's text, the
   interruption of a run (which no script can catch or turn into a value)
   and a runtime whose heap, together with the native memory its scripts
   hold, is bounded and watched.

   The engine internals read here, to be checked when ZYK_QUICKJS_VERSION
   (CMakeLists.txt) changes:
   - JSRuntime: malloc_state (and its offset), interrupt_handler,
     interrupt_opaque, context_list, class_array[].exotic, current_exception;
   - JSContext: rt, link, interrupt_counter, function_proto,
     native_error_proto[JS_INTERNAL_ERROR];
   - JSObject: class_id, shape->proto, and its own properties through
     find_own_property (JSShapeProperty flags, JSProperty u.value);
   - JSString: is_wide_char, u.str8, compared with string_cmp;
   - functions: js_poll_interrupts, __js_poll_interrupts, js_get_module_ns,
     js_def_malloc, js_def_realloc, js_def_free, js_def_malloc_usable_size,
     rqsort, list_for_each, list_entry;
   - constants: JS_INTERRUPT_COUNTER_INIT, JS_ATOM_name, JS_ATOM_message,
     JS_CLASS_ERROR, JS_VALUE_GET_OBJ. */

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

static int zyk_loop_poll_steps(JSContext *ctx, int64_t steps)
{
    if (steps >= ctx->interrupt_counter)
        return __js_poll_interrupts(ctx);
    ctx->interrupt_counter -= (int)steps;
    return 0;
}

static int zyk_loop_poll_weighted(JSContext *ctx, int64_t units)
{
    return zyk_loop_poll_steps(ctx, 1 + units / ZYK_LOOP_CHARACTERS_PER_STEP);
}

/* The steps of a block of places that a search asks for at once. */
#define ZYK_LOOP_BLOCK_STEPS 64

/* The last place of the block of places that a search tries next, from
   `from` towards `stop` by `inc` (1 or -1), when it compares `units`
   characters at each: as many places as make ZYK_LOOP_BLOCK_STEPS steps
   (one at least, and none past `stop`), all counted at once as
   zyk_loop_poll_weighted counts one; -1 when the run is interrupted. The
   search then tries the block's places in a loop of its own, as the engine
   does without the time limit: a look in that loop, however seldom taken,
   cost the loop a third of its speed. */
static no_inline int zyk_search_block(JSContext *ctx, int from, int stop, int inc, int64_t units)
{
    const int64_t steps = 1 + units / ZYK_LOOP_CHARACTERS_PER_STEP;
    const int64_t after = inc > 0 ? (int64_t)stop - from : (int64_t)from - stop;
    int64_t places = ZYK_LOOP_BLOCK_STEPS / steps;
    if (places < 1)
        places = 1;
    if (places > after + 1)
        places = after + 1;
    if (zyk_loop_poll_steps(ctx, places * steps))
        return -1;
    return from + inc * (int)(places - 1);
}

/* The first place from `from` to `end` (by `inc`, 1 or -1) at which `p`
   holds `p1`'s `len` characters, or -1: a block's places, tried with no
   look at the limit. Texts of 8-bit characters, the common case, are
   compared byte by byte (their first character before the rest), the
   others as the engine compares characters. */
static int zyk_search_places(JSString *p, JSString *p1, int from, int end, int inc, int len)
{
    int i;
    if (len == 0)
        return from;
    if (!p->is_wide_char && !p1->is_wide_char) {
        const uint8_t *text = p->u.str8;
        const uint8_t *needle = p1->u.str8;
        const uint8_t first = needle[0];
        for (i = from;; i += inc) {
            if (text[i] == first && memcmp(text + i + 1, needle + 1, len - 1) == 0)
                return i;
            if (i == end)
                return -1;
        }
    }
    for (i = from;; i += inc) {
        if (!string_cmp(p, p1, i, 0, len))
            return i;
        if (i == end)
            return -1;
    }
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

/* The parser met the end of the stack (the build's copy of next_token):
   its look-ahead drops the error for that and goes on, and the error it
   reports in the end may be another. */
static _Thread_local int zyk_parse_stack_end;

static void zyk_parse_stack_ended(void)
{
    zyk_parse_stack_end = 1;
}

int zyk_qjs_take_parse_stack_ended(void)
{
    int ended = zyk_parse_stack_end;
    zyk_parse_stack_end = 0;
    return ended;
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
    const zyk_qjs_heap *heap = ctx->rt->malloc_state.opaque;
    JS_ThrowInternalError(ctx, heap != NULL && heap->spent ? "out of memory" : "interrupted");
    JS_SetUncatchableError(ctx, ctx->rt->current_exception, TRUE);
    return JS_EXCEPTION;
}

JSValue zyk_qjs_throw_out_of_memory(JSContext *ctx, const char *message, size_t length)
{
    JSValue error;
    const JSValue text = JS_NewStringLen(ctx, message, length);
    if (JS_IsException(text))
        return JS_ThrowOutOfMemory(ctx);
    error = JS_NewObjectProtoClass(ctx, ctx->native_error_proto[JS_INTERNAL_ERROR], JS_CLASS_ERROR);
    if (JS_IsException(error)) {
        JS_FreeValue(ctx, text);
        return JS_ThrowOutOfMemory(ctx);
    }
    JS_DefinePropertyValue(ctx, error, JS_ATOM_message, text, JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
    return JS_Throw(ctx, error);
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
   engine does while the run unwinds, may take this much more than the
   runtime's allocations took at the refusal. Once that is spent too, blocks
   smaller than ZYK_HEAP_COUNTED_BYTES may take as much again while the
   interrupted run ends. */
#define ZYK_HEAP_RESERVE (256 * 1024)
/* After this many bytes allocated in blocks of ZYK_HEAP_COUNTED_BYTES or
   more (a block reallocated counts its new size) the interpreter asks the
   interrupt handler at its next check, so that a loop of few but large
   allocations (filling big arrays, say) does not outlast the time limit. An
   allocation of this size or more is bounded work. Smaller blocks are not
   counted: they come with work that asks the handler by itself (the
   interpreter's steps, the built-ins' loops), and their allocation then
   costs no more than the engine's own. */
#define ZYK_HEAP_POLL_BYTES (1024 * 1024)
#define ZYK_HEAP_COUNTED_BYTES (64 * 1024)

static JSRuntime *zyk_runtime_of(JSMallocState *s)
{
    return (JSRuntime *)((char *)s - offsetof(JSRuntime, malloc_state));
}

void zyk_qjs_heap_refuse(zyk_qjs_heap *heap, JSRuntime *rt)
{
    if (!heap->refused) {
        heap->refused = 1;
        heap->reserve_top = rt->malloc_state.malloc_size + ZYK_HEAP_RESERVE;
    }
}

void zyk_qjs_heap_clear_refusal(zyk_qjs_heap *heap)
{
    heap->refused = 0;
    heap->spent = 0;
    heap->reserve_top = 0;
}

/* Whether the heap may grow by `more` bytes, beside the native memory
   counted. */
static no_inline int zyk_heap_allows(JSMallocState *s, size_t more)
{
    zyk_qjs_heap *heap = s->opaque;
    if (heap == NULL || heap->limit == 0)
        return 1;
    if (s->malloc_size + heap->native + more <= heap->limit)
        return 1;
    if (heap->native != 0 && heap->reclaim != NULL) {
        heap->reclaim(heap);
        if (s->malloc_size + heap->native + more <= heap->limit)
            return 1;
    }
    if (!heap->refused) {
        zyk_qjs_heap_refuse(heap, zyk_runtime_of(s));
        return 0;
    }
    if (s->malloc_size + more <= heap->reserve_top)
        return 1;
    if (!heap->spent) {
        /* The run ends at the engine's next look at the clock. */
        heap->spent = 1;
        zyk_qjs_poll_at_once(zyk_runtime_of(s));
    }
    return more < ZYK_HEAP_COUNTED_BYTES && s->malloc_size + more <= heap->reserve_top + ZYK_HEAP_RESERVE;
}

/* Whether the heap is far enough below its bound (or has none) that a block
   of `size` bytes fits, whatever it replaces: the usual case, asked without
   a call. (The runtime's allocation state always points to its heap.) */
static inline int zyk_heap_fits(JSMallocState *s, size_t size)
{
    const zyk_qjs_heap *heap = s->opaque;
    return heap->limit == 0 || s->malloc_size + heap->native + size <= heap->limit;
}

/* Counts a block of `size` bytes allocated, or reallocated (its new size,
   more than it grew: a poll comes sooner, never later). */
static void zyk_heap_count(JSMallocState *s, size_t size)
{
    zyk_qjs_heap *heap = s->opaque;
    if (!heap->ready)
        return;
    heap->since_poll += size;
    if (heap->since_poll >= ZYK_HEAP_POLL_BYTES) {
        heap->since_poll = 0;
        zyk_qjs_poll_at_once(zyk_runtime_of(s));
    }
}

/* An allocation that may not fit, or a block counted toward the next poll
   (bounded work when large). */
static no_inline void *zyk_heap_malloc_slow(JSMallocState *s, size_t size)
{
    void *ptr;
    if (!zyk_heap_fits(s, size) && !zyk_heap_allows(s, size))
        return NULL;
    zyk_heap_count(s, size);
    if (size < ZYK_HEAP_POLL_BYTES)
        return js_def_malloc(s, size);
    zyk_bounded_work(1);
    ptr = js_def_malloc(s, size);
    zyk_bounded_work(0);
    return ptr;
}

static no_inline void *zyk_heap_realloc_slow(JSMallocState *s, void *ptr, size_t size)
{
    void *result;
    if (!zyk_heap_fits(s, size)) {
        const size_t old_size = ptr != NULL ? js_def_malloc_usable_size(ptr) : 0;
        if (size > old_size && !zyk_heap_allows(s, size - old_size))
            return NULL;
    }
    zyk_heap_count(s, size);
    if (size < ZYK_HEAP_POLL_BYTES)
        return js_def_realloc(s, ptr, size);
    zyk_bounded_work(1);
    result = js_def_realloc(s, ptr, size);
    zyk_bounded_work(0);
    return result;
}

/* The usual allocation, a small block that fits, goes straight to the
   engine's own functions: the scripts' strings and objects come and go by
   the million. */
static void *zyk_heap_malloc(JSMallocState *s, size_t size)
{
    if (unlikely(size >= ZYK_HEAP_COUNTED_BYTES || !zyk_heap_fits(s, size)))
        return zyk_heap_malloc_slow(s, size);
    return js_def_malloc(s, size);
}

static void *zyk_heap_realloc(JSMallocState *s, void *ptr, size_t size)
{
    if (unlikely(size >= ZYK_HEAP_COUNTED_BYTES || !zyk_heap_fits(s, size)))
        return zyk_heap_realloc_slow(s, ptr, size);
    return js_def_realloc(s, ptr, size);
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
