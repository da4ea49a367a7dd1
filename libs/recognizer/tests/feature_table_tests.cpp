// The feature table: every built-in feature's rule at its registry position,
// each dependency above the features that need it, every rule in agreement
// with the feature its factory makes, and every event a feature reads from
// another written by the features it depends on.

#include "body_models.hpp"
#include "ftk_pictures.hpp"

#include <zyk/recognizer/internal/feature_registry.hpp>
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

#include <zyk/testing/log_capture.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/not_owning_shared.hpp>
#include <zyk/types/results/face.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zyk::features {
namespace {


// The registry position of every built-in feature.
const std::map<int, const feature_rule*> registry_positions = {
    {1, &ftk_preprocessing_y::rule},
    {2, &ftk_preprocessing_uv::rule},
    {3, &face_detector_nn::rule},
    {4, &ftk_prior_nn::rule},
    {5, &landmark_detector_nn::rule},
    {6, &background::rule},
    {7, &hair_segmentation::rule},
    {8, &placeholders::skin_segm},
    {9, &placeholders::face_skin_segm},
    {10, &placeholders::body_segmentation},
    {11, &ftk_meta::rule},
    {12, &actionunits::rule},
    {13, &open_mouth::rule},
    {14, &smile::rule},
    {15, &raised_brows::rule},
    {16, &shifted_brows::rule},
    {17, &eyes_closed::rule},
    {18, &hair_strand::rule},
    {19, &frame_brightness::rule},
    {20, &eyes::rule},
    {21, &light_direction::rule},
    {22, &ruler::rule},
    {23, &sight_direction::rule},
    {24, &pulse::rule},
    {25, &hair_skin_colors::rule},
    {26, &dirty_cam::rule},
    {27, &placeholders::acne_detector},
    {28, &skin_smooth_half_stuff::rule},
    {29, &neck_smooth_half_stuff::rule},
    {30, &placeholders::acne_inpaint},
    {31, &placeholders::acne_with_detector},
    {32, &placeholders::occlusion},
    {33, &placeholders::eye_segmentation},
    {34, &lips_segm::rule},
    {35, &placeholders::face_segm},
    {36, &placeholders::brows_segm},
    {37, &placeholders::retina_segmentation},
    {38, &glasses::rule},
    {39, &placeholders::eyebags},
    {40, &placeholders::eyebags_inpaint},
    {41, &placeholders::face_acne},
    {42, &placeholders::face_acne_inpaint},
    {43, &placeholders::creepy_smile},
    {44, &body_box::rule},
    {45, &pose_estimation::rule},
    {46, &placeholders::hand_detector},
    {47, &placeholders::hand_skelet},
    {48, &placeholders::nails},
    {49, &placeholders::gender_age},
    {50, &mask2cpu<eyes_mask_gpu>::rule},
    {51, &mask2cpu<hair_mask_gpu_event>::rule},
    {52, &mask2cpu<background_mask_gpu_event>::rule},
    {53, &mask2cpu<skin_mask_gpu_event>::rule},
    {54, &mask2cpu<lips_mask_gpu_event>::rule},
    {55, &lips_shine::rule},
};

// The 1-based table position of a rule, 0 when it has none.
int position_of(const feature_rule* rule)
{
    const auto table = feature_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i] == rule) {
            return static_cast<int>(i + 1);
        }
    }
    return 0;
}

std::vector<const feature_rule*> deps_of(const feature_rule& rule)
{
    std::vector<const feature_rule*> deps;
    for (const auto* d : rule.deps) {
        if (d != nullptr) {
            deps.push_back(d);
        }
    }
    return deps;
}

TEST(feature_table, every_feature_stands_at_its_registry_position_below_its_dependencies)
{
    const auto table = feature_table();
    ASSERT_EQ(table.size(), registry_positions.size());
    for (const auto& [position, rule] : registry_positions) {
        EXPECT_EQ(position_of(rule), position) << rule->name << " belongs at " << position;
    }
    std::set<std::uint64_t> ids;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const feature_rule& rule = *table[i];
        const int position = static_cast<int>(i + 1);
        EXPECT_TRUE(ids.insert(rule.id).second) << "entry " << position << " repeats an identifier";
        // Dependencies are packed at the front and stand above the entry.
        bool ended = false;
        for (const auto* d : rule.deps) {
            ended = ended || d == nullptr;
            EXPECT_TRUE(d == nullptr || !ended) << "entry " << position << " has a gap in its dependencies";
            if (d != nullptr) {
                const int at = position_of(d);
                EXPECT_GT(at, 0) << "entry " << position << " depends on " << d->name << ", which is not in the table";
                EXPECT_LT(at, position) << "entry " << position << " depends on " << d->name << " below it";
            }
        }
    }
}

TEST(feature_table, every_rule_agrees_with_the_feature_its_factory_makes)
{
    zyk::testing::log_capture logs;
    resource_manager resources;
    const test::body_model_folder body_models(resources);
    options_storage options;
    for (const feature_rule* rule : feature_table()) {
        const auto feature = rule->make(options);
        ASSERT_NE(feature, nullptr) << rule->name;
        EXPECT_EQ(feature->get_id(), rule->id) << rule->name;
        EXPECT_EQ(feature->get_name(), rule->name);
        EXPECT_EQ(feature->runs_on_processing_thread(), rule->on_processing_thread) << rule->name;
    }
}

TEST(feature_table, public_numbers_and_roles_are_read_from_the_rules)
{
    // Each public number names exactly one feature.
    std::map<int, int> claims;
    for (const feature_rule* rule : feature_table()) {
        if (rule->public_id) {
            ++claims[static_cast<int>(*rule->public_id)];
        }
    }
    ASSERT_EQ(claims.size(), 25U);
    for (const auto& [number, count] : claims) {
        EXPECT_GE(number, 0);
        EXPECT_LE(number, 24);
        EXPECT_EQ(count, 1) << "number " << number;
    }

    // The triggers follow the action units; each read-back copies the mask of
    // its one dependency; 20 heavy features wait for the last video passes.
    std::vector<int> triggers;
    std::vector<int> read_backs;
    int skipped = 0;
    for (const feature_rule* rule : feature_table()) {
        if (rule->comes_with_face_tracking) {
            triggers.push_back(position_of(rule));
            EXPECT_EQ(deps_of(*rule), std::vector<const feature_rule*>{&actionunits::rule}) << rule->name;
        }
        if (rule->reads_back_mask) {
            read_backs.push_back(position_of(rule));
            EXPECT_EQ(deps_of(*rule).size(), 1U) << rule->name;
        }
        skipped += rule->skipped_in_early_video_passes ? 1 : 0;
    }
    EXPECT_EQ(triggers, (std::vector<int>{13, 14, 15, 16, 17}));
    EXPECT_EQ(read_backs, (std::vector<int>{50, 51, 52, 53, 54}));
    EXPECT_EQ(skipped, 20);

    const auto pairs = mask_read_back_pairs();
    EXPECT_EQ(pairs[0].first, placeholders::eye_segmentation.id.value());
    EXPECT_EQ(pairs[4], (std::pair<std::uint64_t, std::uint64_t>{lips_segm::rule.id,
                            mask2cpu<lips_mask_gpu_event>::rule.id}));
}

// Which events each feature looks up in a frame and which it adds, heard on
// the frame while the features run one at a time.
class feature_accesses final : public event_access_listener {
public:
    void on_read(std::uint64_t type_id) override
    {
        if (current != nullptr) {
            reads[current].insert(type_id);
        }
    }
    void on_written(std::uint64_t type_id) override
    {
        if (current != nullptr) {
            writes[current].insert(type_id);
        }
    }

    const feature_rule* current = nullptr;
    std::map<const feature_rule*, std::set<std::uint64_t>> reads;
    std::map<const feature_rule*, std::set<std::uint64_t>> writes;
};

// The features that a feature of `rule` waits for: its dependencies and
// theirs.
std::set<const feature_rule*> waited_for(const feature_rule& rule)
{
    std::set<const feature_rule*> found;
    std::vector<const feature_rule*> open = deps_of(rule);
    while (!open.empty()) {
        const feature_rule* d = open.back();
        open.pop_back();
        if (found.insert(d).second) {
            for (const feature_rule* dd : deps_of(*d)) {
                open.push_back(dd);
            }
        }
    }
    return found;
}

// Runs the features of `rules` in table order on two frames of the
// astronaut, as a recognizer asked for all of them may, and hears what each
// reads and writes. A feature that fails says so.
feature_accesses run_and_listen(const std::vector<const feature_rule*>& rules, options_storage& options,
    frame_data* last_frame = nullptr)
{
    const test::rgb_picture astronaut = test::test_picture("astronaut");
    std::vector<std::shared_ptr<interfaces::feature>> features;
    for (const feature_rule* rule : rules) {
        features.push_back(rule->make(options));
    }
    feature_accesses heard;
    for (int n = 0; n < 2; ++n) {
        frame_data frame = test::frame_of(full_image_t(bpc8_image_t(image_format(astronaut.width, astronaut.height),
            color_plane_vector(std::vector(astronaut.rgb)), interfaces::pixel_format::rgb)));
        frame.set_access_listener(&heard);
        for (std::size_t i = 0; i < rules.size(); ++i) {
            heard.current = rules[i];
            try {
                features[i]->process(not_owning_shared(&frame));
            } catch (const std::exception& e) {
                ADD_FAILURE() << rules[i]->name << " failed on frame " << n << ": " << e.what();
            }
        }
        heard.current = nullptr;
        frame.set_access_listener(nullptr);
        if (last_frame != nullptr) {
            *last_frame = std::move(frame);
        }
    }
    return heard;
}

// Every event that a feature reads and another feature writes is written by
// features it depends on, directly or not: the recognizer runs features that
// do not wait for one another at the same time, so a reader outside its
// writer's dependants may start first and find nothing (a lookup that must
// find the event then fails the frame). Heard on frames of a face with every
// built-in feature running in table order. The face tracking stages that
// stand as features of their own (detector, prior network, landmarks) write
// what face tracking writes with its own stages, and run apart, with the
// planes they may follow.
TEST(feature_table, every_event_a_feature_reads_from_another_is_written_by_features_it_depends_on)
{
    for (const char* file : {"/flow/ssd_uint8.tflite", "/flow/ftk_prior.tflite", "/flow/landmarks_128.tflite",
             "/flow/lips_segmentation.tflite", "/MoMoFTK/head.verts", "/images/astronaut.png"}) {
        if (!std::filesystem::exists(test::deps_folder() + file)) {
            GTEST_SKIP() << file << " is missing (scripts/setup.sh and a build)";
        }
    }
    zyk::testing::log_capture logs;
    resource_manager resources;
    // The small body networks (fast under the sanitizers) before the adapted
    // models of the rest.
    const test::body_model_folder body_models(resources);
    resources.add_base_url("file://" + test::deps_folder());
    options_storage options;

    const std::set<const feature_rule*> stages{&face_detector_nn::rule, &ftk_prior_nn::rule, &landmark_detector_nn::rule};
    std::vector<const feature_rule*> tracking_apart{&ftk_preprocessing_y::rule, &ftk_preprocessing_uv::rule};
    std::vector<const feature_rule*> all_others;
    for (const feature_rule* rule : feature_table()) {
        if (stages.contains(rule)) {
            tracking_apart.push_back(rule);
        } else {
            all_others.push_back(rule);
        }
    }
    frame_data tracked;
    for (const auto* rules : {&all_others, &tracking_apart}) {
        const feature_accesses heard = run_and_listen(*rules, options, rules == &all_others ? &tracked : nullptr);
        for (const feature_rule* reader : *rules) {
            const auto read = heard.reads.find(reader);
            if (read == heard.reads.end()) {
                continue;
            }
            const std::set<const feature_rule*> before = waited_for(*reader);
            for (const std::uint64_t type : read->second) {
                for (const auto& [writer, written] : heard.writes) {
                    if (writer != reader && written.contains(type)) {
                        EXPECT_TRUE(before.contains(writer))
                            << reader->name << " reads events of type " << type << ", which " << writer->name
                            << " writes, and does not depend on it";
                    }
                }
            }
        }
        if (rules == &all_others) {
            // The check heard what it is for: the hair colours read the eyes.
            EXPECT_TRUE(heard.reads.at(&hair_skin_colors::rule).contains(eye_position::id));
            EXPECT_TRUE(heard.writes.at(&eyes::rule).contains(eye_position::id));
        }
    }
    // On a face: the features of faces read its eyes and its landmarks.
    const auto& result = tracked.get_event<ftk_recognition_result>();
    ASSERT_FALSE(result.faces.empty());
    EXPECT_TRUE(result.faces.front().has_face());
}

TEST(feature_table, only_run_mode_1_goes_to_the_secondary_scheduler)
{
    EXPECT_EQ(scheduler_slot_of(run_mode::light), scheduler_slot::primary);
    EXPECT_EQ(scheduler_slot_of(run_mode::secondary), scheduler_slot::secondary);
    EXPECT_EQ(scheduler_slot_of(run_mode::heavy), scheduler_slot::primary);
    EXPECT_EQ(static_cast<int>(run_mode::light), 0);
    EXPECT_EQ(static_cast<int>(run_mode::secondary), 1);
    EXPECT_EQ(static_cast<int>(run_mode::heavy), 2);
}

} // namespace
} // namespace zyk::features
