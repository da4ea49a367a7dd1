/*
 * Checks the recognizer's table of built-in features against tables written out by hand. The
 * fixture builds a recognizer over a folder of body models and reads its registry in place, and
 * the tests then walk that registry by position. The tables count entries from 1, which leaves 0
 * to mean that an identifier was not found. Adding, removing or moving a built-in feature shifts
 * the later numbers, so the name, dependency, run mode and public number tables have to change
 * together.
 */
#include "body_models.hpp"

#include <zyk/recognizer/internal/feature_registry.hpp>
#include <zyk/recognizer/internal/recognizer_impl.hpp>

#include <zyk/recognizer/recognizer.hpp>

#include <zyk/testing/log_capture.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <string>
#include <vector>

namespace {

using zyk::interfaces::feature_id;
using zyk::features::feature_id_to_class_id;

// Display names of the built-in entries in registry order.
const std::vector<std::string> expected_names = {
    "FTK_PREPROCESS_Y", "FTK_PREPROCESS_UV", "face_detector_nnTFL", "ftk_prior_nnTFL", "landmark_detector_nnTFL",
    "BackgroundTFL", "hair_segmentationTFL", "SkinSegmDummy", "faceSegmDummy", "BodySegmentationDummy", "ftk_meta",
    "actionunits", "OpenMouthTrigger", "SmileTrigger", "RaisedBrowsTrigger", "ShiftedBrowsTrigger", "EyesClosedTrigger",
    "HairStrand", "FrameBrightness", "Eyes", "LightDirection", "Ruler", "SightDirection", "pulse", "HairSkinColors",
    "DirtyCamera", "ACNE_DETECTOR", "SKIN_SMOOTH_HALF_STUFF", "NECK_SMOOTH_HALF_STUFF", "ACNE_INPAINT", "ACNE_INPAINT",
    "occlusionDummy", "EyeSegmentationDummy", "LipsTFL", "FaceSegmentationDummy", "BrowsSegmentationDummy",
    "RetinaSegmentationDummy", "glasses", "EyeBagsDummy", "eyebags_inpaint", "FaceAcneDummy", "face_acne_inpaint",
    "CreepySmileDummy", "BodyBoxTFL", "PoseEstimationTFL", "HandDetectorDummy", "HandSkeletDummy", "NailsDummy",
    "GenderAge", "Masks2Cpu", "Masks2Cpu", "Masks2Cpu", "Masks2Cpu", "Masks2Cpu", "LipsShine"};

// Dependencies by entry number (1-based), in stored order.
const std::map<int, std::vector<int>> expected_deps = {
    {4, {3}}, {5, {4}}, {12, {11}}, {13, {12}}, {14, {12}}, {15, {12}}, {16, {12}}, {17, {12}}, {18, {7}}, {19, {1}},
    {20, {11}}, {21, {11, 1}}, {22, {20}}, {23, {20, 1}}, {24, {11, 1, 2}}, {25, {11, 1, 2, 20}}, {26, {11, 1, 2}},
    {27, {11}}, {28, {11}}, {29, {11}}, {30, {11, 8}}, {31, {11, 8, 27}}, {32, {11}}, {33, {11}}, {34, {11}},
    {35, {11}}, {36, {11}}, {37, {11}}, {38, {11}}, {39, {11}}, {40, {39, 11}}, {41, {11}}, {42, {41, 11}},
    {43, {8, 11}}, {45, {44}}, {49, {11, 1, 2}}, {50, {33}}, {51, {7}}, {52, {6}}, {53, {8}}, {54, {34}}, {55, {54}}};

// Entries with run mode 0; every other built-in entry has 2.
const std::vector<int> primary_entries = {1, 2, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 28, 29, 55};

// Entry number of each public feature number 0 to 24.
const std::vector<int> entry_of_number = {11, 12, 6, 7, 33, 8, 35, 9, 34, 55, 32, 38, 31, 47, 19, 40, 42, 22, 18, 45, 28, 29, 10, 43, 48};

// Members are initialised in the order of declaration, and the order matters: the model folder
// takes the resource manager, the recognizer comes after both, and the registry reference is taken
// from the finished recognizer.
class registry_test : public ::testing::Test {
protected:
    zyk::testing::log_capture logs;
    // The network features look their models up when they are made.
    zyk::resource_manager resources;
    const zyk::test::body_model_folder body_models{resources};
    zyk::recognizer rec{zyk::recognizer::asynchronous, 2};
    // A reference into the recognizer, not a copy, so it must stay declared after rec.
    const std::vector<zyk::features::feature_registry_entry>& registry = zyk::impl_of(rec).registry();

    // The 1-based entry number of an identifier, 0 when none.
    [[nodiscard]] int entry_number(std::uint64_t id) const
    {
        // The first match wins, so a repeated identifier gives the number of its earlier entry.
        // The uniqueness test relies on this.
        for (std::size_t i = 0; i < registry.size(); ++i) {
            if (registry[i].id == id) {
                return static_cast<int>(i + 1);
            }
        }
        return 0;
    }
};

TEST_F(registry_test, holds_the_built_in_features_in_order_with_their_names_and_run_modes)
{
    // Stops the test on a wrong count, because the loop indexes expected_names, which has 55
    // elements, by registry position.
    ASSERT_EQ(registry.size(), 55U);
    for (std::size_t i = 0; i < registry.size(); ++i) {
        const int number = static_cast<int>(i + 1);
        const auto instance = registry[i].factory(zyk::impl_of(rec).options());
        ASSERT_NE(instance, nullptr) << number;
        EXPECT_EQ(instance->get_name(), expected_names[i]) << number;
        EXPECT_EQ(instance->get_id(), registry[i].id) << number;
        // The table holds 1-based numbers, so the search uses number and not i: entry 1 is light,
        // while entry 3 is not listed and must be heavy.
        const bool primary = std::find(primary_entries.begin(), primary_entries.end(), number) != primary_entries.end();
        EXPECT_EQ(registry[i].run_mode, primary ? zyk::features::run_mode::light : zyk::features::run_mode::heavy) << number;
    }
}

TEST_F(registry_test, identifiers_are_unique_and_dependencies_stand_earlier)
{
    for (std::size_t i = 0; i < registry.size(); ++i) {
        const int number = static_cast<int>(i + 1);
        // If entry 5 repeated the identifier of entry 3, the lookup would give 3 instead of 5 and
        // the check would fail.
        EXPECT_EQ(entry_number(registry[i].id), number) << "duplicate identifier at entry " << number;
        std::vector<int> deps;
        for (const auto d : registry[i].deps) {
            // A zero identifier ends the stored dependency list, so slots after it are not read.
            if (d == 0) {
                break;
            }
            // A dependency that is not in the registry becomes 0. That would pass the "earlier"
            // check below, but it cannot equal the expected list, which holds no 0.
            deps.push_back(entry_number(d));
        }
        // An entry without a row in the map must have no dependencies at all.
        const auto expected = expected_deps.contains(number) ? expected_deps.at(number) : std::vector<int>{};
        EXPECT_EQ(deps, expected) << "entry " << number;
        for (const int d : deps) {
            // A dependency has to come before its user: entry 42 needs 41 and 11, both smaller.
            EXPECT_LT(d, number) << "entry " << number;
        }
    }
}

TEST_F(registry_test, public_numbers_map_to_their_entries_and_others_to_zero)
{
    for (int n = 0; n < 25; ++n) {
        // The number goes through the class identifier to a position: number 0 must lead to entry
        // 11 and number 24 to entry 48.
        EXPECT_EQ(entry_number(feature_id_to_class_id(static_cast<feature_id>(n))), entry_of_number[n]) << "number " << n;
    }
    // The values just past both ends, 25 and -1, have no feature and give identifier 0.
    EXPECT_EQ(feature_id_to_class_id(static_cast<feature_id>(25)), 0U);
    EXPECT_EQ(feature_id_to_class_id(static_cast<feature_id>(-1)), 0U);
}

TEST_F(registry_test, factories_set_the_processing_thread_flag_where_the_feature_needs_it)
{
    auto& options = zyk::impl_of(rec).options();
    for (std::size_t i = 0; i < registry.size(); ++i) {
        // Luma preparation, the face detector, the prior and the landmark network.
        const bool expected = i == 0 || i == 2 || i == 3 || i == 4;
        // The index is 0-based here, so the flag is expected on entries 1, 3, 4 and 5, and entry 2
        // between them must not have it.
        EXPECT_EQ(registry[i].factory(options)->runs_on_processing_thread(), expected) << "entry " << i + 1;
    }
}

} // namespace
