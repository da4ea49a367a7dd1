#include <zyk/recognizer/internal/feature_registry.hpp>
#include <zyk/recognizer/feature_classes.hpp>

#include <zyk/recognizer/internal/features/body/body_features.hpp>
#include <zyk/recognizer/internal/features/face/face_features.hpp>
#include <zyk/recognizer/internal/features/face/factory_features.hpp>
#include <zyk/recognizer/internal/features/ftk/ftk_features.hpp>
#include <zyk/recognizer/internal/features/hair/hair_features.hpp>
#include <zyk/recognizer/internal/features/mask2cpu.hpp>
#include <zyk/types/results/kinds.hpp>

#include <initializer_list>

namespace zyk::features {
namespace {

using nn::dummy_runner;
using nn::tflite_runner;

// How a factory constructs its feature.
enum class made_with { nothing, options, gl_context };

template<typename X, made_with Args>
std::shared_ptr<interfaces::feature> make(options_storage& options)
{
    if constexpr (Args == made_with::options) {
        return std::make_shared<X>(options);
    } else if constexpr (Args == made_with::gl_context) {
        return std::make_shared<X>(options.gl_context);
    } else {
        return std::make_shared<X>();
    }
}

// Run modes: the scheduler slot of a feature's task.
constexpr std::int32_t primary = 0;
constexpr std::int32_t secondary = 2;

template<typename X, made_with Args = made_with::nothing>
feature_registry_entry entry(std::int32_t run_mode, std::initializer_list<std::uint64_t> deps = {})
{
    feature_registry_entry e;
    e.id = class_id_of<X>();
    e.factory = &make<X, Args>;
    std::size_t i = 0;
    for (const auto d : deps) {
        e.deps.at(i++) = d;
    }
    e.run_mode = run_mode;
    return e;
}

using acne_with_detector = feature_dep_injector<acne_inpaint, acne_detector>;

} // namespace

std::vector<feature_registry_entry> build_registry()
{
    constexpr auto opts = made_with::options;
    constexpr auto gl = made_with::gl_context;
    const auto y = class_id_of<ftk_preprocessing_y>();
    const auto uv = class_id_of<ftk_preprocessing_uv>();
    const auto ftk = class_id_of<ftk_meta>();
    const auto au = class_id_of<actionunits>();
    const auto skin = class_id_of<skin_segm<dummy_runner>>();

    return {
        entry<ftk_preprocessing_y>(primary),
        entry<ftk_preprocessing_uv>(primary),
        entry<face_detector_nn<tflite_runner>, opts>(secondary),
        entry<ftk_prior_nn<tflite_runner>, opts>(secondary, {class_id_of<face_detector_nn<tflite_runner>>()}),
        entry<landmark_detector_nn<tflite_runner>, opts>(secondary, {class_id_of<ftk_prior_nn<tflite_runner>>()}),
        entry<background<tflite_runner>>(secondary),
        entry<hair_segmentation<tflite_runner>>(secondary),
        entry<skin_segm<dummy_runner>>(secondary),
        entry<face_skin_segm<dummy_runner>>(secondary),
        entry<body_segmentation<dummy_runner>>(secondary),
        entry<ftk_meta, opts>(primary),
        entry<actionunits>(primary, {ftk}),
        entry<open_mouth>(primary, {au}),
        entry<smile>(primary, {au}),
        entry<raised_brows>(primary, {au}),
        entry<shifted_brows>(primary, {au}),
        entry<eyes_closed>(primary, {au}),
        entry<hair_strand>(primary, {class_id_of<hair_segmentation<tflite_runner>>()}),
        entry<frame_brightness>(primary, {y}),
        entry<eyes>(primary, {ftk}),
        entry<light_direction>(primary, {ftk, y}),
        entry<ruler>(primary, {class_id_of<eyes>()}),
        entry<sight_direction>(primary, {class_id_of<eyes>(), y}),
        entry<pulse>(primary, {ftk, y, uv}),
        entry<hair_skin_colors>(primary, {ftk, y, uv}),
        entry<dirty_cam>(primary, {ftk, y, uv}),
        entry<acne_detector>(secondary, {ftk}),
        entry<skin_smooth_half_stuff, opts>(primary, {ftk}),
        entry<neck_smooth_half_stuff, opts>(primary, {ftk}),
        entry<acne_inpaint>(secondary, {ftk, skin}),
        entry<acne_with_detector>(secondary, {ftk, skin, class_id_of<acne_detector>()}),
        entry<occlusion<dummy_runner>>(secondary, {ftk}),
        entry<eye_segmentation<dummy_runner>>(secondary, {ftk}),
        entry<lips_segm<tflite_runner>>(secondary, {ftk}),
        entry<face_segm<dummy_runner>>(secondary, {ftk}),
        entry<brows_segm<dummy_runner>>(secondary, {ftk}),
        entry<retina_segmentation<dummy_runner>>(secondary, {ftk}),
        entry<glasses, opts>(secondary, {ftk}),
        entry<eyebags<dummy_runner>>(secondary, {ftk}),
        entry<eyebags_inpaint, opts>(secondary, {class_id_of<eyebags<dummy_runner>>(), ftk}),
        entry<face_acne<dummy_runner>>(secondary, {ftk}),
        entry<face_acne_inpaint, opts>(secondary, {class_id_of<face_acne<dummy_runner>>(), ftk}),
        entry<creepy_smile<dummy_runner>, opts>(secondary, {skin, ftk}),
        entry<body_box<tflite_runner>>(secondary),
        entry<pose_estimation<tflite_runner>>(secondary, {class_id_of<body_box<tflite_runner>>()}),
        entry<hand_detector<dummy_runner>>(secondary),
        entry<hand_skelet<dummy_runner>>(secondary),
        entry<nails<dummy_runner>>(secondary),
        entry<gender_cml<empty_model_wrapper>>(secondary, {ftk, y, uv}),
        entry<mask2cpu<eyes_mask_gpu>, gl>(secondary, {class_id_of<eye_segmentation<dummy_runner>>()}),
        entry<mask2cpu<hair_mask_gpu_event>, gl>(secondary, {class_id_of<hair_segmentation<tflite_runner>>()}),
        entry<mask2cpu<background_mask_gpu_event>, gl>(secondary, {class_id_of<background<tflite_runner>>()}),
        entry<mask2cpu<skin_mask_gpu_event>, gl>(secondary, {skin}),
        entry<mask2cpu<lips_mask_gpu_event>, gl>(secondary, {class_id_of<lips_segm<tflite_runner>>()}),
        entry<lips_shine>(primary, {class_id_of<mask2cpu<lips_mask_gpu_event>>()}),
    };
}

std::array<std::uint64_t, 5> face_tracking_triggers() noexcept
{
    return {class_id_of<open_mouth>(), class_id_of<smile>(), class_id_of<raised_brows>(), class_id_of<shifted_brows>(),
        class_id_of<eyes_closed>()};
}

std::uint64_t feature_id_to_class_id(interfaces::feature_id id) noexcept
{
    using interfaces::feature_id;
    switch (id) {
    case feature_id::face_tracking: return class_id_of<ftk_meta>();
    case feature_id::action_units: return class_id_of<actionunits>();
    case feature_id::background: return class_id_of<background<tflite_runner>>();
    case feature_id::hair_segmentation: return class_id_of<hair_segmentation<tflite_runner>>();
    case feature_id::eye_segmentation: return class_id_of<eye_segmentation<dummy_runner>>();
    case feature_id::skin_segmentation: return class_id_of<skin_segm<dummy_runner>>();
    case feature_id::face_segmentation: return class_id_of<face_segm<dummy_runner>>();
    case feature_id::face_skin_segmentation: return class_id_of<face_skin_segm<dummy_runner>>();
    case feature_id::lips_segmentation: return class_id_of<lips_segm<tflite_runner>>();
    case feature_id::lips_shine: return class_id_of<lips_shine>();
    case feature_id::occlusion: return class_id_of<occlusion<dummy_runner>>();
    case feature_id::glasses: return class_id_of<glasses>();
    case feature_id::acne: return class_id_of<acne_with_detector>();
    case feature_id::hand_skeleton: return class_id_of<hand_skelet<dummy_runner>>();
    case feature_id::frame_brightness: return class_id_of<frame_brightness>();
    case feature_id::eyebags: return class_id_of<eyebags_inpaint>();
    case feature_id::face_acne: return class_id_of<face_acne_inpaint>();
    case feature_id::ruler: return class_id_of<ruler>();
    case feature_id::hair_strand: return class_id_of<hair_strand>();
    case feature_id::pose_estimation: return class_id_of<pose_estimation<tflite_runner>>();
    case feature_id::skin_smoothing: return class_id_of<skin_smooth_half_stuff>();
    case feature_id::neck_smoothing: return class_id_of<neck_smooth_half_stuff>();
    case feature_id::body_segmentation: return class_id_of<body_segmentation<dummy_runner>>();
    case feature_id::creepy_smile: return class_id_of<creepy_smile<dummy_runner>>();
    case feature_id::nails: return class_id_of<nails<dummy_runner>>();
    }
    return 0;
}

} // namespace zyk::features

namespace zyk::feature_classes {

using namespace zyk::features;
using nn::dummy_runner;
using nn::tflite_runner;

std::uint64_t of(interfaces::feature_id id) noexcept
{
    return feature_id_to_class_id(id);
}

std::array<std::uint64_t, 6> face_tracking() noexcept
{
    const auto triggers = face_tracking_triggers();
    return {class_id_of<ftk_meta>(), triggers[0], triggers[1], triggers[2], triggers[3], triggers[4]};
}

std::array<std::pair<std::uint64_t, std::uint64_t>, 5> mask_copy_pairs() noexcept
{
    return {{
        {class_id_of<eye_segmentation<dummy_runner>>(), class_id_of<mask2cpu<eyes_mask_gpu>>()},
        {class_id_of<hair_segmentation<tflite_runner>>(), class_id_of<mask2cpu<hair_mask_gpu_event>>()},
        {class_id_of<background<tflite_runner>>(), class_id_of<mask2cpu<background_mask_gpu_event>>()},
        {class_id_of<skin_segm<dummy_runner>>(), class_id_of<mask2cpu<skin_mask_gpu_event>>()},
        {class_id_of<lips_segm<tflite_runner>>(), class_id_of<mask2cpu<lips_mask_gpu_event>>()},
    }};
}

std::uint64_t skin_segmentation() noexcept
{
    return class_id_of<skin_segm<dummy_runner>>();
}

std::uint64_t acne_inpaint() noexcept
{
    return class_id_of<features::acne_inpaint>();
}

std::uint64_t acne_detect_and_inpaint() noexcept
{
    return class_id_of<acne_with_detector>();
}

std::set<std::uint64_t> video_processing_excluded()
{
    return {
        class_id_of<acne_detector>(),
        class_id_of<features::acne_inpaint>(),
        class_id_of<acne_with_detector>(),
        class_id_of<skin_segm<dummy_runner>>(),
        class_id_of<hair_segmentation<tflite_runner>>(),
        class_id_of<lips_segm<tflite_runner>>(),
        class_id_of<lips_shine>(),
        class_id_of<background<tflite_runner>>(),
        class_id_of<eye_segmentation<dummy_runner>>(),
        class_id_of<dirty_cam>(),
        class_id_of<eyebags<dummy_runner>>(),
        class_id_of<eyebags_inpaint>(),
        class_id_of<face_acne<dummy_runner>>(),
        class_id_of<face_acne_inpaint>(),
        class_id_of<hair_strand>(),
        class_id_of<skin_smooth_half_stuff>(),
        class_id_of<neck_smooth_half_stuff>(),
        class_id_of<body_segmentation<dummy_runner>>(),
        class_id_of<creepy_smile<dummy_runner>>(),
        class_id_of<nails<dummy_runner>>(),
    };
}

} // namespace zyk::feature_classes
