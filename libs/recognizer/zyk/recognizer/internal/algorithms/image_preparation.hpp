#pragma once

// Turns a frame's picture into the fixed-size input of a network and keeps
// the transformation between the two, so that results can be mapped back.
// Buffers belong to the caller and are reused from frame to frame: the
// matrices returned here lie over them.

#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/rect.hpp>
#include <zyk/types/transformation.hpp>
#include <zyk/types/warp.hpp>

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <utility>

namespace zyk::nn::helpers {

// From the picture's own (upright, centred) space to input pixels, and the
// part of the input that holds picture content.
struct input_transform {
    transformation transform;
    rect target_rect;
};

[[nodiscard]] input_transform frame_transform(
    const full_image_t& image, std::int32_t width, std::int32_t height, std::int32_t rotation);
// The same for the part `region` of the picture's own space (valid), which
// may reach past the picture, at the exact scale that fits it inside the
// input: what it holds outside the picture is left to the input.
[[nodiscard]] input_transform region_transform(
    const full_image_t& image, rect region, std::int32_t width, std::int32_t height, std::int32_t rotation);
[[nodiscard]] input_transform frame_transform(
    const frame_data& frame, std::int32_t width, std::int32_t height, std::int32_t rotation);

// An RGB input of width x height. For a packed picture the buffer holds
// width x height x (bytes per pixel) bytes and its start ends up holding the
// RGB pixels; for a two-plane picture it holds 6 x width x height bytes and
// the result lies at offset 3 x width x height. Where the picture does not
// reach, the input keeps what the buffer holds, or with `border` replicate
// repeats the picture's nearest edge pixel.
[[nodiscard]] cv::Mat crop_to_input(const full_image_t& image, std::uint8_t* buffer, std::int32_t width,
    std::int32_t height, const input_transform& t, warp_border border = warp_border::keep);
// The same with every input pixel that the picture does not reach set to
// the mean colour of those it reaches, so that the face networks see a flat
// surround where the picture's edge cuts a face. A black band there, or the
// edge pixels drawn out into streaks, is read as part of the face: the
// landmark network put the eyes of a face whose brows the top edge cut well
// above the frame. An input the picture does not reach at all repeats its
// nearest edge pixel.
[[nodiscard]] cv::Mat crop_to_input_mean_outside(const full_image_t& image, std::uint8_t* buffer,
    std::int32_t width, std::int32_t height, const input_transform& t);
// Fills crop_to_input's buffer so that the input is black wherever the
// picture does not reach (the crop leaves those pixels as the buffer holds
// them): zero bytes for a packed picture, black luma and chroma for a
// two-plane one.
void blacken_input(const full_image_t& image, std::uint8_t* buffer, std::int32_t width, std::int32_t height);
[[nodiscard]] cv::Mat crop_to_input(const frame_data& frame, std::uint8_t* buffer, std::int32_t width,
    std::int32_t height, const input_transform& t);

// Luma (1 channel) over the buffer's first width x height bytes and chroma
// (2 channels, Cb Cr) over the next 2 x width x height bytes. A packed
// picture also uses the buffer from 3 x width x height on for its RGB crop.
[[nodiscard]] std::pair<cv::Mat, cv::Mat> crop_to_yuv_input(const full_image_t& image, std::uint8_t* buffer,
    std::int32_t width, std::int32_t height, const input_transform& t, warp_border border = warp_border::keep);
[[nodiscard]] std::pair<cv::Mat, cv::Mat> crop_to_yuv_input(const frame_data& frame, std::uint8_t* buffer,
    std::int32_t width, std::int32_t height, const input_transform& t);

// Luma and chroma planes of width x height to RGB, laid over `out` when it
// is not null.
[[nodiscard]] cv::Mat yuv_planes_to_rgb(
    const cv::Mat& luma, const cv::Mat& chroma, std::int32_t width, std::int32_t height, std::uint8_t* out);

// The whole picture as RGB; the picture's own bytes stay untouched. Empty
// for an image without pixels.
[[nodiscard]] cv::Mat image_to_mat(const full_image_t& image);

// Turns `m` (in `format`) into 3-channel RGB. Without `in_place` the
// caller's pixels are left alone; with it, the RGB pixels are also written
// to the start of the memory `m` had.
void convert_to_rgb(cv::Mat& m, interfaces::pixel_format format, bool in_place);

// A matrix over a packed picture's pixels, without copying.
[[nodiscard]] cv::Mat wrap_image_mat(const full_image_t& image);
// Matrices over a two-plane picture's planes, without copying: luma of the
// picture's size, chroma (Cb, Cr) of half its width and height.
[[nodiscard]] cv::Mat wrap_luma_plane(const yuv_image_t& yuv);
[[nodiscard]] cv::Mat wrap_chroma_plane(const yuv_image_t& yuv);

// Crops the picture into a width x height RGB input in `bytes` and writes it
// as floats (value x alpha + beta, R G B order) into `floats`.
input_transform prepare_float_input(const full_image_t& image, float* floats, std::uint8_t* bytes, std::int32_t width,
    std::int32_t height, std::int32_t channels, double alpha, double beta);

// The mirror of the picture's frame onto itself (a horizontal flip when the
// picture asks to be shown mirrored) followed by the picture's basis: its own
// space onto its pixels as they are shown.
[[nodiscard]] transformation mirrored_image_basis(const full_image_t& image);

// A turn by `degrees` (counter-clockwise on screen) about (cx, cy).
[[nodiscard]] transformation rotation_transform(float degrees, float cx, float cy);

// Copies `m` to `destination` unless it already lies there.
void copy_mat_to_buffer(const cv::Mat& m, void* destination);

} // namespace zyk::nn::helpers
