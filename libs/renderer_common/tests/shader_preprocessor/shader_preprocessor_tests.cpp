/*
 * Checks how shader text is given its version, extension and define lines and has its include
 * directives replaced by the files they name. The fixture writes a small tree of include files
 * into a temporary folder and makes a resource manager whose one base URL is the SDK folder. Tests
 * call the preprocessor and compare output strings, error messages, logged lookups and the list of
 * base URLs. That list is the state the calls share: folders added for one call must be gone after
 * it, whether it succeeds or throws. The last test runs without the fixture, and so without a
 * resource manager.
 */
#include <zyk/renderer_common/shader_preprocessor.hpp>

#include <zyk/testing/located.hpp>
#include <zyk/testing/log_capture.hpp>
#include <zyk/testing/temp_folder.hpp>

#include <zyk/utils/resource_manager.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace sp = zyk::renderer_common::shader_preprocessor;
using zyk::renderer_common::preprocessor_args;
using zyk::renderer_common::shader_version;
using zyk::testing::message_of;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The place the preprocessor's own errors must name: its source path without the extension, as
// passed to EXPECT_LOCATED_THROW.
const std::string here = "libs/renderer_common/zyk/renderer_common/shader_preprocessor";

// A resource folder with the shader include files, registered as the only
// base URL of a fresh resource manager; every debug and error record is kept.
class shader_preprocessor : public ::testing::Test {
protected:
    // Some texts end in a newline and some do not, and the expected outputs keep that difference.
    // The brackets in nested.glsl and the braces in util.glsl show exactly where the inner text
    // was put.
    shader_preprocessor()
    {
        resources.add_scheme_handler("file");

        write("sdk/zyk_shaders/zyk/glsl.vert", "// glsl.vert\n");
        write("sdk/zyk_shaders/zyk/lut.glsl", "lut\n");
        write("sdk/zyk_shaders/zyk/lut.glsles1.glsl", "lut es1\n");
        write("sdk/zyk_shaders/zyk/plain.glsl", "plain\n");
        write("sdk/zyk_shaders/zyk/nested.glsl", "nested[#include <zyk/plain.glsl>]");
        write("sdk/zyk_shaders/cycle/a.glsl", "a #include <cycle/b.glsl>");
        write("sdk/zyk_shaders/cycle/b.glsl", "b #include <cycle/a.glsl>");
        write("sdk/face_include.glsl", "face include");
        write("effect/shaders/common/util.glsl", "util{#include \"more.glsl\"}");
        write("effect/shaders/common/more.glsl", "more");
        write("effect/shaders/local.glsl", "local");
        write("effect/shaders/self.glsl", "self #include \"self.glsl\"");
        write("effect/shaders/broken.glsl", "broken #include <zyk/missing.glsl>");
        sdk = "file://" + (root / "sdk").generic_string();
        resources.add_base_url(sdk);
        // Records made while setting up must not appear in the lists that tests compare in full.
        log.clear();
    }

    void write(const std::string& relative, const std::string& text) const { folder.write(relative, text); }

    [[nodiscard]] std::string shaders() const { return (root / "effect/shaders").generic_string(); }

    // Keeps the manager's order, since the comparisons made with the result depend on it.
    [[nodiscard]] std::vector<std::string> base_urls() const
    {
        std::vector<std::string> texts;
        for (const auto& u : resources.get_base_urls()) {
            texts.push_back(u.str());
        }
        return texts;
    }

    [[nodiscard]] std::vector<std::string> messages(zyk::severity_level level, const std::string& prefix) const
    {
        return log.messages(level, prefix);
    }

    // The order of these members matters: root is initialised from folder, and log stands before
    // resources so that it exists for the manager's whole life.
    zyk::testing::temp_folder folder;
    const fs::path root = folder.path();
    zyk::testing::log_capture log;
    zyk::resource_manager resources;
    std::string sdk;
};

// The version line comes first with nothing before it, then the extensions, then the defines, each
// of these with an empty line ahead of it, and the source last and unchanged.
TEST_F(shader_preprocessor, version_extension_and_define_lines)
{
    const std::string src = "void main() {}\n";
    struct row {
        int version;
        std::vector<std::string> extensions;
        std::vector<std::string> defines;
        std::string expected;
    };
    // With version 3 and defines A and B, "#version 410 core\n" is followed by "\n#define A\n" and
    // "\n#define B\n". Version 6 adds no version line, so without defines the source comes back as
    // it was.
    const row rows[] = {
        {6, {}, {}, src},
        {6, {}, {"A"}, "\n#define A\n" + src},
        {3, {}, {"A", "B"}, "#version 410 core\n\n#define A\n\n#define B\n" + src},
        {0,
         {"GL_EXT_shader_texture_lod : enable", "GL_OES_standard_derivatives : enable"},
         {"zyk_MVP (zyk_PROJ * zyk_MV)"},
         "#version 100\n\n#extension GL_EXT_shader_texture_lod : enable\n\n#extension GL_OES_standard_derivatives : "
         "enable\n\n#define zyk_MVP (zyk_PROJ * zyk_MV)\n" +
             src},
        {1, {}, {}, "#version 300 es\n" + src},
        {2, {}, {}, "#version 400 core\n" + src},
        {4, {}, {}, "#version 420 core\n" + src},
        {5, {}, {}, "#version 450\n" + src},
    };
    for (const auto& r : rows) {
        preprocessor_args args;
        args.target_version = static_cast<shader_version>(r.version);
        args.extensions = r.extensions;
        args.defines = r.defines;
        EXPECT_EQ(sp::preprocess(src.c_str(), args), r.expected) << r.version;
    }

    // The rows above cover the values 0 to 6; these two lie just outside that range on either
    // side.
    for (int bad : {7, -1}) {
        preprocessor_args args;
        args.target_version = static_cast<shader_version>(bad);
        EXPECT_LOCATED_THROW((void)sp::preprocess(src.c_str(), args), std::invalid_argument,
            here, "Unexpected shader version value: " + std::to_string(bad));
    }
}

// Only the directive itself is replaced: " tail" stays behind the included text, and the newline
// that ended the line follows the file's own newline. A directive inside a line comment is
// expanded too, and a second include of the same file is not skipped.
TEST_F(shader_preprocessor, angle_includes_are_expanded_in_place_every_time)
{
    preprocessor_args args;
    const std::string src = "a\n#include <zyk/glsl.vert> tail\n// #include <zyk/glsl.vert>\n"
                            "#include <zyk/nested.glsl>\nb";
    EXPECT_EQ(sp::preprocess(src.c_str(), args), "a\n// glsl.vert\n tail\n// // glsl.vert\n\nnested[plain\n]\nb");

    // The included text gets the same lines in front of it as the includer.
    args.defines = {"A"};
    EXPECT_EQ(sp::preprocess("#include <zyk/plain.glsl>", args), "\n#define A\n\n#define A\nplain\n");
    EXPECT_THAT(base_urls(), ElementsAre(sdk));
}

// The angle and the quoted name must not be mixed up between lines. The empty line in the result
// comes from the newline at the end of plain.glsl plus the one after the directive.
TEST_F(shader_preprocessor, each_directive_uses_the_name_on_its_own_line)
{
    preprocessor_args args;
    args.current_file = shaders() + "/material.frag";
    EXPECT_EQ(sp::preprocess("#include <zyk/plain.glsl>\nx = 1;\n#include \"local.glsl\"\n", args),
              "plain\n\nx = 1;\nlocal\n");
}

TEST_F(shader_preprocessor, quoted_includes_resolve_beside_the_including_file)
{
    preprocessor_args args;
    // A path to a file, the same as a URL, and the folder itself must all lead to the same base
    // URL.
    for (const auto& current : {shaders() + "/material.frag", "file://" + shaders() + "/material.frag", shaders()}) {
        SCOPED_TRACE(current);
        log.clear();
        args.current_file = current;
        EXPECT_EQ(sp::preprocess("#include \"common/util.glsl\"", args), "util{more}");
        // The second URL is there because util.glsl includes more.glsl, which is looked up beside
        // util.glsl and not beside the first file. Both are gone again once the call returns.
        EXPECT_THAT(messages(zyk::severity_level::debug, "added base url: "),
                    ElementsAre("added base url: file://" + shaders(),
                                "added base url: file://" + shaders() + "/common"));
        EXPECT_THAT(base_urls(), ElementsAre(sdk));
    }

    // A relative current file: its folder part becomes a base URL while the
    // include is read.
    log.clear();
    args.current_file = "face/material.frag";
    // The text comes from the SDK folder, the only place where the fixture writes a file of this
    // name, so the other base URLs are still searched for a quoted name.
    EXPECT_EQ(sp::preprocess("#include \"face_include.glsl\"", args), "face include");
    EXPECT_THAT(messages(zyk::severity_level::debug, "added base url: "), ElementsAre("added base url: file://face"));
    EXPECT_THAT(base_urls(), ElementsAre(sdk));
}

// For version 100, "lut.glsl" is first looked up as "lut.glsles1.glsl". The version line appears
// twice in the results because the included text gets its own.
TEST_F(shader_preprocessor, glsles1_variants_only_for_version_100)
{
    preprocessor_args args;
    args.target_version = shader_version::glsl_es_100;
    EXPECT_EQ(sp::preprocess("#include <zyk/lut.glsl>", args), "#version 100\n#version 100\nlut es1\n");
    EXPECT_EQ(sp::preprocess("#include <zyk/plain.glsl>", args), "#version 100\n#version 100\nplain\n");
    // plain.glsl has no such variant: the failed lookup leaves one error record and the ordinary
    // file is used. The lookup for lut.glsl succeeded and left none.
    EXPECT_THAT(messages(zyk::severity_level::error, ""),
                ElementsAre(HasSubstr("\"zyk_shaders/zyk/plain.glsles1.glsl\"")));

    // Drops the lookups made for version 100, which would make the last check of this test fail.
    log.clear();
    for (auto version : {shader_version::glsl_es_300, shader_version::glsl_410_core, shader_version::no_version}) {
        args.target_version = version;
        // Only the end is compared, as the lines in front differ with the version.
        EXPECT_THAT(sp::preprocess("#include <zyk/lut.glsl>", args),
                    ::testing::AllOf(::testing::EndsWith("lut\n"), Not(HasSubstr("es1"))));
    }
    // The lookup records show that the variant was not even tried, which the output alone could
    // not tell.
    EXPECT_THAT(messages(zyk::severity_level::debug, "use_url: "), Not(Contains(HasSubstr("glsles1"))));
}

// The version and define lines are still added, but the directives are left as written, though no
// file "x" exists, and the include folders are not registered.
TEST_F(shader_preprocessor, directives_stay_when_includes_are_off)
{
    preprocessor_args args;
    args.process_includes = false;
    args.target_version = shader_version::glsl_450;
    args.defines = {"RAK"};
    args.include_dirs = {"file:///not/added"};
    EXPECT_EQ(sp::preprocess("#include <zyk/glsl.vert>\n#include \"x\"", args),
              "#version 450\n\n#define RAK\n#include <zyk/glsl.vert>\n#include \"x\"");
    EXPECT_THAT(messages(zyk::severity_level::debug, "added base url: "), IsEmpty());
}

// position is the offset of the "#" and end the offset just past the closing delimiter. In the
// first row the "#" is at 2, "<" at 11, the eight characters of the name at 12 to 19 and ">" at
// 20, so end is 21.
TEST_F(shader_preprocessor, finding_directives)
{
    struct row {
        std::string text;
        std::uint64_t start;
        std::uint64_t position;
        std::uint64_t end;
        std::string name;
        bool quoted;
    };
    // A name counts only if it opens and closes on the directive's line and is not empty. In the
    // fourth row a start of 1 lies past the first "#", so the directive at 13 is found.
    const row rows[] = {
        {"x #include <a/b.glsl> y", 0, 2, 21, "a/b.glsl", false},
        {"#include \"q.glsl\" // <z>", 0, 0, 17, "q.glsl", true},
        {"#include <a>\n\"b\"", 0, 0, 12, "a", false},
        {"#include <a> #include <b>", 1, 13, 25, "b", false},
        {"//#include\"c\"", 0, 2, 13, "c", true},
        {"#include\n<a>", 0, 0, 0, "", false},
        {"#include <a\n>", 0, 0, 0, "", false},
        {"#include \"a", 0, 0, 0, "", false},
        {"#include <>", 0, 0, 0, "", false},
        {"#Include <a>", 0, 0, 0, "", false},
        // Mentions without a name on their line are passed over.
        {"// no #include here\n#include <b>", 0, 20, 32, "b", false},
        {"#include\n#include \"c\"", 0, 9, 21, "c", true},
        {"#include <a\n#include <b>", 0, 12, 24, "b", false},
        {"#include <> #include \"\" #include <d>", 0, 24, 36, "d", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        const auto d = sp::find_include(r.text, r.start);
        EXPECT_EQ(d.name, r.name);
        // An empty name means that nothing was found; the other fields are not checked then.
        if (!r.name.empty()) {
            EXPECT_EQ(d.position, r.position);
            EXPECT_EQ(d.end, r.end);
            EXPECT_EQ(d.quoted, r.quoted);
        }
    }

    // A mention without a name stays as it is; later directives are still
    // expanded.
    preprocessor_args args;
    EXPECT_EQ(sp::resolve_includes("#include <>\n#include <zyk/plain.glsl>", args), "#include <>\nplain\n");
    EXPECT_EQ(sp::resolve_includes("// see #include in the docs\n#include <zyk/plain.glsl>\n// #include\n"
                                   "#include <zyk/plain.glsl>",
                                   args),
              "// see #include in the docs\nplain\n\n// #include\nplain\n");
}

// Each refusal must come with its own message and leave no trace in the resource manager.
TEST_F(shader_preprocessor, refused_arguments)
{
    preprocessor_args args;
    args.shader_syntax = static_cast<zyk::renderer_common::shader_syntax_type>(1);
    EXPECT_LOCATED_THROW((void)sp::preprocess("#include <zyk/x>", args), std::logic_error,
        here, "args.shader_syntax == shader_syntax_type::glsl");
    // No lookup was logged, so the syntax is checked before any file is searched for.
    EXPECT_THAT(messages(zyk::severity_level::debug, "use_url: "), IsEmpty());

    // The flag is refused with and without a directive in the text, and the include folder given
    // beside it is not left among the base URLs.
    for (const char* src : {"void main() {}", "#include <zyk/plain.glsl>"}) {
        preprocessor_args reserved;
        reserved.reserved_flag = true;
        reserved.include_dirs = {"file://" + shaders()};
        EXPECT_LOCATED_THROW((void)sp::preprocess(src, reserved), std::logic_error, here, "Unimplemented");
        EXPECT_THAT(base_urls(), ElementsAre(sdk));
    }

    // A scheme in the middle of the path makes it neither a plain path nor a URL.
    preprocessor_args bad_file;
    bad_file.current_file = "effects/file:///x.frag";
    EXPECT_LOCATED_THROW((void)sp::preprocess("#include \"y\"", bad_file), std::runtime_error,
        here, "Invalid file name was passed effects/file:///x.frag");
}

TEST_F(shader_preprocessor, failures_restore_the_base_urls)
{
    // A base URL that was known before the call stays known after it.
    resources.add_base_url("file://" + shaders());
    const auto before = base_urls();

    preprocessor_args args;
    args.current_file = shaders() + "/material.frag";
    // The first folder is already a base URL, and is also the folder of the current file. Undoing
    // the call must remove only what the call added, or this URL would be lost.
    args.include_dirs = {"file://" + shaders(), "file:///extra/dir"};
    // broken.glsl itself is found; the failure comes from the include inside it, so the restoring
    // must work from a nested level too.
    const auto missing = message_of<std::runtime_error>([&] { (void)sp::preprocess("#include \"broken.glsl\"", args); });
    EXPECT_THAT(missing, HasSubstr("Resource not found with specified URL: \"zyk_shaders/zyk/missing.glsl\""));
    EXPECT_THAT(missing, HasSubstr("file:///extra/dir"));
    EXPECT_EQ(base_urls(), before);

    // The additions made before a refused one are undone too.
    args.include_dirs = {"file:///extra/dir", "opt/no/scheme"};
    // The first folder is accepted before the second is refused for its missing scheme, so there
    // is an addition to undo.
    EXPECT_THAT(message_of<std::runtime_error>([&] { (void)sp::preprocess("#include <zyk/plain.glsl>", args); }),
                ::testing::EndsWith(". There is no scheme in URL: opt/no/scheme"));
    EXPECT_EQ(base_urls(), before);
}

// A file may not be included while it is still being expanded, directly (self.glsl) or through
// another (a, b, then a again). The message gives the name as looked up, with "zyk_shaders/" in
// front for angle includes, and the resolved URL.
TEST_F(shader_preprocessor, recursive_includes_are_refused)
{
    preprocessor_args args;
    args.current_file = shaders() + "/material.frag";
    const std::pair<std::string, std::string> rows[] = {
        {"#include \"self.glsl\"", "Recursive include of \"self.glsl\" (file://" + shaders() + "/self.glsl)"},
        {"#include <cycle/a.glsl>", "Recursive include of \"zyk_shaders/cycle/a.glsl\" (" + sdk +
                                        "/zyk_shaders/cycle/a.glsl)"},
    };
    for (const auto& [src, message] : rows) {
        EXPECT_LOCATED_THROW((void)sp::preprocess(src.c_str(), args), std::runtime_error, here, message);
        EXPECT_THAT(base_urls(), ElementsAre(sdk));
    }
    // Siblings are no cycle.
    EXPECT_EQ(sp::preprocess("#include <zyk/plain.glsl>#include <zyk/plain.glsl>", args), "plain\nplain\n");
}

// An effect's shaders are outside input. With the resource manager set up as
// a host sets it up ("file:///" first, then the SDK's and the effect's
// folders), an include that leads out of them is refused before the file is
// read, whatever route it takes; includes that stay inside still resolve.
TEST_F(shader_preprocessor, includes_that_lead_out_of_the_folders_are_refused)
{
    write("outside/secret.glsl", "secret");
    // One link to a file and one to a folder, both lying inside the effect but pointing out of it,
    // so a check of the path's text alone would let them through.
    fs::create_symlink(root / "outside/secret.glsl", root / "effect/shaders/link.glsl");
    fs::create_symlink(root / "outside", root / "effect/shaders/linked");
    resources.remove_base_url(sdk);
    resources.add_base_url("file:///");
    resources.add_base_url(sdk);
    resources.add_base_url("file://" + (root / "effect").generic_string());
    const auto before = base_urls();

    const std::string secret = (root / "outside/secret.glsl").generic_string();
    preprocessor_args args;
    args.current_file = shaders() + "/material.frag";
    for (const std::string& src : std::vector<std::string>{"#include \"../../outside/secret.glsl\"", "#include \"" + secret.substr(1) + "\"",
             "#include \"" + secret + "\"", "#include \"file://" + secret + "\"", "#include <../../outside/secret.glsl>",
             "#include \"link.glsl\"", "#include \"linked/secret.glsl\""}) {
        SCOPED_TRACE(src);
        // The message quotes the name as written in the directive, so it is taken from the source
        // text.
        const auto name = sp::find_include(src, 0).name;
        EXPECT_LOCATED_THROW((void)sp::preprocess(src.c_str(), args), std::runtime_error, here,
            "Include file \"" + name + "\" is not inside the effect or resource folders.");
        EXPECT_EQ(base_urls(), before);
    }

    // The first name climbs out of the folder and comes back in: where the path ends up decides,
    // not the ".." in it.
    EXPECT_EQ(sp::preprocess("#include \"../shaders/local.glsl\" #include \"common/util.glsl\" #include <zyk/plain.glsl>",
                  args),
        "local util{more} plain\n");
}

// Generated headers and include-free sources are preprocessed without any
// resource folder: only a text that names an include file needs the resource
// manager.
TEST(shader_preprocessor_without_resources, texts_without_includes_need_no_resource_manager)
{
    preprocessor_args args;
    args.target_version = shader_version::glsl_410_core;
    args.defines = {"ZYK_GL 1"};
    EXPECT_EQ(sp::preprocess("void main() {}\n", args), "#version 410 core\n\n#define ZYK_GL 1\nvoid main() {}\n");
    EXPECT_EQ(sp::resolve_includes("no directives here", args), "no directives here");

    // The error comes from the access to the missing singleton, so the expected location is that
    // of the singleton code.
    EXPECT_LOCATED_THROW((void)sp::preprocess("#include <zyk/glsl.vert>", args), std::logic_error,
        "libs/utils/zyk/utils/scoped_singleton", "You are trying to use singleton which doesn't exist.: *_instance()");
    // Include folders have to be registered, so giving them needs the manager even when the text
    // has no directive.
    args.include_dirs = {"file:///opt/sdk"};
    EXPECT_THROW((void)sp::preprocess("void main() {}\n", args), std::logic_error);
}

} // namespace
