/*
 * Keeps one runtime and its context behind a handle, so that globals left by one script are there
 * for the next until the handle is freed.
 */
#include "plain_quickjs.h"

#include "quickjs.h"

#include <stdlib.h>

#define ZYK_PLAIN_EXPORT __attribute__((visibility("default")))

struct zyk_plain_quickjs {
    JSRuntime *rt;
    JSContext *ctx;
};

ZYK_PLAIN_EXPORT zyk_plain_quickjs *zyk_plain_quickjs_new(void)
{
    zyk_plain_quickjs *engine = calloc(1, sizeof(*engine));
    if (engine == NULL)
        return NULL;
    engine->rt = JS_NewRuntime();
    engine->ctx = engine->rt != NULL ? JS_NewContext(engine->rt) : NULL;
    /* Reached when either creation failed; the zeroed struct lets the free function release just
       what exists. */
    if (engine->ctx == NULL) {
        zyk_plain_quickjs_free(engine);
        return NULL;
    }
    return engine;
}

ZYK_PLAIN_EXPORT int zyk_plain_quickjs_eval(zyk_plain_quickjs *engine, const char *script, size_t length)
{
    JSValue result = JS_Eval(engine->ctx, script, length, "<benchmark>", JS_EVAL_TYPE_GLOBAL);
    const int succeeded = !JS_IsException(result);
    /* The exception stays pending in the context until taken out, and the taker owns it. */
    if (!succeeded)
        JS_FreeValue(engine->ctx, JS_GetException(engine->ctx));
    JS_FreeValue(engine->ctx, result);
    return succeeded;
}

ZYK_PLAIN_EXPORT void zyk_plain_quickjs_free(zyk_plain_quickjs *engine)
{
    if (engine == NULL)
        return;
    /* The context goes before the runtime it lives in. */
    if (engine->ctx != NULL)
        JS_FreeContext(engine->ctx);
    if (engine->rt != NULL)
        JS_FreeRuntime(engine->rt);
    free(engine);
}
