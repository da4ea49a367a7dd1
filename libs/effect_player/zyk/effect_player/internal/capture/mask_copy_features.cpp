#include <zyk/effect_player/internal/capture/mask_copy_features.hpp>

#include <zyk/types/identified_class.hpp>
#include <zyk/types/results/face.hpp>
#include <zyk/types/results/kinds.hpp>

// The recognizer's feature classes, by name only: their identifiers are all
// the player needs of them.
namespace zyk::nn {
class tflite_runner;
struct dummy_runner;
} // namespace zyk::nn

namespace zyk::features {
template<typename Runner>
class eye_segmentation;
template<typename Runner>
class hair_segmentation;
template<typename Runner>
class background;
template<typename Runner>
class skin_segm;
template<typename Runner>
class lips_segm;
template<typename MaskEvent>
class mask2cpu;
} // namespace zyk::features

namespace zyk {

namespace {

template<typename Feature>
std::uint64_t id_of()
{
    return identified_class<std::uint64_t, Feature>::id;
}

} // namespace

std::unordered_map<std::uint64_t, std::uint64_t> make_mask_copy_features()
{
    using namespace zyk::features;
    return {
        {id_of<eye_segmentation<nn::dummy_runner>>(), id_of<mask2cpu<eyes_mask_gpu>>()},
        {id_of<hair_segmentation<nn::tflite_runner>>(), id_of<mask2cpu<hair_mask_gpu_event>>()},
        {id_of<background<nn::tflite_runner>>(), id_of<mask2cpu<background_mask_gpu_event>>()},
        {id_of<skin_segm<nn::dummy_runner>>(), id_of<mask2cpu<skin_mask_gpu_event>>()},
        {id_of<lips_segm<nn::tflite_runner>>(), id_of<mask2cpu<lips_mask_gpu_event>>()},
    };
}

void add_mask_copy_features(
    const std::unordered_map<std::uint64_t, std::uint64_t>& table, std::set<std::uint64_t>& request)
{
    for (const auto& [segmentation, mask_copy] : table) {
        if (request.count(segmentation) != 0) {
            request.insert(mask_copy);
        }
    }
}

void remove_mask_copy_features(
    const std::unordered_map<std::uint64_t, std::uint64_t>& table, std::set<std::uint64_t>& request)
{
    for (const auto& entry : table) {
        request.erase(entry.second);
    }
}

} // namespace zyk
