/*
 * Checks that the libraries of a source tree include and link each other only as a text table
 * allows. Two parsers turn line-based texts into tables and throw std::runtime_error with the
 * line's number on bad input; the checks then compare these tables with each other or with the
 * files on disk. Checks do not stop at the first problem: they gather lines of text, and an empty
 * list means that nothing was found. Sources are matched line by line and not preprocessed, so an
 * include inside an inactive #if counts too.
 */
#include <zyk/testing/include_graph.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace zyk::testing {
namespace {

namespace fs = std::filesystem;

// Splits at runs of whitespace, so blank text gives an empty list; both parsers skip blank lines
// by that.
std::vector<std::string> words_of(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

// Folders of a library folder whose files are test code.
bool is_test_code(const fs::path& inside_library)
{
    if (inside_library.empty()) {
        return false;
    }
    // Only the first folder decides: tests/a.cpp is test code, zyk/x/tests/a.cpp is not.
    const auto first = inside_library.begin()->string();
    return first == "tests" || first == "benchmarks" || first == "fuzz";
}

bool is_cpp_file(const fs::path& file)
{
    // Compared exactly, case included; a file with another extension is not scanned at all.
    static const std::set<std::string> extensions{".hpp", ".cpp", ".h", ".c", ".cc", ".inl"};
    return extensions.contains(file.extension().string());
}

// Whether the part of an include below <zyk/<library>/> lies in a folder
// private to that library.
bool is_private(const fs::path& below_library, const include_table::library* target)
{
    // Folders alone are compared, not the file name. `internal` is private at any depth, a folder
    // of the table's `private:` clause only in first place: with `private: detail`, detail/a.hpp
    // is private and x/detail/a.hpp is not.
    std::vector<std::string> folders;
    for (const auto& part : below_library.parent_path()) {
        folders.push_back(part.string());
    }
    if (std::find(folders.begin(), folders.end(), "internal") != folders.end()) {
        return true;
    }
    return target != nullptr && !folders.empty() && target->private_folders.contains(folders.front());
}

// Checks the table by itself, before any source is read: each library named must have a line, and
// the lines must form no cycle.
void check_table(const include_table& table, std::vector<std::string>& problems)
{
    for (const auto& [name, library] : table.libraries) {
        for (const auto& other : library.may_include) {
            if (!table.libraries.contains(other)) {
                problems.push_back("include table: " + name + " names " + other + ", which has no line");
            }
        }
    }
    // Depth-first search; a library met again while on the path closes a cycle.
    enum class state { unseen, on_path, done };
    // A library not met yet reads as `unseen`: operator[] value-initializes its entry, and that is
    // the first enumerator.
    std::map<std::string, state> states;
    std::vector<std::string> path;
    std::function<void(const std::string&)> visit = [&](const std::string& name) {
        states[name] = state::on_path;
        path.push_back(name);
        for (const auto& other : table.libraries.at(name).may_include) {
            // Reported by the loop above already; visiting it would make at() throw.
            if (!table.libraries.contains(other)) {
                continue;
            }
            if (states[other] == state::on_path) {
                std::string cycle;
                // The cycle is the part of the path from the library met again onwards: with the
                // path a, b, c and c naming b, the text is "b -> c -> b".
                for (auto at = std::find(path.begin(), path.end(), other); at != path.end(); ++at) {
                    cycle += *at + " -> ";
                }
                problems.push_back("include table: cycle " + cycle + other);
            } else if (states[other] == state::unseen) {
                visit(other);
            }
        }
        path.pop_back();
        // `done` keeps a library that two others name from being walked twice or taken for a
        // cycle.
        states[name] = state::done;
    };
    // Every library is tried as a start, since the graph may fall into parts that do not reach
    // each other.
    for (const auto& [name, library] : table.libraries) {
        if (states[name] == state::unseen) {
            visit(name);
        }
    }
}

// Puts each include through the tests in a fixed order: known library, own library, private
// folder, named by the table. The first that settles it ends the matter, so a line gives one
// problem at most.
void check_file(const fs::path& root, const fs::path& file, const std::string& library, bool test_code,
    const include_table& table, std::vector<std::string>& problems)
{
    // The first group is the library, the second the path below it: <zyk/types/a/b.hpp> gives
    // "types" and "a/b.hpp". Includes in quotes, and headers directly below zyk/, do not match and
    // are passed over.
    static const std::regex include_line(R"(^\s*#\s*include\s*<zyk/([^/>]+)/([^>]*)>)");
    const auto* own = table.libraries.contains(library) ? &table.libraries.at(library) : nullptr;
    const auto where = fs::relative(file, root).generic_string();
    std::ifstream in(file);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        std::smatch m;
        if (!std::regex_search(line, m, include_line)) {
            continue;
        }
        const std::string target = m[1];
        const fs::path below = m[2].str();
        const std::string include = "<zyk/" + target + "/" + m[2].str() + ">";
        const auto here = where + ":" + std::to_string(number) + ": ";
        const auto found = table.libraries.find(target);
        if (found == table.libraries.end()) {
            problems.push_back(here + include + " is of no library in the include table");
            continue;
        }
        // Must come before the test for private folders, as a library may include its own private
        // headers.
        if (target == library) {
            continue;
        }
        // Test code may reach the entry points for tests that a library
        // keeps in one private header.
        const bool test_hooks = test_code && below == fs::path("internal/test_hooks.hpp");
        if (is_private(below, &found->second) && !test_hooks) {
            problems.push_back(here + include + " is private to " + target);
            continue;
        }
        // A library without a line is reported once, not for every include.
        const bool allowed = own == nullptr || own->may_include.contains(target) || (test_code && target == "testing");
        if (!allowed) {
            problems.push_back(here + library + " may not include " + target + " (" + include + ")");
        }
    }
}

void check_library_folder(const fs::path& root, const fs::path& folder, const std::string& library,
    const include_table& table, std::vector<std::string>& problems)
{
    // The files are still scanned after this, so includes of unknown libraries or private headers
    // are reported as well.
    if (!table.libraries.contains(library)) {
        problems.push_back("include table: the library " + library + " (" +
                           fs::relative(folder, root).generic_string() + ") has no line");
    }
    // Directory iteration has no set order; sorting keeps the order of the problems the same from
    // run to run.
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && is_cpp_file(entry.path())) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        check_file(root, file, library, is_test_code(fs::relative(file, folder)), table, problems);
    }
}

} // namespace

// Reads one library per line. "gl: types utils; private: driver # note" gives the library gl with
// may_include {types, utils} and private_folders {driver}.
include_table parse_include_table(const std::string& text)
{
    include_table table;
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        // Without a '#', find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        if (words_of(line).empty()) {
            continue;
        }
        const auto colon = line.find(':');
        const auto fail = [&](const std::string& why) {
            throw std::runtime_error("include table line " + std::to_string(number) + ": " + why);
        };
        if (colon == std::string::npos) {
            fail("expected \"<library>: <libraries>\"");
        }
        const auto name = words_of(line.substr(0, colon));
        if (name.size() != 1) {
            fail("expected one library name before \":\"");
        }
        if (table.libraries.contains(name[0])) {
            fail(name[0] + " has a line already");
        }
        auto rest = line.substr(colon + 1);
        include_table::library library;
        if (const auto semicolon = rest.find(';'); semicolon != std::string::npos) {
            // A semicolon that ends the line gives no clause and is accepted; a blank clause
            // before another semicolon fails. Clauses of the same kind add up.
            std::istringstream clauses(rest.substr(semicolon + 1));
            for (std::string clause; std::getline(clauses, clause, ';');) {
                const auto words = words_of(clause);
                if (!words.empty() && words.front() == "private:") {
                    library.private_folders.insert(words.begin() + 1, words.end());
                } else if (!words.empty() && words.front() == "exported:") {
                    library.exported_headers.insert(words.begin() + 1, words.end());
                } else {
                    fail("expected \"; private: <folders>\" or \"; exported: <headers>\"");
                }
            }
            rest = rest.substr(0, semicolon);
        }
        for (const auto& other : words_of(rest)) {
            if (other == name[0]) {
                fail(other + " names itself");
            }
            // Whether `other` has a line is not asked here, because its line may come later;
            // check_table asks once the table is whole.
            library.may_include.insert(other);
        }
        table.libraries.emplace(name[0], std::move(library));
    }
    return table;
}

// Reads two kinds of line, told apart by the first word. Unlike the include table, this text has
// no '#' comments: such a line fails.
target_table parse_target_table(const std::string& text)
{
    target_table table;
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        const auto fail = [&](const std::string& why) {
            throw std::runtime_error("target table line " + std::to_string(number) + ": " + why);
        };
        const auto words = words_of(line);
        if (words.empty()) {
            continue;
        }
        if (words[0] == "library") {
            if (words.size() < 2 || words[1].size() < 2 || words[1].back() != ':') {
                fail("expected \"library <library>: <libraries>\"");
            }
            // operator[] makes the entry even when no library follows the colon, so a library that
            // links nothing is still compared with its line. Several lines for one library are
            // merged.
            auto& links = table.library_links[words[1].substr(0, words[1].size() - 1)];
            links.insert(words.begin() + 2, words.end());
        } else if (words[0] == "target") {
            if (words.size() < 4 || words.size() > 5 || (words[3] != "code" && words[3] != "test")) {
                fail("expected \"target <name> <folder> code|test <include folders>\"");
            }
            target_table::target t{words[1], words[2], words[3] == "test", {}};
            if (words.size() == 5) {
                // The folders are one word joined by '|', and empty parts are dropped: "a||b"
                // gives a and b. A space inside a folder would make a sixth word and fail above.
                std::istringstream folders(words[4]);
                for (std::string folder; std::getline(folders, folder, '|');) {
                    if (!folder.empty()) {
                        t.include_folders.push_back(folder);
                    }
                }
            }
            table.targets.push_back(std::move(t));
        } else {
            fail("expected \"library\" or \"target\"");
        }
    }
    return table;
}

// Compares both ways, so the links of a library and the names on its line must be the same set.
// Only libraries found in `library_links` are looked at.
std::vector<std::string> check_declared_dependencies(const include_table& table, const target_table& targets)
{
    std::vector<std::string> problems;
    for (const auto& [name, links] : targets.library_links) {
        const auto line = table.libraries.find(name);
        if (line == table.libraries.end()) {
            problems.push_back(name + ": zyk_" + name + " has no line in the include table");
            continue;
        }
        for (const auto& other : links) {
            if (!line->second.may_include.contains(other)) {
                problems.push_back(name + ": zyk_" + name + " links zyk_" + other + ", which its line does not name");
            }
        }
        for (const auto& other : line->second.may_include) {
            if (!links.contains(other)) {
                problems.push_back(name + ": its line names " + other + ", which zyk_" + name + " does not link");
            }
        }
    }
    return problems;
}

namespace {

bool is_header(const fs::path& file)
{
    static const std::set<std::string> extensions{".hpp", ".h", ".inl"};
    return extensions.contains(file.extension().string());
}

// The private headers of each library as included ("zyk/<library>/...").
std::map<std::string, std::vector<std::string>> private_headers(const fs::path& root, const include_table& table)
{
    std::map<std::string, std::vector<std::string>> headers;
    for (const auto& [name, library] : table.libraries) {
        // With `all`, each header below the base counts as private; without it, only those in
        // private folders that the table does not list as exported.
        const auto add = [&](const fs::path& base, bool all) {
            if (!fs::is_directory(base / "zyk" / name)) {
                return;
            }
            for (const auto& entry : fs::recursive_directory_iterator(base / "zyk" / name)) {
                const auto below = fs::relative(entry.path(), base / "zyk" / name);
                if (entry.is_regular_file() && is_header(entry.path()) &&
                    (all || (is_private(below, &library) && !library.exported_headers.contains(below.generic_string())))) {
                    headers[name].push_back("zyk/" + name + "/" + below.generic_string());
                }
            }
        };
        add(root / "libs" / name, false);
        add(root / "libs" / name / "private", true);
        // Sorted so that the header named in a problem, the first one reached, does not depend on
        // directory order.
        std::sort(headers[name].begin(), headers[name].end());
    }
    return headers;
}

std::string shown(const fs::path& root, const std::string& folder)
{
    // Worked out from the text of the paths alone: with the root /r, /r/libs/a is shown as libs/a,
    // while a folder outside the root stays as given.
    const auto relative = fs::path(folder).lexically_relative(root);
    return relative.empty() || *relative.begin() == ".." ? folder : relative.generic_string();
}

} // namespace

// Tries each include folder of a target that is not test code against the private headers of other
// libraries, by looking for the files on disk. It tells what a target could include, whether or
// not a source does so.
std::vector<std::string> check_private_headers_unreachable(const fs::path& root, const include_table& table,
    const target_table& targets, const std::vector<private_header_exposure>& exposures)
{
    std::vector<std::string> problems;
    const auto headers = private_headers(root, table);
    for (const auto& target : targets.targets) {
        if (target.test_code) {
            continue;
        }
        std::set<std::string> seen;
        for (const auto& folder : target.include_folders) {
            // A folder listed twice would give the same problems twice.
            if (!seen.insert(folder).second) {
                continue;
            }
            for (const auto& [library, list] : headers) {
                if (library == target.folder || !fs::is_directory(fs::path(folder) / "zyk" / library)) {
                    continue;
                }
                // An exposure lifts the check for its library in all of the target's folders once
                // one of them is the companion folder. Both sides are normalized, so x/../y and y
                // compare equal.
                const bool exposed = std::any_of(exposures.begin(), exposures.end(), [&](const auto& e) {
                    const auto companion = (root / e.companion).lexically_normal().generic_string();
                    return e.library == library &&
                           std::any_of(target.include_folders.begin(), target.include_folders.end(),
                               [&](const auto& f) { return fs::path(f).lexically_normal().generic_string() == companion; });
                });
                if (exposed) {
                    continue;
                }
                // One header is enough: each pair of folder and library gives at most one problem.
                const auto reached = std::find_if(list.begin(), list.end(),
                    [&](const auto& header) { return fs::exists(fs::path(folder) / header); });
                if (reached != list.end()) {
                    problems.push_back(target.name + " (" + target.folder + ") can include <" + *reached +
                                       "> of " + library + " through " + shown(root, folder));
                }
            }
        }
    }
    return problems;
}

std::vector<std::string> check_include_graph(const fs::path& root, const include_table& table)
{
    std::vector<std::string> problems;
    check_table(table, problems);
    std::vector<fs::path> libraries;
    // A root without libs is no error; there is then nothing to scan in it.
    if (fs::is_directory(root / "libs")) {
        for (const auto& entry : fs::directory_iterator(root / "libs")) {
            if (entry.is_directory()) {
                libraries.push_back(entry.path());
            }
        }
    }
    std::sort(libraries.begin(), libraries.end());
    for (const auto& folder : libraries) {
        check_library_folder(root, folder, folder.filename().string(), table, problems);
    }
    // Top-level folders that hold code of their own, each like a library.
    for (const char* folder : {"tools", "viewer"}) {
        // Either folder may be absent. One that exists goes by its own name as a library, so it
        // needs a line in the table too.
        if (fs::is_directory(root / folder)) {
            check_library_folder(root, root / folder, folder, table, problems);
        }
    }
    return problems;
}

} // namespace zyk::testing
