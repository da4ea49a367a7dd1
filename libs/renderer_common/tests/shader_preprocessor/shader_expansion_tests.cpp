#include <zyk/renderer_common/shader_expansion.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace {

using zyk::renderer_common::expanded_bytes_within;
using zyk::renderer_common::macro_growth_within;

constexpr std::size_t bound = std::size_t{16} << 20;

// `levels` macros, each twice the one before ("#define A0 x+x", "#define
// A1 A0+A0", ...), and a use of the last (or of `use`).
std::string doubling(int levels, const std::string& use = {})
{
    std::string text = "#define A0 x+x\n";
    for (int i = 1; i < levels; ++i) {
        text += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + "+A" + std::to_string(i - 1) + "\n";
    }
    return text + "void main() { float y = " + (use.empty() ? "A" + std::to_string(levels - 1) : use) + "; }\n";
}

// The bytes of the doubling defines' lines.
std::size_t directive_bytes(int levels)
{
    const std::string text = doubling(levels);
    return text.substr(0, text.find("void main")).size();
}

// "void main() { float y = " and "; }" as counted: ten tokens.
constexpr std::size_t around_use = 30;

// A text, and the bytes a count makes of it.
struct row {
    const char* name;
    std::string text;
    std::size_t bytes;
};

void expect_each(const std::vector<row>& rows, std::size_t (*count)(std::string_view, std::size_t))
{
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(count(r.text, bound), r.bytes);
    }
}

// Each token counts with a byte after it; a macro's use as what it
// expands to; a function-like macro's as its body with its arguments in
// place, each as large as it is written or expanded; the directives' lines
// as they are.
TEST(shader_expansion, counts_tokens_and_what_macros_expand_to)
{
    const std::vector<row> rows{
        {"no macro", "a + b; // a comment\n/* and another */ c\n", 2 + 2 + 2 + 2 + 2},
        {"an object-like macro", "#define N 1234\nN N\n", 15 + 5 + 5},
        {"a function-like macro", "#define F(x) x x x\nF(abc)\n", 19 + 3 * 4},
        {"nested invocations", "#define F(x) x x\nF(F(ab))\n", 17 + 2 * std::size_t{2 + 2 + 3 + 2}},
        {"a line continued", "#define N 1 \\\n 2\nN\n", 17 + 2 + 2},
        {"a macro naming itself", "#define X X + 1\nX\n", 16 + 2 + 2 + 2},
        {"macros naming each other", "#define A B B\n#define B A A\nA\n", 14 + 14 + 4 * 2},
        {"undefined", "#define N 1234\n#undef N\nN\n", 15 + 9 + 2},
        {"doubling, 18 levels", doubling(18), directive_bytes(18) + (std::size_t{8} << 17) - 2 + around_use},
    };
    expect_each(rows, expanded_bytes_within);
}

// A text that would expand past the bound counts as past it, whichever
// way its macros multiply: the count is made without expanding them (a
// text of a few hundred bytes here would expand to 16 MB to 16 TB).
TEST(shader_expansion, macros_that_multiply_count_past_the_bound)
{
    const std::string doubling_function = "#define D(x) x+x\n";
    std::string nested = "y";
    for (int i = 0; i < 23; ++i) {
        nested = "D(" + nested + ")";
    }
    std::string function_chain = "#define F0(x) x+x\n";
    for (int i = 1; i < 23; ++i) {
        function_chain += "#define F" + std::to_string(i) + "(x) F" + std::to_string(i - 1) + "(x)+F"
            + std::to_string(i - 1) + "(x)\n";
    }
    const std::vector<std::pair<const char*, std::string>> rows{
        {"22 doubling defines", doubling(22)},
        {"40 doubling defines", doubling(40)},
        {"the 21st used four times", doubling(22, "A20 A20 A20 A20")},
        {"nested invocations", doubling_function + nested},
        {"function-like macros doubling", function_chain + "F22(y)"},
        {"a name made by ##", "#define CAT(a, b) a##b\n" + doubling(22, "CAT(A, 21)")},
        {"a name that a \"(\" after the expansion invokes",
            "#define G(x) x x x x\n#define F G\n" + doubling(21, "F(A20)")},
        {"a large definition in one branch", "#ifdef SMALL\n#define M 1\n#else\n#define M A21\n#endif\n"
                + doubling(22, "M")},
    };
    for (const auto& [name, text] : rows) {
        SCOPED_TRACE(name);
        EXPECT_GT(expanded_bytes_within(text, bound), bound);
    }
    // The same in a bound of a shader's own size, at most.
    EXPECT_GT(expanded_bytes_within(doubling(22), 1024), 1024u);
    EXPECT_LE(expanded_bytes_within(doubling(2), 1024), 1024u);
}

// Invocations nested past what the count follows, a "(" after an argument
// that ends an expansion, or an include directive count as past the bound:
// no crash, no guess.
TEST(shader_expansion, what_is_not_followed_counts_past_the_bound)
{
    std::string deep = "#define F(x) x\n";
    for (int i = 0; i < 100'000; ++i) {
        deep += "F(";
    }
    EXPECT_GT(expanded_bytes_within(deep, bound), bound);
    EXPECT_GT(expanded_bytes_within("#define ID(x) x\n#define G(x) x\nID(G)(y)\n", bound), bound);
    // An include directive left in the text: its file is not seen.
    EXPECT_GT(expanded_bytes_within("#  include \"more.glsl\"\nvoid main() {}\n", bound), bound);
    // Without a "(" after it, the same is counted.
    EXPECT_EQ(expanded_bytes_within("#define ID(x) x\nID(G), y\n", bound), std::size_t{16 + 2 + 2 + 2});
}

// What macros add is the expanded count less the text as written: none
// where no macro grows (or one makes it shorter), an include directive as
// its line (a source before its includes are put in), and past the bound
// as the expanded count is.
TEST(shader_expansion, macro_growth_is_what_the_expansion_adds_to_the_text)
{
    const std::vector<row> rows{
        {"no macro", "a + b; // a comment\n/* and another */ c\n", 0},
        {"an object-like macro", "#define N 1234\nN N\n", 2 * std::size_t{5 - 2}},
        {"one that makes it shorter", "#define LONG_NAME 1\nLONG_NAME\n", 0},
        {"beside an include", "#include <zyk/glsl.frag>\n#define N 1234\nN\n", 5 - 2},
        {"doubling, 18 levels", doubling(18), (std::size_t{8} << 17) - 2 - 4},
        {"doubling, 22 levels", doubling(22), bound + 1},
    };
    expect_each(rows, macro_growth_within);
}

} // namespace
