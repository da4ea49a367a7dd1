#pragma once

// Every OpenGL call of the system goes through the function pointers declared
// here, fetched by name from the driver of the context current on the calling
// thread. The pointers are process-wide, null until `load_gl` has run, and are
// reused with every context made current later.
//
// They live in the namespace zyk::gl so that they never clash with the
// symbols of a system OpenGL library loaded into the same process; code that
// calls OpenGL writes `using namespace zyk::gl;` in its source file.

#include <GL/glcorearb.h>

#include <cstddef>

namespace zyk::gl {

#define ZYK_GL_FUNCTION(version, type, name) extern type name;
#include <zyk/renderer_common/gl/gl_function_list.inl>
#undef ZYK_GL_FUNCTION

// Number of entry points of the core set.
inline constexpr int gl_core_function_count = 653;

// Availability of GL_KHR_debug: 0 not listed by the driver, 1 listed with all
// entry points, 1 + k listed with k entry points missing.
extern int gl_ext_khr_debug;

struct gl_extension_row {
    const char* name;
    int* availability;
    int (*loader)();
};
inline constexpr std::size_t gl_extension_table_rows = 1;
extern const gl_extension_row gl_extension_table[gl_extension_table_rows];

// The address of an entry point of the current context, or null.
void* get_gl_proc(const char* name) noexcept;

// Fetches the 11 GL_KHR_debug entry points; returns how many came back null.
int load_gl_khr_debug() noexcept;

// Fetches the core set, 1.0 to 4.5; returns how many came back null.
int load_gl_functions() noexcept;

// Whether the context current on the calling thread lists the extension
// (after load_gl).
[[nodiscard]] bool has_extension(const char* name) noexcept;

// Loads everything: 0 when loading cannot start (no context, or no
// glGetIntegerv or glGetStringi), otherwise 1 + the number of missing core
// entry points.
int load_gl() noexcept;

// The lookup behind get_gl_proc. By default it is the windowing library's
// lookup for its current context; tests and hosts with their own context set
// another. Null restores the default. Returns the previous one.
using gl_proc_fetcher = void* (*)(const char* name);
gl_proc_fetcher set_gl_proc_fetcher(gl_proc_fetcher fetcher) noexcept;

} // namespace zyk::gl
