#pragma once

// The generated assets of the fixture effects in tests/effects: a TrueType
// font of square-pixel glyphs for the text texture fixture and a skinned
// mesh with an animation for the skinned fixture. The files there are the
// output of zyk_fixture_assets_generator; a test checks they match.

#include <cstdint>
#include <string>
#include <vector>

namespace zyk::fixture_assets {

// A TrueType font whose glyphs are drawn on a 5 x 7 grid of 100-unit squares
// (1000 units to the em, ascent 800, descent 200, advance 600). It maps the
// space and the letters "EHIKOST".
std::vector<std::uint8_t> block_font();

// A strip standing in the middle of the frame (clip space), in ".ksm2" form:
// its bottom row follows bone 0, its top row bone 1, the middle row half
// each.
// The animation "sway" has four frames 250 ms apart in which the tip moves
// right by 0, 0.1, 0.2 and 0.3 units. The file has no skeleton section, so
// the animation plays as it stands (a skeleton would hand the bones to the
// physics simulation).
std::vector<std::uint8_t> skinned_strip();

// A square of 120 x 120 units about the origin of a face's space, facing
// the camera (+z), in ".ksm2" form: texture coordinates 0 ... 1 from its
// lower left corner, no bones. The face_attached fixture's badge and the
// sticker or badge of the scripted, script_touch and legacy_commands
// fixtures.
std::vector<std::uint8_t> face_badge();

// (file path under tests/effects, bytes) of every generated asset.
struct generated_file {
    std::string path;
    std::vector<std::uint8_t> bytes;
};
std::vector<generated_file> all_files();

} // namespace zyk::fixture_assets
