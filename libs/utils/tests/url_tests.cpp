/*
 * Checks URL parsing, rendering, comparison, path normalisation and joining with tables of inputs
 * and expected results. Parsing splits a text into components and str() puts them together again,
 * so a rendered URL must parse back to an equal one. Comparison looks at the components as parsed
 * and does not normalise paths; that is a separate step. Much of the data concerns drive letters,
 * which must be taken neither for a scheme nor for a host.
 */
#include <zyk/utils/url.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct parse_row {
    std::string text;
    std::string scheme;
    bool authority;
    std::string userinfo;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path;
    std::string params;
    std::string query;
    std::string fragment;
    std::string rendered;
};

TEST(url, parse_render_and_compare_round_trip)
{
    const parse_row rows[] = {
        {"file:///", "file", true, "", "", {}, "/", "", "", "", "file:///"},
        {"file:///opt/sdk/res", "file", true, "", "", {}, "/opt/sdk/res", "", "", "", "file:///opt/sdk/res"},
        {"file:////opt/sdk", "file", true, "", "", {}, "//opt/sdk", "", "", "", "file:////opt/sdk"},
        {"file:///c:/sdk", "file", true, "", "", {}, "c:/sdk", "", "", "", "file:///c:/sdk"},
        {"FILE:///C:/data/x.png", "file", true, "", "", {}, "C:/data/x.png", "", "", "", "file:///C:/data/x.png"},
        {"file:///c:", "file", true, "", "", {}, "c:", "", "", "", "file:///c:"},
        {"C:/data/x.png", "", false, "", "", {}, "C:/data/x.png", "", "", "", "C:/data/x.png"},
        {"c:", "", false, "", "", {}, "c:", "", "", "", "c:"},
        {"/opt/data/x.bin", "", false, "", "", {}, "/opt/data/x.bin", "", "", "", "/opt/data/x.bin"},
        {"flow/lips_segmentation.tflite", "", false, "", "", {}, "flow/lips_segmentation.tflite", "", "", "",
         "flow/lips_segmentation.tflite"},
        {"asset:textures/x.png", "asset", false, "", "", {}, "textures/x.png", "", "", "", "asset:textures/x.png"},
        {"my effects/a b:c.png", "", false, "", "", {}, "my effects/a b:c.png", "", "", "", "my effects/a b:c.png"},
        {"HTTP://user:pw@Example.com:8080/a/b;p=1?q=2?r#frag#x", "http", true, "user:pw", "Example.com", 8080,
         "/a/b", "p=1", "q=2?r", "frag#x", "http://user:pw@Example.com:8080/a/b;p=1?q=2?r#frag#x"},
        {"http://[::1]:80/x", "http", true, "", "[::1]", 80, "/x", "", "", "", "http://[::1]:80/x"},
        {"http://host:/x", "http", true, "", "host", {}, "/x", "", "", "", "http://host/x"},
        {"//server/share/x", "", true, "", "server", {}, "/share/x", "", "", "", "//server/share/x"},
        {"file://face", "file", true, "", "face", {}, "", "", "", "", "file://face"},
        {"a;b/c;d", "", false, "", "", {}, "a;b/c", "d", "", "", "a;b/c;d"},
        {"", "", false, "", "", {}, "", "", "", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const zyk::url u(row.text);
        EXPECT_EQ(u.scheme(), row.scheme);
        EXPECT_EQ(u.has_authority(), row.authority);
        EXPECT_EQ(u.userinfo(), row.userinfo);
        EXPECT_EQ(u.host(), row.host);
        EXPECT_EQ(u.port(), row.port);
        EXPECT_EQ(u.path(), row.path);
        EXPECT_EQ(u.params(), row.params);
        EXPECT_EQ(u.query(), row.query);
        EXPECT_EQ(u.fragment(), row.fragment);
        EXPECT_EQ(u.str(), row.rendered);
        // Parsing the rendered text must lose nothing, even where it differs from the input.
        EXPECT_EQ(zyk::url(u.str()), u);
    }
}

TEST(url, equality_is_component_wise)
{
    EXPECT_EQ(zyk::url("FILE:///a"), zyk::url("file:///a"));
    EXPECT_TRUE(zyk::url("").empty());
    EXPECT_FALSE(zyk::url("file://").empty());

    const char* distinct[] = {"file:///opt/sdk", "file:///opt/sdk/", "file:/opt/sdk", "/opt/sdk",
                              "file://host/opt/sdk", "file:///opt/sdk?x", "file:///opt/sdk#x", "file:///opt/sdk;x",
                              "http://h:1/opt/sdk", "http://h/opt/sdk", "http://u@h/opt/sdk"};
    for (const char* a : distinct) {
        for (const char* b : distinct) {
            // Compares every pair in both orders and each entry with itself; two URLs may be equal
            // only when their texts are.
            EXPECT_EQ(zyk::url(a) == zyk::url(b), std::string(a) == b) << a << " vs " << b;
        }
    }
}

TEST(url, path_normalisation)
{
    // ".." cannot climb above a root or a drive, so "/../a" gives "/a" and "c:/sdk/../../x" gives
    // "c:/x". A relative path keeps what it cannot resolve: "a/../../b" gives "../b". A ".." at
    // the end leaves a trailing slash, as in "a/b/.." to "a/".
    const std::pair<std::string, std::string> rows[] = {
        {"", ""},
        {"/", "/"},
        {"/a/./b/../c", "/a/c"},
        {"//opt//sdk///x", "/opt/sdk/x"},
        {"/../a", "/a"},
        {"a/../../b", "../b"},
        {"../../a/..", "../../"},
        {"a/b/..", "a/"},
        {"./", "."},
        {"C:/a/./b/", "C:/a/b/"},
        {"c:/sdk/../../x", "c:/x"},
        {"c:", "c:"},
        {"./u:.", "u:."},
        {"my folder/./x y.png", "my folder/x y.png"},
    };
    for (const auto& [path, expected] : rows) {
        SCOPED_TRACE(path);
        EXPECT_EQ(zyk::normalize_url_path(path), expected);
        // Normalising a second time must change nothing; otherwise one folder could be stored in
        // two forms.
        EXPECT_EQ(zyk::normalize_url_path(expected), expected);
    }

    auto u = zyk::url("file:////opt/./sdk/../res?q");
    // Only the path is rewritten: "//opt/./sdk/../res" becomes "/opt/res" and the query stays.
    u.normalize_path();
    EXPECT_EQ(u.str(), "file:///opt/res?q");
    auto drive = zyk::url("file:///C:/sdk/../data");
    drive.normalize_path();
    EXPECT_EQ(drive.path(), "C:/data");
}

TEST(url, a_port_that_is_not_a_number_is_refused)
{
    // 70000 is a number but does not fit into 16 bits. The bracketed host shows that the port is
    // looked for after "]" and not at the first colon.
    for (const char* text : {"http://host:abc/x", "http://host:70000/", "http://host:-1", "http://[::1]:x/"}) {
        EXPECT_THROW(zyk::url{text}, zyk::url_parse_error) << text;
    }
    EXPECT_EQ(zyk::url("http://host:65535").port(), 65535);
}

TEST(url, join)
{
    // Exactly one slash ends up between the parts, whether the base ends in one, the relative part
    // starts with one, or neither does. An empty side adds no slash. A drive letter in the
    // relative part does not replace the base.
    const std::tuple<std::string, std::string, std::string> rows[] = {
        {"file:///", "flow/x.tflite", "file:///flow/x.tflite"},
        {"file:///opt/sdk/", "/a", "file:///opt/sdk/a"},
        {"file:///opt/sdk", "C:/data/x.png", "file:///opt/sdk/C:/data/x.png"},
        {"", "a/b", "a/b"},
        {"file:///x", "", "file:///x"},
        {"/home/ann/AppData/Local/Tesmar/Tesmar Viewer", "serialized_framedata",
         "/home/ann/AppData/Local/Tesmar/Tesmar Viewer/serialized_framedata"},
    };
    for (const auto& [base, relative, expected] : rows) {
        EXPECT_EQ(zyk::join_url(zyk::url(base), zyk::url(relative)).str(), expected);
    }
    EXPECT_EQ(zyk::join_url(zyk::url("file:///"), zyk::url("C:/data/x.png")).path(), "C:/data/x.png");
}

} // namespace
