/*
 * Builds the plane by handing pointer and size straight to color_plane_vector.
 */
#include <zyk/recognizer/internal/algorithms/feature_results.hpp>

namespace zyk::features {

color_plane make_color_plane_copy(const std::uint8_t* bytes, std::size_t size)
{
    return color_plane_vector(bytes, size);
}

} // namespace zyk::features
