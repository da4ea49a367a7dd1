#pragma once

// The memory bound of an effect in one table: what its script and the assets
// its config.json declares may hold, what each kind of thing it loads counts
// against them (in bytes), and each render back end's limits by name (its
// largest picture side and uniform block, what its programs cost), with the
// one check of a picture's sides against a largest side. README.md
// ("The memory bound") says what a user sees of it; each load asks its thread's
// budget (load_budget.hpp) with these weights before it reads or decodes.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zyk::memory_bounds {

inline constexpr std::size_t megabyte = std::size_t{1} << 20;

// Bounds.
inline constexpr std::size_t script_bytes = 256 * megabyte;            // a script's heap and what its calls make held
inline constexpr std::size_t declared_assets_bytes = 1024 * megabyte;  // what config.json's assets hold, at a load's peak
inline constexpr std::size_t declared_files_bytes = 1024 * megabyte;   // the files read for them, together
inline constexpr std::size_t effect_json_bytes = 16 * megabyte;        // config.json, any JSON of an effect
inline constexpr std::size_t effect_json_depth = 1000;                 // its nesting
inline constexpr std::size_t shader_file_bytes = 16 * megabyte;        // a shader include file
inline constexpr std::size_t shader_includes_bytes = 16 * megabyte;    // all the includes of one shader together
inline constexpr std::size_t video_index_bytes = 128 * megabyte;       // a video's sample tables and index, as claimed

// Weights of what a script's calls make.
inline constexpr std::size_t script_object_bytes = 2048;  // an entity, component, layer, list, parameter, asset
inline constexpr std::size_t script_record_bytes = 128;   // a render-list task, a material parameter

// Weights of what loads hold, by kind.
inline constexpr std::size_t texture_bytes_per_pixel = 4;   // the texture on the GPU, beside the decoded pixels
inline constexpr std::size_t ktx_file_copies = 2;           // a KTX texture's or cube map's file, kept twice
inline constexpr std::size_t mesh_file_copies = 3;          // a mesh's data: parsed, described, on the GPU
inline constexpr std::size_t lut_picture_copies = 5;        // a LUT's RGBA picture and what is made of it
inline constexpr std::size_t video_bytes_per_pixel = 14;    // the decoder's pictures, the RGBA one, its texture
inline constexpr std::size_t sound_bytes_per_sample = 2;    // decoded 16-bit samples
inline constexpr std::size_t sound_sample_copies = 2;       // the decoded samples, and the audio library's copy
inline constexpr std::size_t still_picture_copies = 3;      // -p's picture: RGBA, its texture, the target drawn over it

// What a render back end spends on building and drawing one shader program.
struct program_weights {
    std::size_t base = 0;
    std::size_t per_code_byte = 0;           // of its code outside comments
    std::size_t per_source_byte = 0;         // of its text
    std::size_t per_declared_parameter = 0;  // of the effect's parameters its header declares
    // Of the code its macros add once expanded (shader_expansion.hpp's
    // macro_growth_within), beside its own: one long expression, which the
    // compiler holds as a tree as deep as it is long.
    std::size_t per_macro_byte = 0;
};

// What a render back end draws at most and spends, by name.
struct back_end_limits {
    const char* name = "";                    // as messages name the back end
    std::uint32_t largest_side = 0;           // of a texture, in pixels
    std::uint32_t largest_uniform_block = 0;  // in bytes: all of an effect's parameters are one block
    program_weights program;
};

// OpenGL: its largest side and uniform block as the context says
// (renderer_common's texture_limits.hpp and uniform_limits.hpp, asked when
// the back end is set); this side (Mesa's) while no context is known, no
// uniform block figure without one. Programs as Mesa's llvmpipe spends
// on them: it compiles the program at link, its fragment shader for the
// first draw included, and keeps every stage's IR and the uniform records
// of each member of the parameter block (docs/measurements.md).
inline constexpr back_end_limits opengl{"OpenGL", 16384, 0, {std::size_t{120} << 10, 430, 3, 3584, 1400}};

// WebGPU: devices are requested without limits of their own, at the
// compatibility feature level, whose default largest two-dimensional
// texture and uniform buffer binding these are. Programs as Dawn's OpenGL
// back end spends on them: the SPIR-V of both stages, kept in the
// description, and the pipeline of the first pass and geometry it is drawn
// with (docs/measurements.md).
inline constexpr back_end_limits webgpu{"WebGPU", 4096, 16384, {std::size_t{28} << 10, 20, 1, 400, 256}};

// The one side check: whether a picture of that size fits `largest`
// pixels a side (0: no limit).
[[nodiscard]] constexpr bool sides_fit(std::uint32_t width, std::uint32_t height, std::uint32_t largest) noexcept
{
    return largest == 0 || (width <= largest && height <= largest);
}

// Why a picture does not fit, as "<subject> <w>x<h> pixels, larger than
// <by>: at most <largest> pixels a side" (subject "the picture is", by "the
// render back end draws", say); empty when it fits. The caller raises it
// with its own prefix (the file's name).
[[nodiscard]] std::string sides_refusal(std::uint32_t width, std::uint32_t height, std::uint32_t largest,
    const std::string& subject = "the picture is", const std::string& by = "the render back end draws");

} // namespace zyk::memory_bounds
