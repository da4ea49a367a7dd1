/*
 * Defines the process-wide OpenGL function pointers and fills them by name through one replaceable
 * lookup. load_gl drives the rest: it fetches the two queries needed to walk the driver's
 * extension list, runs the loader of a listed extension found in the table, then fetches the core
 * set. A context must be current, and a replacement fetcher set, before load_gl runs.
 */
#include <zyk/renderer_common/gl/gl_functions.hpp>

#include <GLFW/glfw3.h>

#include <cstring>

namespace zyk::gl {

#define ZYK_GL_FUNCTION(version, type, name) type name = nullptr;
#include <zyk/renderer_common/gl/gl_function_list.inl>
#undef ZYK_GL_FUNCTION

int gl_ext_khr_debug = 0;

// The array size comes from the header, so a new row needs gl_extension_table_rows raised with it.
// A null loader is allowed for an extension without entry points.
const gl_extension_row gl_extension_table[gl_extension_table_rows] = {
    {"GL_KHR_debug", &gl_ext_khr_debug, &load_gl_khr_debug},
};

namespace {

void* default_fetcher(const char* name)
{
    // GLX never answers null, so a missing entry point cannot be told apart
    // here; GLFW answers null when no context of its own is current.
    return reinterpret_cast<void*>(glfwGetProcAddress(name));
}

gl_proc_fetcher& current_fetcher()
{
    // Being a function-local static, it is initialised on first use, so a call during another
    // file's static initialisation still finds the default.
    static gl_proc_fetcher fetcher = &default_fetcher;
    return fetcher;
}

template<typename F>
int fetch(F& pointer, const char* name) noexcept
{
    // The pointer is overwritten even when the lookup fails, so a reload leaves null rather than
    // an old address.
    pointer = reinterpret_cast<F>(get_gl_proc(name));
    return pointer == nullptr ? 1 : 0;
}

} // namespace

gl_proc_fetcher set_gl_proc_fetcher(gl_proc_fetcher fetcher) noexcept
{
    const gl_proc_fetcher previous = current_fetcher();
    // Pointers already fetched keep their addresses; only a later load uses the new fetcher.
    current_fetcher() = fetcher ? fetcher : &default_fetcher;
    return previous;
}

void* get_gl_proc(const char* name) noexcept
{
    return current_fetcher()(name);
}

int load_gl_khr_debug() noexcept
{
    int missing = 0;
    missing += fetch(glDebugMessageCallback, "glDebugMessageCallback");
    missing += fetch(glDebugMessageControl, "glDebugMessageControl");
    missing += fetch(glDebugMessageInsert, "glDebugMessageInsert");
    missing += fetch(glGetDebugMessageLog, "glGetDebugMessageLog");
    missing += fetch(glGetObjectLabel, "glGetObjectLabel");
    missing += fetch(glGetObjectPtrLabel, "glGetObjectPtrLabel");
    missing += fetch(glGetPointerv, "glGetPointerv");
    missing += fetch(glObjectLabel, "glObjectLabel");
    missing += fetch(glObjectPtrLabel, "glObjectPtrLabel");
    missing += fetch(glPopDebugGroup, "glPopDebugGroup");
    missing += fetch(glPushDebugGroup, "glPushDebugGroup");
    return missing;
}

int load_gl_functions() noexcept
{
    int missing = 0;
// The list that defines the pointers also drives this loop-free fetch, so the two cannot drift
// apart.
#define ZYK_GL_FUNCTION(version, type, name) missing += fetch(name, #name);
#include <zyk/renderer_common/gl/gl_function_list.inl>
#undef ZYK_GL_FUNCTION
    return missing;
}

bool has_extension(const char* name) noexcept
{
    if (glGetIntegerv == nullptr || glGetStringi == nullptr) {
        return false;
    }
    // Starting from 0 leaves the loop empty if the query fails, since OpenGL then writes nothing.
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const auto* listed = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (listed != nullptr && std::strcmp(listed, name) == 0) {
            return true;
        }
    }
    return false;
}

int load_gl() noexcept
{
    // Reset first, so a reload with a driver that doesn't list the extension reports 0.
    gl_ext_khr_debug = 0;
    if (fetch(glGetIntegerv, "glGetIntegerv") != 0) {
        return 0;
    }
    if (fetch(glGetStringi, "glGetStringi") != 0) {
        return 0;
    }
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const auto* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (name == nullptr) {
            continue;
        }
        for (const auto& row : gl_extension_table) {
            // The added 1 keeps "listed" distinct from 0: with 2 of the 11 entry points missing
            // the value is 3.
            if (std::strcmp(name, row.name) == 0) {
                *row.availability = row.loader ? 1 + row.loader() : 1;
                break;
            }
        }
    }
    // Non-zero means loading ran, not that it is complete: 3 missing core functions give 4.
    return 1 + load_gl_functions();
}

} // namespace zyk::gl
