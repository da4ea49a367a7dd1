/*
 * Converts coordinates between the frames in which face results are given. Upright space is the
 * hub: from_upright() holds the map to each frame, and a map between two others goes back to
 * upright space and out again. A result stores its own map and rectangle when it is placed, and
 * the later conversions start from that stored map.
 */
#include <zyk/recognizer/internal/features/ftk/face_frames.hpp>

#include <zyk/recognizer/internal/algorithms/image_preparation.hpp>
#include <zyk/recognizer/internal/features/ftk/preprocessing.hpp>

#include <zyk/utils/error.hpp>

namespace zyk::features {

transformation from_upright(const full_image_t& image, coordinate_frame to)
{
    switch (to) {
    case coordinate_frame::picture_pixels: return image.basis_transform;
    case coordinate_frame::upright: return transformation();
    case coordinate_frame::engine: {
        // The luminance plane's landscape fit, turned into the portrait frame.
        const transformation plane
            = ftk_basis(image.get_format(), image.frame_rect, rect{0, 0, engine_frame_height, engine_frame_width})
                  .transform;
        // Products apply the left factor first. The quarter turn leaves the picture at x from
        // -engine_frame_width to 0, and the shift after it brings the picture back to start at 0.
        const transformation shift(
            transformation::matrix_t{1, 0, static_cast<float>(engine_frame_width), 0, 1, 0, 0, 0, 1});
        return plane * transformation(90U) * shift;
    }
    case coordinate_frame::landmark: return nn::helpers::mirrored_image_basis(image);
    case coordinate_frame::host: {
        const rect& r = image.frame_rect;
        // Moves the frame's corner to the origin without scaling: with the corner at (10, 20), the
        // point (15, 25) becomes (5, 5).
        return transformation(r, rect{0, 0, r.width, r.height});
    }
    }
    // Reached when the value is none of the enumerators, for instance after a cast from an
    // integer.
    ZYK_THROW(std::invalid_argument, "Unknown face frame " << static_cast<int>(to));
}

transformation frame_map(const full_image_t& image, coordinate_frame from, coordinate_frame to)
{
    // Gives an exact identity, without the rounding of an inverse multiplied by its own map.
    if (from == to) {
        return transformation();
    }
    return from_upright(image, from).inverse() * from_upright(image, to);
}

rect frame_rect_of(const full_image_t& image, coordinate_frame frame)
{
    const image_format format = image.get_format();
    switch (frame) {
    case coordinate_frame::picture_pixels:
    case coordinate_frame::landmark:
        return rect{0, 0, static_cast<std::int32_t>(format.width), static_cast<std::int32_t>(format.height)};
    case coordinate_frame::upright: return image.frame_rect;
    // Width and height stand in their portrait order here, while from_upright() swaps them for the
    // landscape fit that it then turns.
    case coordinate_frame::engine: return rect{0, 0, engine_frame_width, engine_frame_height};
    case coordinate_frame::host: return rect{0, 0, image.frame_rect.width, image.frame_rect.height};
    }
    ZYK_THROW(std::invalid_argument, "Unknown face frame " << static_cast<int>(frame));
}

transformation engine_frame_transform(const frame_data& frame)
{
    return from_upright(frame.get_event<full_image_t>(), coordinate_frame::engine);
}

void place_result(ftk_recognition_result& result, const full_image_t& image, coordinate_frame frame)
{
    // Map and rectangle must come from the same frame, or the result's rectangle would not
    // describe its coordinates.
    result.basis_transform = from_upright(image, frame);
    result.frame_rect = frame_rect_of(image, frame);
}

const transformation& upright_to_result(const ftk_recognition_result& result) noexcept
{
    // Refers into the result, so it must not outlive it.
    return result.basis_transform;
}

transformation result_to_upright(const ftk_recognition_result& result)
{
    return result.basis_transform.inverse();
}

transformation result_to(const ftk_recognition_result& result, const full_image_t& image, coordinate_frame to)
{
    // `image` has to be the picture the result was placed with, as the two maps meet in that
    // picture's upright space.
    return result_to_upright(result) * from_upright(image, to);
}

} // namespace zyk::features
