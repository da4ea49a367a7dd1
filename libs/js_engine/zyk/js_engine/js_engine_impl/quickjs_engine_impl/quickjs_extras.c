/* The engine compiled as one unit with helpers that its public header does
   not offer: the namespace object of a compiled module, the class of an
   object and the prototype of functions. */

#include "quickjs.c"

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
