/* The engine compiled as one unit with helpers that its public header does
   not offer: the namespace object of a compiled module, the class of an
   object, the prototype of functions and the parts of an error's text. */

#include "quickjs.c"

/* A regular expression match asks the runtime's interrupt handler as often
   as the interpreter does (the build's copy of libregexp.c calls this at
   every step). A match stopped by it returns -1 to its caller, which then
   throws through zyk_throw_regexp_failure. */
static _Thread_local int zyk_regexp_steps = JS_INTERRUPT_COUNTER_INIT;
static _Thread_local int zyk_regexp_interrupted;

int lre_poll_timeout(void *opaque)
{
    JSContext *ctx = opaque;
    JSRuntime *rt;
    if (--zyk_regexp_steps > 0)
        return 0;
    zyk_regexp_steps = JS_INTERRUPT_COUNTER_INIT;
    rt = ctx->rt;
    if (rt->interrupt_handler && rt->interrupt_handler(rt, rt->interrupt_opaque)) {
        zyk_regexp_interrupted = 1;
        return 1;
    }
    return 0;
}

/* A failed match: "interrupted", uncatchable like the interpreter's own
   interruption, when the time limit stopped it; otherwise the engine's
   out-of-memory error. */
static void zyk_throw_regexp_failure(JSContext *ctx)
{
    if (zyk_regexp_interrupted) {
        zyk_regexp_interrupted = 0;
        JS_ThrowInternalError(ctx, "interrupted");
        JS_SetUncatchableError(ctx, ctx->rt->current_exception, TRUE);
        return;
    }
    JS_ThrowInternalError(ctx, "out of memory in regexp execution");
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
