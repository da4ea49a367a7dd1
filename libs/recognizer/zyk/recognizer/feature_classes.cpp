/*
 * Gives users of the recognizer the class identifiers they put into a requested feature set,
 * without exposing the internal rules. Each function reads the internal rules or lookups when
 * called and keeps no state here.
 */
#include <zyk/recognizer/feature_classes.hpp>

#include <zyk/recognizer/internal/feature_registry.hpp>
#include <zyk/recognizer/internal/feature_table.hpp>
#include <zyk/recognizer/internal/features/ftk/ftk_meta.hpp>
#include <zyk/recognizer/internal/features/placeholders.hpp>

namespace zyk::feature_classes {

using namespace zyk::features;

std::uint64_t of(interfaces::feature_id id) noexcept
{
    return feature_id_to_class_id(id);
}

std::array<std::uint64_t, 6> face_tracking() noexcept
{
    // The tracker's own identifier goes first, then the triggers in the order the helper returns
    // them.
    const auto triggers = face_tracking_triggers();
    return {ftk_meta::rule.id, triggers[0], triggers[1], triggers[2], triggers[3], triggers[4]};
}

std::array<std::pair<std::uint64_t, std::uint64_t>, 5> mask_copy_pairs() noexcept
{
    return mask_read_back_pairs();
}

std::uint64_t skin_segmentation() noexcept
{
    return placeholders::skin_segm.id;
}

std::uint64_t acne_inpaint() noexcept
{
    return placeholders::acne_inpaint.id;
}

std::uint64_t acne_detect_and_inpaint() noexcept
{
    return placeholders::acne_with_detector.id;
}

std::set<std::uint64_t> video_processing_excluded()
{
    std::set<std::uint64_t> ids;
    // Membership follows the flag in each rule, so changing the table is enough.
    for (const feature_rule* rule : feature_table()) {
        if (rule->skipped_in_early_video_passes) {
            ids.insert(rule->id);
        }
    }
    return ids;
}

} // namespace zyk::feature_classes
