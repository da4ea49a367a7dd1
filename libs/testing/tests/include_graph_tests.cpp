/*
 * Tests the checks that hold the libraries to a table of who may include whom, on the repository
 * itself and on small made-up trees and tables. One check reads the includes in source files, one
 * compares the table with the links in the build folder's target table, and one looks for private
 * headers within reach of a target's include folders. The checks return their problems as text, so
 * an empty list is a pass and the tests compare the full wording; the two parsers raise
 * std::runtime_error with the line's number instead.
 */
#include <zyk/testing/include_graph.hpp>
#include <zyk/testing/located.hpp>
#include <zyk/testing/temp_folder.hpp>
#include <zyk/utils/scoped_singleton.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using zyk::testing::check_declared_dependencies;
using zyk::testing::check_include_graph;
using zyk::testing::check_private_headers_unreachable;
using zyk::testing::parse_include_table;
using zyk::testing::parse_target_table;
using zyk::testing::private_header_exposure;

// A file that cannot be opened gives an empty string and no error. The tests on the repository
// therefore assert that a known library or target was read before they trust an empty list of
// problems.
std::string read(const std::string& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(include_graph, the_repository_keeps_to_its_table)
{
    const std::string root = ZYK_SOURCE_DIR;
    const auto table = parse_include_table(read(root + "/libs/include_graph.txt"));
    ASSERT_TRUE(table.libraries.contains("utils"));
    const auto problems = check_include_graph(root, table);
    EXPECT_THAT(problems, IsEmpty()) << ::testing::PrintToString(problems);
}

// The model writer's headers speak the model runtime's own definitions.
const std::vector<private_header_exposure> repository_exposures{{"tflite", "libs/tflite/tools"}};

zyk::testing::target_table repository_targets()
{
    const auto text = read(std::string(ZYK_BINARY_DIR) + "/zyk_targets.txt");
    return parse_target_table(text);
}

// The comparison goes both ways: a link that the line does not name is a problem, and so is a name
// that is not linked. A changed dependency thus needs its change in the table and in the build
// together.
TEST(include_graph, every_library_links_exactly_the_libraries_of_its_line)
{
    const std::string root = ZYK_SOURCE_DIR;
    const auto table = parse_include_table(read(root + "/libs/include_graph.txt"));
    const auto targets = repository_targets();
    ASSERT_TRUE(targets.library_links.contains("effect_player"));
    const auto problems = check_declared_dependencies(table, targets);
    EXPECT_THAT(problems, IsEmpty()) << ::testing::PrintToString(problems);
}

TEST(include_graph, code_outside_a_library_cannot_reach_its_private_headers)
{
    const std::string root = ZYK_SOURCE_DIR;
    const auto table = parse_include_table(read(root + "/libs/include_graph.txt"));
    const auto targets = repository_targets();
    // The viewer stands for code outside the libraries: it has to reach the scene through the
    // public root in the build folder, and not through libs/scene, where the internal headers lie
    // as well.
    const auto viewer = std::find_if(targets.targets.begin(), targets.targets.end(),
        [](const auto& t) { return t.name == "zyk_viewer_core"; });
    ASSERT_NE(viewer, targets.targets.end());
    EXPECT_THAT(viewer->include_folders, Contains(std::string(ZYK_BINARY_DIR) + "/public_include/scene"));
    EXPECT_THAT(viewer->include_folders, Not(Contains(root + "/libs/scene")));
    const auto problems = check_private_headers_unreachable(root, table, targets, repository_exposures);
    EXPECT_THAT(problems, IsEmpty()) << ::testing::PrintToString(problems);
}

// Nothing makes an object of this type, so instance() finds none and raises from inside the public
// header, which is the location that the test below looks at.
struct unmade : zyk::scoped_singleton<unmade> {};

// This program reaches the utilities' headers through their public root (links
// into the build folder); located errors of those headers still name the
// source file.
TEST(include_graph, a_public_header_reached_through_its_public_root_names_its_source_path)
{
    const auto targets = repository_targets();
    const auto self = std::find_if(targets.targets.begin(), targets.targets.end(),
        [](const auto& t) { return t.name == "zyk_include_graph_tests"; });
    ASSERT_NE(self, targets.targets.end());
    // Asserted first because the source path in the error means something only when the header was
    // reached through the build folder.
    ASSERT_THAT(self->include_folders, Contains(std::string(ZYK_BINARY_DIR) + "/public_include/utils"));
    EXPECT_LOCATED_THROW((void)unmade::instance(), std::logic_error, "libs/utils/zyk/utils/scoped_singleton",
        "You are trying to use singleton which doesn't exist.: *_instance()");
}

TEST(include_graph, the_target_table_is_read_and_malformed_lines_are_refused)
{
    // A target line holds the name, the folder it belongs to, code or test, and then the include
    // folders with | between them; the last part may be absent, as in the fourth line.
    const auto table = parse_target_table("library scene: rak utils\n"
                                          "library utils:\n"
                                          "target zyk_scene scene code /r/libs/scene|/b/public_include/utils\n"
                                          "target zyk_scene_tests scene test\n");
    EXPECT_EQ(table.library_links.at("scene"), (std::set<std::string>{"rak", "utils"}));
    EXPECT_THAT(table.library_links.at("utils"), IsEmpty());
    ASSERT_EQ(table.targets.size(), 2U);
    EXPECT_EQ(table.targets[0].folder, "scene");
    EXPECT_FALSE(table.targets[0].test_code);
    EXPECT_THAT(table.targets[0].include_folders, ElementsAre("/r/libs/scene", "/b/public_include/utils"));
    EXPECT_TRUE(table.targets[1].test_code);
    EXPECT_THAT(table.targets[1].include_folders, IsEmpty());

    for (const auto* text : {"library utils:\nlibrary scene rak\n", "library utils:\ntarget x scene other /a\n",
             "library utils:\ntarget x scene\n", "library utils:\nlibrar utils:\n"}) {
        try {
            (void)parse_target_table(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), HasSubstr("target table line 2: ")) << text;
        }
    }
}

TEST(include_graph, declared_dependencies_that_differ_from_the_table_are_reported)
{
    const auto table = parse_include_table("utils:\ntypes: utils\nrak: utils\nscene: utils types rak\n");
    struct row {
        const char* what;
        std::string links;
        std::vector<std::string> problems;
    };
    // The order of the links does not matter: rak types utils agrees with utils types rak. The
    // first row also shows that a table line whose library is absent from the target table (types
    // and rak here) is no problem.
    const std::vector<row> rows{
        {"agreeing", "library utils:\nlibrary scene: rak types utils\n", {}},
        {"a link the line does not name", "library types: utils rak\n",
            {"types: zyk_types links zyk_rak, which its line does not name"}},
        {"a line naming what is not linked", "library scene: rak utils\n",
            {"scene: its line names types, which zyk_scene does not link"}},
        {"a library without a line", "library hosk: utils\n", {"hosk: zyk_hosk has no line in the include table"}},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(check_declared_dependencies(table, parse_target_table(r.links)), r.problems) << r.what;
    }
}

TEST(include_graph, a_private_header_within_reach_of_another_librarys_code_is_reported)
{
    zyk::testing::temp_folder root;
    for (const auto* file : {"libs/utils/zyk/utils/error.hpp", "libs/utils/zyk/utils/internal/detail.hpp",
             "libs/utils/zyk/utils/internal/handler.hpp", "libs/rak/zyk/rak/device.hpp",
             "libs/rak/private/zyk/rak/gl/device.hpp", "build/public_include/utils/zyk/utils/error.hpp",
             "build/public_include/utils/zyk/utils/internal/handler.hpp"}) {
        root.write(file, "#pragma once\n");
    }
    // The exported entry takes handler.hpp out of the private headers of utils, and the private
    // entry adds the gl folder to those of rak. So a target that reaches libs/utils is reported
    // for detail.hpp alone, though handler.hpp lies beside it.
    const auto table =
        parse_include_table("utils: ; exported: internal/handler.hpp\nrak: utils; private: gl\ntypes: utils\n");
    // The target table takes absolute folders, while the problems name them relative to the root,
    // as in libs/utils.
    const auto at = [&](const std::string& folder) { return (root.path() / folder).string(); };
    struct row {
        const char* what;
        std::string target;
        std::vector<std::string> problems;
    };
    // In the first row libs/rak passes because the gl header lies under libs/rak/private, an
    // include root of its own; the third row adds that root and is reported.
    const std::vector<row> rows{
        {"public roots only", "zyk_types types code " + at("build/public_include/utils") + "|" + at("libs/rak"), {}},
        {"another library's source root", "zyk_types types code " + at("libs/utils"),
            {"zyk_types (types) can include <zyk/utils/internal/detail.hpp> of utils through libs/utils"}},
        {"a private root", "zyk_types types code " + at("libs/rak/private"),
            {"zyk_types (types) can include <zyk/rak/gl/device.hpp> of rak through libs/rak/private"}},
        {"its own library's source root", "zyk_utils utils code " + at("libs/utils"), {}},
        {"test code", "zyk_types_tests types test " + at("libs/utils"), {}},
        {"an exposure's companion", "zyk_tool tools code " + at("libs/utils") + "|" + at("libs/utils/tools"), {}},
    };
    // An exposure pairs a library with a folder: a target that has this folder among its include
    // folders may reach the library's private headers. The last row has libs/utils/tools and
    // passes; the second reaches libs/utils without it and is reported.
    const std::vector<private_header_exposure> exposures{{"utils", "libs/utils/tools"}};
    for (const auto& r : rows) {
        const auto targets = parse_target_table("target " + r.target + "\n");
        EXPECT_EQ(check_private_headers_unreachable(root.path(), table, targets, exposures), r.problems) << r.what;
    }
}

// A small tree: three libraries, each with one header, and a table.
const std::string fixture_table = R"(# comment
utils:
types: utils  # trailing comment
rak: utils; private: gl wgpu
scene: utils types rak
testing: utils
)";

// Every include here is allowed, so a problem can only come from what a test adds or changes. A
// library may include its own private headers, and its tests may use the test kit though the line
// of rak does not name it. The walk.hpp that rak includes is not in the tree: the check judges the
// path and does not ask for the file.
const std::map<std::string, std::string> fixture_files{
    {"libs/utils/zyk/utils/error.hpp", "#pragma once\n"},
    {"libs/utils/zyk/utils/internal/detail.hpp", "#pragma once\n"},
    {"libs/types/zyk/types/image.hpp", "#pragma once\n#include <zyk/utils/error.hpp>\n"},
    {"libs/rak/zyk/rak/device.hpp", "#include <zyk/rak/gl/device.hpp>\n#include <zyk/rak/internal/walk.hpp>\n"},
    {"libs/rak/zyk/rak/gl/device.hpp", "#pragma once\n"},
    {"libs/rak/tests/gl_tests.cpp", "#include <zyk/rak/gl/device.hpp>\n#include <zyk/testing/temp_folder.hpp>\n"},
    {"libs/scene/zyk/scene/scene.cpp", "#include <zyk/rak/device.hpp>\n#include <zyk/types/image.hpp>\n"},
    {"libs/testing/zyk/testing/temp_folder.hpp", "#include <zyk/utils/error.hpp>\n"},
};

// Each call builds its tree in a new folder, so the files that one row adds are not there for the
// next.
std::vector<std::string> check_fixture(const std::string& table, const std::map<std::string, std::string>& extra)
{
    zyk::testing::temp_folder root;
    for (const auto& [path, text] : fixture_files) {
        root.write(path, text);
    }
    for (const auto& [path, text] : extra) {
        root.write(path, text);
    }
    return check_include_graph(root.path(), parse_include_table(table));
}

TEST(include_graph, a_tree_that_keeps_to_its_table_passes)
{
    EXPECT_THAT(check_fixture(fixture_table, {}), IsEmpty());
    // A library's test hooks from the tests of a library above.
    EXPECT_THAT(check_fixture(fixture_table,
                    {{"libs/utils/zyk/utils/internal/test_hooks.hpp", "#pragma once\n"},
                        {"libs/types/tests/hooks_tests.cpp", "#include <zyk/utils/internal/test_hooks.hpp>\n"}}),
        IsEmpty());
}

TEST(include_graph, every_wrong_include_is_reported_with_its_file_and_line)
{
    struct row {
        const char* what;
        std::string file;
        std::string text;
        std::string problem;
    };
    const std::vector<row> rows{
        {"a library above", "libs/utils/zyk/utils/url.cpp", "// x\n#include <zyk/types/image.hpp>\n",
            "libs/utils/zyk/utils/url.cpp:2: utils may not include types (<zyk/types/image.hpp>)"},
        {"a library beside", "libs/types/zyk/types/draw.cpp", "#include <zyk/rak/device.hpp>\n",
            "libs/types/zyk/types/draw.cpp:1: types may not include rak (<zyk/rak/device.hpp>)"},
        {"another library's internal folder", "libs/types/zyk/types/a.cpp",
            "#include <zyk/utils/internal/detail.hpp>\n",
            "libs/types/zyk/types/a.cpp:1: <zyk/utils/internal/detail.hpp> is private to utils"},
        {"another library's test hooks from library code", "libs/types/zyk/types/d.cpp",
            "#include <zyk/utils/internal/test_hooks.hpp>\n",
            "libs/types/zyk/types/d.cpp:1: <zyk/utils/internal/test_hooks.hpp> is private to utils"},
        {"the test hooks of a library not below, from tests", "libs/utils/tests/e_tests.cpp",
            "#include <zyk/types/internal/test_hooks.hpp>\n",
            "libs/utils/tests/e_tests.cpp:1: utils may not include types (<zyk/types/internal/test_hooks.hpp>)"},
        {"a private back-end folder", "libs/scene/zyk/scene/render.cpp", "  #  include <zyk/rak/gl/device.hpp>\n",
            "libs/scene/zyk/scene/render.cpp:1: <zyk/rak/gl/device.hpp> is private to rak"},
        {"the test kit from library code", "libs/types/zyk/types/b.cpp", "#include <zyk/testing/temp_folder.hpp>\n",
            "libs/types/zyk/types/b.cpp:1: types may not include testing (<zyk/testing/temp_folder.hpp>)"},
        {"a library without a line", "libs/hosk/zyk/hosk/camera.cpp", "#include <zyk/utils/error.hpp>\n",
            "include table: the library hosk (libs/hosk) has no line"},
        {"a folder of no library", "libs/types/zyk/types/c.hpp", "#include <zyk/nowhere/x.hpp>\n",
            "libs/types/zyk/types/c.hpp:1: <zyk/nowhere/x.hpp> is of no library in the include table"},
        {"the viewer", "viewer/main.cpp", "#include <zyk/scene/scene.hpp>\n",
            "include table: the library viewer (viewer) has no line"},
    };
    for (const auto& r : rows) {
        // ElementsAre with a single entry also fails on a second problem, so a wrong include has
        // to be reported once and nothing else with it.
        EXPECT_THAT(check_fixture(fixture_table, {{r.file, r.text}}), ElementsAre(r.problem)) << r.what;
    }
}

TEST(include_graph, the_table_must_be_a_graph_without_cycles)
{
    // The two added lines only lengthen the chain: upper leads to lower and on to scene, with no
    // way back. Neither has a folder in the tree, so a line without a library on disk is no
    // problem.
    const auto problems = check_fixture(fixture_table + "lower: scene\n" + "upper: lower\n", {});
    EXPECT_THAT(problems, IsEmpty());

    // types may include scene, which may include types.
    auto cyclic = fixture_table;
    // 12 is the length of "types: utils", so the rest of that line stays. No file of types
    // includes scene: the cycle is found from the table alone.
    cyclic.replace(cyclic.find("types: utils"), 12, "types: utils scene");
    EXPECT_THAT(check_fixture(cyclic, {}), ElementsAre("include table: cycle scene -> types -> scene"));

    auto unknown = fixture_table;
    // A name without a line passes the parser, which would raise, and comes back as a problem of
    // the check.
    unknown.replace(unknown.find("types: utils"), 12, "types: utils nowhere");
    EXPECT_THAT(check_fixture(unknown, {}), ElementsAre("include table: types names nowhere, which has no line"));
}

TEST(include_graph, malformed_table_lines_are_refused_with_their_number)
{
    // The faults in turn: no colon, a library named twice, a name with a space in it, a library
    // that names itself, and a part after the semicolon without its keyword. A library's cycle
    // with itself is thus refused while parsing, whereas a longer cycle is left to
    // check_include_graph.
    for (const auto* text : {"utils:\ntypes utils\n", "utils:\nutils:\n", "utils:\na b: utils\n", "utils:\ntypes: types\n",
             "utils:\nrak: utils; gl\n"}) {
        try {
            (void)parse_include_table(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), HasSubstr("include table line 2: ")) << text;
        }
    }
}

} // namespace
