#pragma once

// How large a GLSL text grows once the compiler expands its macros, counted
// without expanding it: a shader whose macros double one another takes the
// compiler's whole memory long before it could be refused by what it makes.

#include <cstddef>
#include <string_view>

namespace zyk::renderer_common {

// A bound from above of the bytes of `text` once its macros are expanded
// (every token counted with one byte of space after it, the directives'
// lines as they are, comments not at all). Each macro's expansion is
// counted once and kept until a macro is defined or undefined again; a
// function-like macro's as what its body makes beside its parameters' uses
// times its arguments; a name made with "##" that may be a macro's as the
// largest macro. Conditionals are not evaluated: every branch counts, a
// macro defined in one counts at the largest of its definitions, and
// "#undef" counts only outside them. The count stops as soon as it passes
// `bound` (the result is then bound + 1); so does a text whose macros or
// arguments nest deeper than a few hundred levels, whose count would take
// more than some tens of millions of steps, or where a "(" follows an
// argument or a pasted name that ends an expansion (which macro it invokes
// is not followed), or that holds an "#include" directive (whose file a
// compiler's own includer would read unseen).
[[nodiscard]] std::size_t expanded_bytes_within(std::string_view text, std::size_t bound);

// What the macros of `text` add to it once expanded: expanded_bytes_within's
// count less the same count of the text as written (none when they make it
// shorter), with an "#include" directive counted as its line alone (a
// source before the preprocessor puts its includes in: their files, and
// macros defined there, are not seen); bound + 1 when the text would expand
// past `bound`, or its count is given up as there.
[[nodiscard]] std::size_t macro_growth_within(std::string_view text, std::size_t bound);

} // namespace zyk::renderer_common
