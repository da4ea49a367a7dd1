/*
 * Checks frame_data as the store that carries results of different kinds through one frame. Events
 * are allocated from a pool per kind, moved into the frame, and then looked up, taken out or
 * replaced by kind, the newest first. The tests also cover what moves and swaps do to content and
 * listener, the typed getters and host additions built on the store, and additions from several
 * threads. Several tests count the free slots of a pool that the whole process shares, so each
 * test has to give back the events it makes.
 */
#include <zyk/types/frame_data.hpp>
#include <zyk/types/host_records.hpp>
#include <zyk/types/results/external_faces.hpp>
#include <zyk/types/results/face.hpp>
#include <zyk/types/results/ftk.hpp>

#include <zyk/testing/located.hpp>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using zyk::frame_data;
using zyk::testing::message_of;

// A result kind of this test's own, so that pools and ids are its own too.
template<int Tag>
struct marker : zyk::base_event<marker<Tag>, 6> {
    // The default argument lets the kind be built without a value as well as through make.
    explicit marker(int v = 0)
        : value(v)
    {
    }
    int value;
};
using first_kind = marker<1>;
using second_kind = marker<2>;

// Returns the event as the general event_ptr, so the frame has to find its kind from the event
// itself and not from the static type.
template<typename T>
zyk::event_ptr make(int v)
{
    return zyk::allocate_unique<T>(v);
}

std::vector<int> values_of(frame_data& frame)
{
    // Takes everything out, newest first, per kind, and puts nothing back.
    std::vector<int> values;
    // Each taken event is destroyed at the end of its pass, which gives its pool slot back before
    // the next one is taken.
    while (auto e = frame.take_event<first_kind>()) {
        values.push_back(e->value);
    }
    return values;
}

// Builds the full text of the error, so a change of wording in get_event fails the comparison.
std::string missing(std::uint64_t id)
{
    return "No event with id \"" + std::to_string(id) + "\" in frame_data";
}

zyk::full_image_t picture(std::uint32_t width, std::uint32_t height)
{
    // Widening the width first keeps the product out of 32-bit arithmetic. Three bytes a pixel
    // match the bgr format below.
    std::vector<std::uint8_t> bytes(std::size_t(width) * height * 3);
    return zyk::full_image_t(zyk::bpc8_image_t(
        {width, height}, zyk::color_plane_vector(std::move(bytes)), zyk::interfaces::pixel_format::bgr));
}

TEST(frame_data, newest_wins_and_take_uncovers_the_older)
{
    frame_data frame;
    frame.add_event(make<first_kind>(1));
    frame.add_event(make<second_kind>(10));
    frame.add_event(make<first_kind>(2));
    EXPECT_EQ(frame.get_event<first_kind>().value, 2);

    auto taken = frame.take_event<first_kind>();
    // The next line dereferences the pointer, so a null has to end the test here.
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->value, 2);
    EXPECT_EQ(frame.get_event<first_kind>().value, 1);
    EXPECT_EQ(frame.get_event<second_kind>().value, 10);

    // An absent kind: take returns nothing and changes nothing, find is null,
    // get fails with the id in decimal.
    using absent = marker<3>;
    // Asks by numeric id, the untyped form of the call used above.
    EXPECT_EQ(frame.take_event(absent::id), nullptr);
    EXPECT_EQ(frame.find_event<absent>(), nullptr);
    EXPECT_EQ(message_of<std::runtime_error>([&] { (void)frame.get_event(absent::id); }), missing(absent::id));
    EXPECT_EQ(frame.get_event<first_kind>().value, 1);
}

TEST(frame_data, replace_keeps_the_others_in_order)
{
    frame_data frame;
    frame.add_event(make<first_kind>(1));
    frame.add_event(make<second_kind>(10));
    frame.add_event(make<first_kind>(2));
    frame.add_event(make<second_kind>(20));
    frame.add_event(make<first_kind>(3));
    // All three older events of the kind go, not just the newest, while the two of the other kind
    // stay in place.
    frame.replace_event(make<first_kind>(4));

    EXPECT_EQ(values_of(frame), std::vector<int>{4});
    // The taken event is a temporary that dies at the end of the statement, so the next call
    // uncovers the 10 that was added earlier.
    EXPECT_EQ(frame.take_event<second_kind>()->value, 20);
    EXPECT_EQ(frame.take_event<second_kind>()->value, 10);
    // The three replaced events and the taken one are all back in the pool of six. A replace that
    // merely hid the old ones would leave fewer slots free.
    EXPECT_EQ(first_kind::allocator_type::free_slots(), 6u);
}

TEST(frame_data, replacing_the_picture)
{
    frame_data frame;
    frame.add_full_img(picture(4, 2));
    // The two widths differ, so the reads below can tell the new picture from the old.
    frame.replace_full_img(picture(6, 2));
    EXPECT_EQ(frame.get_event<zyk::full_image_t>().get_format().width, 6u);
    EXPECT_EQ(frame.take_event<zyk::full_image_t>()->get_format().width, 6u);
    EXPECT_EQ(frame.find_event<zyk::full_image_t>(), nullptr); // exactly one picture was left
}

TEST(frame_data, moving_and_swapping)
{
    frame_data source;
    // Three different numbers, so that a field moved into the wrong place is noticed.
    source.set_frame_number(7);
    source.recognizer_start_ns = 8;
    source.process_duration_ns = 9;
    source.add_event(make<first_kind>(1));

    frame_data moved(std::move(source));
    EXPECT_EQ(moved.frame_number, 7u);
    EXPECT_EQ(moved.recognizer_start_ns, 8u);
    EXPECT_EQ(moved.process_duration_ns, 9u);
    EXPECT_EQ(moved.get_event<first_kind>().value, 1);
    // The move resets the counters of the source to zero as well as emptying its events.
    EXPECT_EQ(source.frame_number, 0u);
    EXPECT_EQ(source.recognizer_start_ns, 0u);
    EXPECT_EQ(source.process_duration_ns, 0u);
    EXPECT_EQ(source.find_event<first_kind>(), nullptr);

    // The moved-from frame data is still usable.
    source.add_event(make<second_kind>(2));
    source.set_frame_number(3);

    // Move assignment hands the destination's former content to the source.
    moved = std::move(source);
    EXPECT_EQ(moved.frame_number, 3u);
    EXPECT_EQ(moved.get_event<second_kind>().value, 2);
    EXPECT_EQ(moved.find_event<first_kind>(), nullptr);
    // The 7 is the number that the destination held before the assignment, so the two objects have
    // exchanged content.
    EXPECT_EQ(source.frame_number, 7u);
    EXPECT_EQ(source.get_event<first_kind>().value, 1);
}

// The listener hears every lookup (a missing event's too) and every addition
// by type, until it is cleared; it stays with its frame data when the events
// move on.
TEST(frame_data, an_access_listener_hears_lookups_and_additions_by_type)
{
    // Records the calls in order, with r for a lookup and w for an addition, so the test can
    // compare the whole sequence and not just the counts.
    struct heard_log final : zyk::event_access_listener {
        std::vector<std::pair<char, std::uint64_t>> heard;
        void on_read(std::uint64_t type_id) override { heard.emplace_back('r', type_id); }
        void on_written(std::uint64_t type_id) override { heard.emplace_back('w', type_id); }
    };
    using absent = marker<3>;
    // Declared before the frame and so destroyed after it: the frame holds a plain pointer to the
    // log.
    heard_log log;
    frame_data frame;
    frame.add_event(make<first_kind>(1));
    // Set after the first addition, which is therefore missing from the expected list.
    frame.set_access_listener(&log);
    frame.add_event(make<second_kind>(2));
    frame.replace_event(make<first_kind>(3));
    (void)frame.find_event<first_kind>();
    (void)frame.find_event<absent>();
    EXPECT_THROW((void)frame.get_event<absent>(), std::runtime_error);
    (void)frame.take_event<second_kind>();
    // The replace appears as one write with no read for the events it removes. The two reads of
    // the absent kind come from the find that gave null and the get that threw, and the last read
    // comes from the take.
    const std::vector<std::pair<char, std::uint64_t>> expected{{'w', second_kind::id}, {'w', first_kind::id},
        {'r', first_kind::id}, {'r', absent::id}, {'r', absent::id}, {'r', second_kind::id}};
    EXPECT_EQ(log.heard, expected);

    // The events go to the new object but the listener does not. Of the two lookups that follow,
    // only the one on the old frame is heard, although it finds nothing there, which makes the
    // count one higher.
    frame_data other(std::move(frame));
    (void)other.find_event<first_kind>();
    (void)frame.find_event<first_kind>();
    EXPECT_EQ(log.heard.size(), expected.size() + 1);
    frame.set_access_listener(nullptr);
    frame.add_event(make<first_kind>(4));
    EXPECT_EQ(log.heard.size(), expected.size() + 1);
}

TEST(frame_data, destruction_returns_events_to_their_pools)
{
    {
        frame_data frame;
        // Six of the eight events fill the pool and the other two overflow to the heap, so no slot
        // is free while the frame lives.
        for (int i = 0; i < 8; ++i) {
            frame.add_event(make<first_kind>(i)); // two of them on the heap
        }
        EXPECT_EQ(first_kind::allocator_type::free_slots(), 0u);
    }
    // Six and not eight: the heap events are released without being counted as slots.
    EXPECT_EQ(first_kind::allocator_type::free_slots(), 6u);
}

TEST(frame_data, typed_results_read_copies)
{
    frame_data frame;
    frame.add_full_img(picture(640, 480));
    EXPECT_EQ(frame.get_full_img_transform(), frame.get_event<zyk::full_image_t>().basis_transform.get_matrix());

    // The number in the type is the id by which a getter finds its event: 386 answers the smile,
    // 385 the open mouth and 383 the ruler. Changing one on either side alone makes the getter
    // throw.
    frame.add_event(zyk::allocate_unique<zyk::simple_event<bool, 386>>(true));
    frame.add_event(zyk::allocate_unique<zyk::simple_event<bool, 385>>(false));
    frame.add_event(zyk::allocate_unique<zyk::simple_event<float, 383>>(0.25f));
    EXPECT_TRUE(frame.get_is_smile());
    EXPECT_FALSE(frame.get_is_mouth_open());
    EXPECT_EQ(frame.get_ruler(), 0.25f);
    EXPECT_THROW((void)frame.get_is_wear_glasses(), std::runtime_error);
    // Nothing produces the kind that get_float_value reads.
    EXPECT_THROW((void)frame.get_float_value(), std::runtime_error);

    auto eyes = zyk::allocate_unique<zyk::eye_state>();
    // Only the first eye is changed, so the expected pair also checks that the second is open by
    // default.
    eyes->first_open = false;
    frame.add_event(std::move(eyes));
    EXPECT_EQ(frame.get_eyes_state(), (zyk::interfaces::eyes_status{false, true}));

    const std::vector<zyk::action_unit> units{{0.1f, 0.2f, 0.3f, {1, 2, 3}}};
    frame.add_action_units_data(units);
    EXPECT_EQ(frame.get_action_units(), units);

    auto acne = zyk::allocate_unique<zyk::acne_regions_result>();
    acne->regions = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    // Scale 2 and offset 1 on both axes come out as nine floats, row by row, with the offsets in
    // the third and sixth places.
    acne->basis_transform = zyk::transformation(2, 2, 1, 1, 0, false, false);
    frame.add_event(std::move(acne));
    const auto regions = frame.get_acne_regions();
    EXPECT_EQ(regions.regions, (std::vector<zyk::rect>{{1, 2, 3, 4}, {5, 6, 7, 8}}));
    EXPECT_EQ(regions.basis_transform, (std::vector<float>{2, 0, 1, 0, 2, 1, 0, 0, 1}));

    auto gpu = zyk::allocate_unique<zyk::transformed_mask_event<std::uint32_t, 378>>();
    gpu->width = 8;
    gpu->mask = 42;
    frame.add_event(std::move(gpu));
    EXPECT_EQ(frame.get_hair_mask_gpu().texture, 42u);
    EXPECT_EQ(frame.get_hair_mask_gpu().width, 8);
    // The mask held as a texture and the one held in memory are separate kinds, so adding the
    // first does not satisfy a read of the second.
    EXPECT_THROW((void)frame.get_hair_mask(), std::runtime_error);

    auto shine = zyk::allocate_unique<zyk::lips_shine_mask>();
    shine->width = 1;
    shine->height = 2;
    shine->mask = {3, 4};
    shine->min_brightness = 0.5f;
    shine->max_brightness = 0.75f;
    frame.add_event(std::move(shine));
    const auto lips = frame.get_lips_shine_mask();
    EXPECT_EQ(lips.mask, (std::vector<std::uint8_t>{3, 4}));
    EXPECT_EQ(lips.height, 2);
    EXPECT_EQ(lips.min_brightness, 0.5f);
    EXPECT_EQ(lips.max_brightness, 0.75f);
}

TEST(frame_data, host_additions)
{
    frame_data frame;
    zyk::interfaces::transformed_mask_cpu mask;
    mask.width = 2;
    mask.height = 2;
    mask.channel = 1;
    mask.inverse = true;
    // Nine values by rows, with the offsets 5 and 6 at the ends of the first two.
    mask.basis_transform = {1, 0, 5, 0, 1, 6, 0, 0, 1};
    mask.mask = {1, 2, 3, 4};
    frame.add_background_mask(mask);
    const auto back = frame.get_background_mask();
    EXPECT_EQ(back.width, 2);
    EXPECT_EQ(back.height, 2);
    EXPECT_EQ(back.channel, 1);
    EXPECT_TRUE(back.inverse); // the host's flag is kept
    EXPECT_EQ(back.basis_transform, mask.basis_transform);
    EXPECT_EQ(back.mask, mask.mask);

    // A basis that is too short is refused and the frame keeps what it had.
    mask.basis_transform.resize(8);
    // Different pixels, so that the check after the throw can tell the old mask from the refused
    // one.
    mask.mask = {9, 9, 9, 9};
    EXPECT_THROW(frame.add_background_mask(mask), std::invalid_argument);
    EXPECT_EQ(frame.get_background_mask().mask, (std::vector<std::uint8_t>{1, 2, 3, 4}));

    const std::vector<zyk::external_face> faces{{{1, 2, 3}, {4}, {5}, {6}}};
    frame.add_external_face_data(1, faces);
    EXPECT_EQ(frame.get_event<zyk::external_faces_data>().face_count, 1);
    EXPECT_EQ(frame.get_event<zyk::external_faces_data>().faces, faces);

    // Six bytes for 3 x 2 pixels, one byte each.
    frame.add_depth_map({{7, 8, 9, 10, 11, 12}, 3, 2});
    const auto& depth = frame.get_event<zyk::depth_map>();
    EXPECT_EQ(depth.data, (std::vector<std::uint8_t>{7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(depth.width, 3);
    EXPECT_EQ(depth.height, 2);

    zyk::feature_parameter parameter;
    // Sets a byte far from the start, so a copy that stops early would not compare equal.
    parameter.bytes[15] = 0xFF;
    frame.add_feature_parameters({parameter});
    EXPECT_EQ(frame.get_event<zyk::feature_parameters>().parameters, std::vector<zyk::feature_parameter>{parameter});
}

TEST(frame_data, face_tracking_result_is_lent_not_given)
{
    frame_data frame;
    // Empty, not a lent null: nothing owns or shares it.
    const auto absent = frame.get_ftk_recognition_result();
    EXPECT_EQ(absent, nullptr);
    EXPECT_EQ(absent.use_count(), 0);

    frame.add_event(zyk::allocate_unique<zyk::ftk_recognition_result>());
    auto result = frame.get_ftk_recognition_result();
    ASSERT_NE(result, nullptr);
    // The cast gives the address of the interface part of the stored event, which is what the
    // frame hands out. Equal addresses show that no copy was made.
    EXPECT_EQ(result.get(),
        static_cast<zyk::interfaces::ftk_recognition_result*>(&frame.get_event<zyk::ftk_recognition_result>()));
    // Letting go of the lent pointer must not destroy the event, which the frame still owns.
    result.reset();
    EXPECT_NE(frame.find_event<zyk::ftk_recognition_result>(), nullptr);
}

TEST(frame_data, features_add_from_many_threads)
{
    frame_data frame;
    std::vector<std::thread> features;
    for (int t = 0; t < 8; ++t) {
        features.emplace_back([&frame, t] {
            for (int i = 0; i < 100; ++i) {
                // All threads add the same kind, so they contend for one pool of six slots as well
                // as for the frame. Most of the 800 events therefore come from the heap.
                frame.add_event(make<first_kind>(t));
                (void)frame.find_event<second_kind>();
                (void)frame.get_event<first_kind>();
            }
        });
    }
    // Joining first means that the count below sees all additions and that no thread still uses
    // the frame when it is destroyed.
    for (auto& f : features) {
        f.join();
    }
    // Eight threads with 100 additions each. A lost update would make the number smaller.
    EXPECT_EQ(values_of(frame).size(), 800u);
}

} // namespace
