#pragma once

/* QuickJS as published, without the build's changes (no look at the time
   limit in the built-ins' loops, the interpreter's own interval between
   looks), for the benchmarks to compare the engine with. Built as a library
   of its own whose engine symbols stay inside it, beside the engine that the
   program links. */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zyk_plain_quickjs zyk_plain_quickjs;

/* A runtime with one context, with the engine's own allocation functions. */
zyk_plain_quickjs *zyk_plain_quickjs_new(void);
/* Evaluates the script as a global script: 1 when it succeeded, 0 when it
   raised. */
int zyk_plain_quickjs_eval(zyk_plain_quickjs *engine, const char *script, size_t length);
void zyk_plain_quickjs_free(zyk_plain_quickjs *engine);

#ifdef __cplusplus
}
#endif
