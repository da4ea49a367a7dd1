#ifndef ZYK_QUICKJS_EXTRAS_H
#define ZYK_QUICKJS_EXTRAS_H

/* Helpers compiled together with the engine (quickjs_extras.c). */

#include <quickjs.h>

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

JSValue zyk_qjs_module_namespace(JSContext *ctx, JSModuleDef *module);
JSClassID zyk_qjs_class_id(JSValueConst v);
JSValue zyk_qjs_function_proto(JSContext *ctx);
/* The name and message of an error as string data properties, read without
   running script code; 0 (nothing made) when either is not such a
   property. */
int zyk_qjs_error_parts(JSContext *ctx, JSValueConst error, JSValue *name, JSValue *message);
/* Makes the engine's uncatchable "interrupted" error pending, as a run past
   its time limit gets it; returns the exception marker. A run that spent
   its heap's reserve gets an uncatchable "out of memory" error instead. */
JSValue zyk_qjs_throw_interrupted(JSContext *ctx);
/* Makes an "out of memory" error that says why pending: an InternalError
   whose message is the UTF-8 text (`length` bytes, "out of memory: ...").
   Where even that cannot be made, the engine's own "out of memory" error
   is. Returns the exception marker. */
JSValue zyk_qjs_throw_out_of_memory(JSContext *ctx, const char *message, size_t length);
/* Makes every context of the runtime ask the interrupt handler at its next
   call or jump, and the helper libraries' work on this thread (regular
   expressions, big numbers, normalisation) at its next step,
   instead of after the usual thousand. */
void zyk_qjs_poll_at_once(JSRuntime *rt);
/* A run starts on the calling thread: a stop of the helper libraries' work
   left over from an earlier run is forgotten. */
void zyk_qjs_run_starts(void);
/* Whether the parser met the end of the stack on this thread since the
   last call: its error is then a stack overflow, whatever it reported. */
int zyk_qjs_take_parse_stack_ended(void);

/* Called (when set) as the engine's bounded work begins (1) and ends (0):
   a garbage-collection pass, an allocation of a megabyte or more. Work
   that ends by itself however long the machine takes: the owner does not
   count it as a run that stopped looking at the clock. */
extern void (*zyk_qjs_bounded_work_hook)(int begins);

/* The heap of one runtime, kept by its owner for as long as the runtime
   lives. */
typedef struct zyk_qjs_heap {
    /* The most the runtime's allocations and the native memory counted in
       `native` may take together, in bytes (0: no bound). Past it an
       allocation fails and the engine raises its "out of memory" error. */
    size_t limit;
    /* Native memory that the runtime's scripts hold, counted by the owner. */
    size_t native;
    /* Called (when set) before an allocation is refused while `native` is
       not 0: the owner lets go of what is no longer held, lowering
       `native`. It must not allocate from the runtime. */
    void (*reclaim)(struct zyk_qjs_heap *heap);
    void *owner;
    /* Set when an allocation was refused (zyk_qjs_heap_refuse); the owner
       clears it when a new run starts. From then on the error that reports
       the refusal, and what the engine does while the run unwinds, may take
       a reserve beyond what the runtime's allocations took at the first
       refusal (`reserve_top`), however far the native memory counted went
       past the bound. */
    int refused;
    size_t reserve_top;
    /* Set when the reserve too was spent (a script that catches its
       "out of memory" errors and allocates on): the run is interrupted at
       the engine's next look, with an "out of memory" error that no script
       catches, and meanwhile small blocks are still granted, up to a second
       reserve, so that no error the engine makes fails for want of memory
       (an error that cannot be made makes the engine raise another, for
       ever). The owner clears it with `refused`. */
    int spent;
    /* Bytes allocated since the interpreter was last told to ask the
       interrupt handler. */
    size_t since_poll;
    int ready;
} zyk_qjs_heap;

/* Marks an allocation refused (by the heap, or by the owner for native
   memory): the reserve is measured from what the runtime's allocations
   take now, unless a refusal of the same run measured it already. */
void zyk_qjs_heap_refuse(zyk_qjs_heap *heap, JSRuntime *rt);
/* A new run, or its end: no refusal, no reserve taken. */
void zyk_qjs_heap_clear_refusal(zyk_qjs_heap *heap);

/* A runtime whose allocations are bounded by the heap's limit, and after
   every megabyte allocated make the interpreter ask the interrupt handler
   at its next check. */
JSRuntime *zyk_qjs_new_runtime(zyk_qjs_heap *heap);
/* The bytes that the runtime's allocations take now. */
size_t zyk_qjs_heap_used(JSRuntime *rt);

#ifdef __cplusplus
}
#endif

#endif
