#pragma once

// Turns one GLSL text into the text that is compiled: a "#version" line for
// the target dialect, one "#extension" and one "#define" line per requested
// entry, then the text with every "#include" replaced by the preprocessed
// file it names, read through the resource manager ("<...>" under
// "zyk_shaders/", "..." beside the including file; for GLSL ES 1.00
// "x.glsles1.ext" before "x.ext"). A file that includes itself is refused, and
// so is one outside the resource manager's own folders (effect shaders are
// outside input). The base URLs a call adds are seen by every resolution in
// the process while it runs: callers do not preprocess on two threads at once.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zyk {
class url;
} // namespace zyk

namespace zyk::renderer_common {

enum class shader_syntax_type : std::uint32_t {
    glsl = 0,
};

enum class shader_version : std::int32_t {
    glsl_es_100 = 0, // "100"
    glsl_es_300 = 1, // "300 es"
    glsl_400_core = 2, // "400 core"
    glsl_410_core = 3, // "410 core"
    glsl_420_core = 4, // "420 core"
    glsl_450 = 5, // "450"
    no_version = 6, // no "#version" line
};

struct preprocessor_args {
    // Only glsl is accepted.
    shader_syntax_type shader_syntax = shader_syntax_type::glsl;
    shader_version target_version = shader_version::no_version;
    // When false, "#include" directives stay in the text untouched.
    bool process_includes = true;
    // Base URLs (with a scheme, such as "file://...") known to the resource
    // manager while include files are read.
    std::vector<std::string> include_dirs;
    // The file being processed, or its folder; quoted include names are
    // resolved beside it.
    std::string current_file;
    // Must stay false; true fails with "Unimplemented".
    bool reserved_flag = false;
    // Each one is what follows "#define " (a name, optionally a space and a body).
    std::vector<std::string> defines;
    // Each one is what follows "#extension ".
    std::vector<std::string> extensions;
};

namespace shader_preprocessor {

// One "#include" directive found in a text. An empty name means none.
struct include_directive {
    std::uint64_t position = 0; // index of the "#"
    std::uint64_t end = 0; // index just past the closing delimiter
    std::string name;
    bool quoted = false; // double quotes rather than angle brackets
};

// The complete text. Raises std::logic_error for a syntax other than glsl or
// a set reserved flag, std::invalid_argument for a version outside the
// enumeration, std::runtime_error for a recursive include, and the resource
// manager's errors for include files that cannot be found or read.
[[nodiscard]] std::string preprocess(const char* source, const preprocessor_args& args);

// The text with its includes expanded (nothing else written).
[[nodiscard]] std::string resolve_includes(std::string text, const preprocessor_args& args);

// The next directive at or after `start`. Its name is taken from its own
// line: the first double quote or "<" after the keyword opens it, and the
// matching delimiter on the same line closes it. A mention of the keyword
// without a non-empty name on its line is skipped; the result is empty only
// when no directive follows.
[[nodiscard]] include_directive find_include(const std::string& text, std::uint64_t start);

// The preprocessed contents of one include file. `args` is the caller's
// private copy; for a quoted include its last include folder (the
// includer's) is dropped.
[[nodiscard]] std::string load_include(const std::string& name, preprocessor_args& args, bool quoted);

// The text of an include file found at `resolved` (named `name` in its
// directive), read through the resource manager's door (beneath its
// effect's folder when it lies in one) against the bounds of a shader's
// includes: refused by its size before it is read, naming it, past
// memory_bounds::shader_file_bytes, or when with the includes of the same
// shader read before it (`read`, which grows by its size) it would pass
// memory_bounds::shader_includes_bytes; the thread's load budget is asked
// for it as for any file. Both back ends' includers read through it.
[[nodiscard]] std::string read_include_file(const url& resolved, const std::string& name, std::size_t& read);

// Whether the file at `location` lies inside one of the resource manager's
// local folders other than the file-system root, or inside `also_inside` (a
// folder path) when one is given; links are followed.
[[nodiscard]] bool within_shader_folders(const url& location, const std::string& also_inside = {});

} // namespace shader_preprocessor
} // namespace zyk::renderer_common
