#include <zyk/testing/include_graph.hpp>
#include <zyk/testing/temp_folder.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using zyk::testing::check_include_graph;
using zyk::testing::parse_include_table;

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

// A small tree: three libraries, each with one header, and a table.
const std::string fixture_table = R"(# comment
utils:
types: utils  # trailing comment
rak: utils; private: gl wgpu
scene: utils types rak
testing: utils
)";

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
        EXPECT_THAT(check_fixture(fixture_table, {{r.file, r.text}}), ElementsAre(r.problem)) << r.what;
    }
}

TEST(include_graph, the_table_must_be_a_graph_without_cycles)
{
    const auto problems = check_fixture(fixture_table + "lower: scene\n" + "upper: lower\n", {});
    EXPECT_THAT(problems, IsEmpty());

    // types may include scene, which may include types.
    auto cyclic = fixture_table;
    cyclic.replace(cyclic.find("types: utils"), 12, "types: utils scene");
    EXPECT_THAT(check_fixture(cyclic, {}), ElementsAre("include table: cycle scene -> types -> scene"));

    auto unknown = fixture_table;
    unknown.replace(unknown.find("types: utils"), 12, "types: utils nowhere");
    EXPECT_THAT(check_fixture(unknown, {}), ElementsAre("include table: types names nowhere, which has no line"));
}

TEST(include_graph, malformed_table_lines_are_refused_with_their_number)
{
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
