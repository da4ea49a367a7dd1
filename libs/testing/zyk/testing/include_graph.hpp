#pragma once

// The check that keeps the libraries a graph: every `#include <zyk/<lib>/...>`
// in the repository against a table of which library may include which. The
// table's format ("<library>: <libraries>", "; private: <folders>",
// "; exported: <headers>", "#" comments) is described at the top of
// libs/include_graph.txt. A library always includes itself, and its tests,
// benchmarks and fuzzers may also include `testing`; a folder named
// `internal`, and the private folders its line names, may be included from
// that library only, but for internal/test_hooks.hpp, which test code of the
// libraries above may include. The table must be free of cycles.

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zyk::testing {

struct include_table {
    struct library {
        std::set<std::string> may_include;
        std::set<std::string> private_folders;
        // Private headers (below zyk/<library>/) that public headers include.
        std::set<std::string> exported_headers;
    };
    std::map<std::string, library> libraries;
};

// A malformed line raises std::runtime_error naming its number.
[[nodiscard]] include_table parse_include_table(const std::string& text);

// Everything wrong with the table (names without a line, cycles) and with
// the includes of the C++ files below `root`/libs/<library>/, `root`/tools/
// and `root`/viewer/ (the libraries "tools" and "viewer"), one text each: "<file>:<line>:
// <what>" for a file, with the path relative to `root`. Empty when all is
// well.
[[nodiscard]] std::vector<std::string> check_include_graph(const std::filesystem::path& root,
    const include_table& table);

// The build's table of targets, zyk_targets.txt (cmake/zyk.cmake,
// zyk_write_target_table): the libraries each library target links, and the
// include folders of every compiled target.
struct target_table {
    struct target {
        std::string name;
        // The library folder, or "tools" or "viewer".
        std::string folder;
        // Built from a tests/, benchmarks/ or fuzz/ folder.
        bool test_code = false;
        std::vector<std::string> include_folders;
    };
    std::map<std::string, std::set<std::string>> library_links;
    std::vector<target> targets;
};

// A malformed line raises std::runtime_error naming its number.
[[nodiscard]] target_table parse_target_table(const std::string& text);

// Every library whose linked libraries differ from its line in the include
// table, one text per difference; empty when they agree.
[[nodiscard]] std::vector<std::string> check_declared_dependencies(const include_table& table,
    const target_table& targets);

// A library whose private headers reach users on purpose: the targets that
// have `companion` (relative to the root) among their include folders may
// see them.
struct private_header_exposure {
    std::string library;
    std::string companion;
};

// Every library code target (not test code) of one folder that could include
// a private header of another library (below libs/<library>/zyk/<library>/ in
// a private folder, and not exported; or below libs/<library>/private/): one
// text per target, library and include folder; empty when none can.
[[nodiscard]] std::vector<std::string> check_private_headers_unreachable(const std::filesystem::path& root,
    const include_table& table, const target_table& targets, const std::vector<private_header_exposure>& exposures);

} // namespace zyk::testing
