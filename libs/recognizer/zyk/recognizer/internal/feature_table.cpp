/*
 * Keeps the rules of the built-in features in one constant-initialized array and hands out a view
 * of it. Class rules and placeholders stand side by side as plain feature_rule objects, so readers
 * treat them alike. The array takes its length from the list, and a new line needs no count
 * changed here. Order matters beyond dependencies: the registry entries, the face tracking
 * triggers and the mask read-back pairs come out in the order of these lines. The number of marked
 * rules matters too, since the registry asserts exactly five triggers and exactly five read-backs.
 */
#include <zyk/recognizer/internal/feature_table.hpp>

#include <zyk/recognizer/internal/features/body/body_box.hpp>
#include <zyk/recognizer/internal/features/body/pose.hpp>
#include <zyk/recognizer/internal/features/eyes/eyes.hpp>
#include <zyk/recognizer/internal/features/face/action_units.hpp>
#include <zyk/recognizer/internal/features/face/glasses.hpp>
#include <zyk/recognizer/internal/features/face/lips_shine.hpp>
#include <zyk/recognizer/internal/features/face/pulse.hpp>
#include <zyk/recognizer/internal/features/face/smoothing.hpp>
#include <zyk/recognizer/internal/features/face/triggers.hpp>
#include <zyk/recognizer/internal/features/frame/brightness.hpp>
#include <zyk/recognizer/internal/features/ftk/face_detector.hpp>
#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>
#include <zyk/recognizer/internal/features/ftk/landmark_detector.hpp>
#include <zyk/recognizer/internal/features/ftk/preprocessing.hpp>
#include <zyk/recognizer/internal/features/ftk/prior.hpp>
#include <zyk/recognizer/internal/features/hair/colors.hpp>
#include <zyk/recognizer/internal/features/hair/hair_strand.hpp>
#include <zyk/recognizer/internal/features/placeholders.hpp>
#include <zyk/recognizer/internal/features/segmentation/background_hair.hpp>
#include <zyk/recognizer/internal/features/segmentation/lips.hpp>
#include <zyk/recognizer/internal/features/segmentation/mask2cpu.hpp>

#include <array>

namespace zyk::features {

namespace {

// Registry positions count from 1.
constinit const std::array table = {
    &ftk_preprocessing_y::rule, //  1
    &ftk_preprocessing_uv::rule, //  2
    &face_detector_nn::rule, //  3
    &ftk_prior_nn::rule, //  4
    &landmark_detector_nn::rule, //  5
    &background::rule, //  6
    &hair_segmentation::rule, //  7
    &placeholders::skin_segm, //  8
    &placeholders::face_skin_segm, //  9
    &placeholders::body_segmentation, // 10
    &ftk_meta::rule, // 11
    &actionunits::rule, // 12
    &open_mouth::rule, // 13
    &smile::rule, // 14
    &raised_brows::rule, // 15
    &shifted_brows::rule, // 16
    &eyes_closed::rule, // 17
    &hair_strand::rule, // 18
    &frame_brightness::rule, // 19
    &eyes::rule, // 20
    &light_direction::rule, // 21
    &ruler::rule, // 22
    &sight_direction::rule, // 23
    &pulse::rule, // 24
    &hair_skin_colors::rule, // 25
    &dirty_cam::rule, // 26
    &placeholders::acne_detector, // 27
    &skin_smooth_half_stuff::rule, // 28, a free position given to skin smoothing
    &neck_smooth_half_stuff::rule, // 29, a free position given to neck smoothing
    &placeholders::acne_inpaint, // 30
    &placeholders::acne_with_detector, // 31
    &placeholders::occlusion, // 32
    &placeholders::eye_segmentation, // 33
    &lips_segm::rule, // 34
    &placeholders::face_segm, // 35
    &placeholders::brows_segm, // 36
    &placeholders::retina_segmentation, // 37
    &glasses::rule, // 38
    &placeholders::eyebags, // 39
    &placeholders::eyebags_inpaint, // 40
    &placeholders::face_acne, // 41
    &placeholders::face_acne_inpaint, // 42
    &placeholders::creepy_smile, // 43
    &body_box::rule, // 44
    &pose_estimation::rule, // 45
    &placeholders::hand_detector, // 46
    &placeholders::hand_skelet, // 47
    &placeholders::nails, // 48
    &placeholders::gender_age, // 49
    &mask2cpu<eyes_mask_gpu>::rule, // 50
    &mask2cpu<hair_mask_gpu_event>::rule, // 51
    &mask2cpu<background_mask_gpu_event>::rule, // 52
    &mask2cpu<skin_mask_gpu_event>::rule, // 53
    &mask2cpu<lips_mask_gpu_event>::rule, // 54
    &lips_shine::rule, // 55
};

} // namespace

// The view points at the static array, so it can be kept for the life of the program, and its
// const pointers let no caller swap or alter a rule. Indexes count from 0 while the positions
// noted in the table count from 1: position 44, body_box, is index 43.
std::span<const feature_rule* const> feature_table() noexcept
{
    // Converts the array to a span without copying it. The pointers are in place before dynamic
    // initialization starts, so a static initializer elsewhere can already walk the table.
    return table;
}

} // namespace zyk::features
