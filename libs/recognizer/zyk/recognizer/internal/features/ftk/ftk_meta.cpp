/*
 * Builds the concrete stages for face tracking and converts between face boxes and rectangles.
 * Stages are made by callables, so each is created only when the chain first needs it. The
 * faceless result carries the same engine frame transform and rectangle as a tracked one, so its
 * readers need no special case.
 */
#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>

#include <zyk/recognizer/internal/algorithms/landmark_geometry.hpp>
#include <zyk/recognizer/internal/features/ftk/arkit_regressor.hpp>
#include <zyk/recognizer/internal/features/ftk/face_detector.hpp>
#include <zyk/recognizer/internal/features/ftk/landmark_detector.hpp>
#include <zyk/recognizer/internal/features/ftk/preprocessing.hpp>
#include <zyk/recognizer/internal/features/ftk/prior.hpp>

#include <zyk/utils/logging.hpp>

namespace zyk::features {

unique_event_ptr<ftk_recognition_result> faceless_result(const zyk::frame_data& frame)
{
    auto result = allocate_unique<ftk_recognition_result>();
    result->basis_transform = engine_frame_transform(frame);
    result->frame_rect = rect{0, 0, engine_frame_width, engine_frame_height};
    return result;
}

void log_stage_off(const char* what, const std::exception& why)
{
    static severity_logger logger = make_severity_logger("ftk_meta");
    ZYK_LOG_WARNING(logger) << what << " is off: " << why.what();
}

rect face_box_rect(const face_box& box)
{
    // Corners 0 and 2 are opposite, and each value is truncated on its own: x0 = 10.7 and x2 =
    // 50.2 give x = 10 and width 39, so the right edge lands on 49. A box turned so that x2 < x0
    // gives a negative width.
    return rect{static_cast<std::int32_t>(box.x0), static_cast<std::int32_t>(box.y0),
        static_cast<std::int32_t>(box.x2 - box.x0), static_cast<std::int32_t>(box.y2 - box.y0)};
}

face_box make_present_box(const rect& r)
{
    return to_face_box(nn::helpers::make_face_box(r));
}

ftk_stage_factory default_ftk_stages()
{
    return {
        .detector = [](options_storage& o) { return std::make_unique<face_detector_nn>(o); },
        .prior = [](options_storage& o) { return std::make_unique<ftk_prior_nn>(o); },
        .landmarks = [](options_storage& o) { return std::make_unique<landmark_detector_nn>(o); },
        .preprocessing = [] { return std::make_unique<ftk_preprocessing_y>(); },
        .engine = [](options_storage& o) { return ftk_stage::create(o); },
        .arkit = [] { return std::make_unique<arkit_regressor>(); },
    };
}

constinit const feature_rule ftk_meta::rule = feature_rule::of<ftk_meta>({
    .name = "ftk_meta",
    .public_id = interfaces::feature_id::face_tracking,
});

} // namespace zyk::features
