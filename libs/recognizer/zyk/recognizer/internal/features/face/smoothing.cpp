/*
 * Runs one smoothing pass for two features that differ in their square, their mask event and their
 * result event. Each feature hands these to smoothing_feature_core as plain function pointers,
 * together with the segmentation it owns. For a frame, the core checks the landmarks, lets the
 * smoothing algorithm cut the square, segment it and read the mask, then wraps the returned RGBA
 * picture as the feature's result. A missing mask or too few landmarks ends the work without a
 * result.
 */
#include <zyk/recognizer/internal/features/face/smoothing.hpp>

#include <zyk/recognizer/internal/algorithms/image_preparation.hpp>
#include <zyk/recognizer/internal/algorithms/landmark_geometry.hpp>
#include <zyk/recognizer/internal/algorithms/network_helpers.hpp>
#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>
#include <zyk/recognizer/internal/features/placeholders.hpp>

#include <zyk/utils/error.hpp>

#include <opencv2/core.hpp>

#include <cstring>
#include <utility>
#include <vector>

namespace zyk::features {

using interfaces::feature_id;

constinit const feature_rule skin_smooth_half_stuff::rule = feature_rule::of<skin_smooth_half_stuff>({
    .name = "SKIN_SMOOTH_HALF_STUFF",
    .deps = {&ftk_meta::rule},
    .public_id = feature_id::skin_smoothing,
    .skipped_in_early_video_passes = true,
});

constinit const feature_rule neck_smooth_half_stuff::rule = feature_rule::of<neck_smooth_half_stuff>({
    .name = "NECK_SMOOTH_HALF_STUFF",
    .deps = {&ftk_meta::rule},
    .public_id = feature_id::neck_smoothing,
    .skipped_in_early_video_passes = true,
});

namespace {

// The face box grows by a tenth of its width on either side and below, and
// by a third of its height above.
constexpr nn::helpers::box_margins face_square_margins{10.0f, 10.0f, 3.3333333f, 10.0f};
// The neck's square: the face square scaled to 70 % in its middle.
constexpr float neck_scale = 0.7f;
// Half of what the scale leaves free in the 1024-pixel square: (1 - 0.7) * 1024 / 2. It keeps the
// middle in place, as 512 * 0.7 + 153.6 = 512, and must change together with neck_scale or the
// crop size.
constexpr float neck_offset = 153.6f;

// From the picture's pixels (as they are stored) to the face square.
transformation face_square(const ftk_recognition_result& faces, const full_image_t& image)
{
    ZYK_ASSERT(!faces.faces.empty());
    const std::vector<float>& values = faces.faces.front().landmarks;
    nn::helpers::landmarks points;
    points.reserve(values.size() / 2);
    // The values are x, y pairs; an odd last value is left out.
    for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
        points.push_back({values[i], values[i + 1]});
    }
    // The landmarks are carried from the faces' frame into the picture as it
    // is shown, from which the square is cut.
    const transformation shown = nn::helpers::mirrored_image_basis(image);
    nn::helpers::scale_points(points, result_to(faces, image, coordinate_frame::landmark), 1.0f);
    const transformation to_square = nn::helpers::face_alignment_transform(
        points, static_cast<std::uint32_t>(algorithms::smoothing::crop_size), face_square_margins);
    // The leftmost transformation applies first: out of the stored picture's pixels, into the
    // picture as shown, then into the square. Reordering the factors would place the square
    // elsewhere.
    return image.basis_transform.inverse() * shown * to_square;
}

template<typename Mask>
cv::Mat read_mask(frame_data& square)
{
    // An empty Mat is the sign for "no mask", which process later reports.
    const auto* mask = square.find_event<Mask>();
    if (mask == nullptr) {
        return {};
    }
    ZYK_ASSERT(mask->width > 0 && mask->height > 0
        && mask->mask.size() == static_cast<std::size_t>(mask->width) * static_cast<std::size_t>(mask->height));
    // A view on the event's bytes, valid only while the event lives; the region returned has
    // memory of its own.
    const cv::Mat bytes(mask->height, mask->width, CV_8UC1, const_cast<std::uint8_t*>(mask->mask.data()));
    cv::Mat region = cv::Mat::zeros(algorithms::smoothing::crop_size, algorithms::smoothing::crop_size, CV_8UC1);
    nn::helpers::warp_to(bytes, region, mask->basis_transform, square.get_event<full_image_t>().basis_transform);
    return region;
}

// One signature for both result types, so the core can store a pointer to it without knowing the
// event.
template<typename Result>
void add_result(frame_data& frame, const transformation& basis, bpc8_image_t bitmap)
{
    frame.add_event(allocate_unique<Result>(basis, std::move(bitmap)));
}

} // namespace

transformation skin_crop_transform(const ftk_recognition_result& faces, const full_image_t& image)
{
    return face_square(faces, image);
}

transformation neck_crop_transform(const ftk_recognition_result& faces, const full_image_t& image)
{
    // The scaling comes last and so works in square pixels: the face square's edges 0 and 1024
    // move to 153.6 and 870.4, which leaves room round the face for the neck.
    return face_square(faces, image) * transformation(neck_scale, neck_scale, neck_offset, neck_offset, 0, false, false);
}

smoothing_feature_core::smoothing_feature_core(std::shared_ptr<i_feature_base> segmentation, crop_function crop,
    mask_reader read_mask, result_adder add_result)
    : m_segmentation(std::move(segmentation))
    , m_read_mask(read_mask)
    , m_add_result(add_result)
{
    ZYK_ASSERT(m_segmentation != nullptr);
    m_smoothing.crop_transform = crop;
    // The lambda holds a bare pointer; m_segmentation owns the object and is declared before
    // m_smoothing, so it is destroyed after it. The segmentation runs on the square's own
    // frame_data, not on the camera frame.
    m_smoothing.segmentation = [segmentation = m_segmentation.get()](frame_data& square) {
        segmentation->process_impl(square);
    };
}

void smoothing_feature_core::process(frame_data& frame, severity_logger& logger)
{
    // The square is placed by the outer eye corners, points 36 and 45.
    const auto* faces = frame.find_event<ftk_recognition_result>();
    // Checked before the smoothing, which would place its square by points the face lacks: 46
    // points mean 92 values. Frames without a present face pass this test and are left to
    // m_smoothing.process.
    if (faces != nullptr && !faces->faces.empty() && faces->faces.front().has_face()
        && faces->faces.front().landmarks.size() < 2 * nn::helpers::roll_landmark_count) {
        // The flag lasts as long as the feature, so the log gets one line, not one per frame.
        if (!m_told_few_points) {
            m_told_few_points = true;
            ZYK_LOG(logger, severity_level::warning)
                << "The face has " << faces->faces.front().landmarks.size() / 2 << " landmarks; its square needs "
                << nn::helpers::roll_landmark_count << ": nothing is smoothed";
        }
        return;
    }
    cv::Mat output;
    if (!m_smoothing.process(frame, m_read_mask, output)) {
        return;
    }
    // Success with an empty output stands for a missing mask, unlike the false above, which ends
    // the frame silently.
    if (output.empty()) {
        if (!m_told_no_mask) {
            m_told_no_mask = true;
            ZYK_LOG(logger, severity_level::warning)
                << "No skin mask is available (its segmentation adds none): nothing is smoothed";
        }
        return;
    }
    const auto& image = frame.get_event<full_image_t>();
    // The bytes are copied as one run from datastart to dataend, so there must be no gaps between
    // rows and four bytes per pixel: 1280 x 720 gives 3686400.
    ZYK_ASSERT(output.type() == CV_8UC4 && output.isContinuous());
    std::vector<std::uint8_t> bytes(output.datastart, output.dataend);
    m_add_result(frame, image.basis_transform,
        bpc8_image_t(image.get_format(), color_plane_vector(std::move(bytes)), interfaces::pixel_format::rgba));
}

skin_smooth_half_stuff::skin_smooth_half_stuff(options_storage& /*options*/)
    : skin_smooth_half_stuff(std::make_shared<placeholder>(placeholders::face_skin_segm))
{
}

// The mask type given to read_mask must be the event this segmentation adds; with another one the
// mask would count as missing.
skin_smooth_half_stuff::skin_smooth_half_stuff(std::shared_ptr<i_feature_base> segmentation)
    : base(rule)
    , m_core(std::move(segmentation), &skin_crop_transform, &read_mask<face_skin_mask_event>,
          &add_result<skin_smooth_half_stuff_result>)
{
}

neck_smooth_half_stuff::neck_smooth_half_stuff(options_storage& /*options*/)
    : neck_smooth_half_stuff(std::make_shared<placeholder>(placeholders::neck_segm))
{
}

neck_smooth_half_stuff::neck_smooth_half_stuff(std::shared_ptr<i_feature_base> segmentation)
    : base(rule)
    , m_core(std::move(segmentation), &neck_crop_transform, &read_mask<neck_mask_event>,
          &add_result<neck_smooth_half_stuff_result>)
{
}

} // namespace zyk::features
