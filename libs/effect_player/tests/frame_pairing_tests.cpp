// The pairing of pictures with recognition results in draw: one table over
// the modes, the synchronisation states and what the recognizer delivered.

#include <zyk/effect_player/internal/drawing/frame_pairing.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/results/ftk.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using zyk::pairing_decision;
using zyk::pairing_input;
using zyk::pairing_step;
using zyk::render_consistency;
using zyk::sync_state;

using mode = render_consistency;
using step = pairing_step;
using state = sync_state;

// One row of the table: the input goes to pair_frame, and the whole decision that comes back must
// equal the expected one.
struct pairing_case {
    // Printed when the row fails, so it should state the rule being checked.
    std::string name;
    pairing_input input;
    pairing_decision expected;
};

// Fields of pairing_input: mode, state, sync number, shown number, arrived,
// frame number, face tracked, has picture. Of pairing_decision: step,
// processed, state, sync number.
const std::vector<pairing_case> cases = {
    {"synchronous draws each processed frame", {mode::synchronous, state::synchronised, 0, 4, true, 5, false, true},
        {step::own_picture, true, state::synchronised, 0}},
    {"synchronous draws nothing without a new frame",
        {mode::synchronous, state::synchronised, 0, 5, false, 5, false, true},
        {step::skip, false, state::synchronised, 0}},
    {"newest draws the camera picture without a new frame",
        {mode::newest, state::synchronised, 0, 5, false, 5, false, true},
        {step::newest_picture, false, state::idle, 0}},
    {"newest tells the listeners of a new frame", {mode::newest, state::idle, 0, 5, true, 6, false, true},
        {step::newest_picture, true, state::idle, 0}},
    {"a synchronous draw after newest ones waits for the shown frame",
        {mode::synchronous, state::idle, 0, 7, false, 7, false, true}, {step::skip, false, state::waiting, 7}},
    {"an older frame does not end the wait", {mode::synchronous, state::waiting, 7, 7, true, 6, false, true},
        {step::skip, false, state::waiting, 7}},
    {"the shown frame ends the wait", {mode::synchronous, state::waiting, 7, 6, true, 7, false, true},
        {step::own_picture, true, state::synchronised, 7}},
    {"a newer frame ends the wait", {mode::synchronous, state::waiting, 7, 6, true, 9, false, true},
        {step::own_picture, true, state::synchronised, 7}},
    {"the first draw after newest ones takes a frame that arrives at once",
        {mode::synchronous, state::idle, 0, 3, true, 4, false, true},
        {step::own_picture, true, state::synchronised, 3}},
    {"while tracking a face: synchronous", {mode::synchronous_while_tracking, state::synchronised, 0, 4, true, 5, true, true},
        {step::own_picture, true, state::synchronised, 0}},
    {"while tracking a face: nothing without a new frame",
        {mode::synchronous_while_tracking, state::synchronised, 0, 5, false, 5, true, true},
        {step::skip, false, state::synchronised, 0}},
    {"without a tracked face: newest", {mode::synchronous_while_tracking, state::synchronised, 0, 5, false, 5, false, true},
        {step::newest_picture, false, state::idle, 0}},
    {"without a tracked face a new frame is told", {mode::synchronous_while_tracking, state::idle, 0, 5, true, 6, false, true},
        {step::newest_picture, true, state::idle, 0}},
    {"a face after newest draws waits for the shown frame",
        {mode::synchronous_while_tracking, state::idle, 0, 8, true, 6, true, true}, {step::skip, false, state::waiting, 8}},
    {"repeat draws the last frame again", {mode::synchronous_then_repeat, state::synchronised, 0, 5, false, 5, false, true},
        {step::own_picture, false, state::synchronised, 0}},
    {"repeat draws a new frame as it comes", {mode::synchronous_then_repeat, state::synchronised, 0, 5, true, 6, false, true},
        {step::own_picture, true, state::synchronised, 0}},
    {"repeat without a picture takes the camera's",
        {mode::synchronous_then_repeat, state::synchronised, 0, 0, false, 0, false, false},
        {step::newest_picture, false, state::synchronised, 0}},
    {"repeat starts synchronous", {mode::synchronous_then_repeat, state::idle, 0, 5, false, 5, false, true},
        {step::skip, false, state::waiting, 5}},
    {"repeat is synchronised by the shown frame", {mode::synchronous_then_repeat, state::waiting, 5, 5, true, 5, false, true},
        {step::own_picture, true, state::synchronised, 5}},
};

// The sync number is the frame a synchronous draw waits for. Coming from idle it is set to the
// shown number, and an arriving frame ends the wait once its number is at least that. With 7
// shown, frame 6 is skipped while 7 or 9 is drawn. With 3 shown and frame 4 arriving in the same
// draw, there is no wait at all. Drawing in newest mode, or without a tracked face, returns the
// state to idle and the number to 0.
TEST(frame_pairing, each_mode_pairs_pictures_and_results_as_the_table_says)
{
    for (const auto& c : cases) {
        // A failed expectation does not end the loop, so one run reports every wrong row.
        EXPECT_EQ(zyk::pair_frame(c.input), c.expected) << c.name;
    }
}

TEST(frame_pairing, modes_other_than_0_1_and_3_draw_the_newest_picture)
{
    // The values include a negative one and the largest int32: numbers without a mode of their own
    // fall back to newest instead of failing.
    const std::vector<std::pair<std::int32_t, render_consistency>> modes = {{0, mode::synchronous},
        {1, mode::synchronous_while_tracking}, {2, mode::newest}, {3, mode::synchronous_then_repeat}, {4, mode::newest},
        {-1, mode::newest}, {std::numeric_limits<std::int32_t>::max(), mode::newest}};
    for (const auto& [value, expected] : modes) {
        EXPECT_EQ(zyk::render_consistency_of(value), expected) << value;
    }
}

// The player's pairing reads the face and the picture from the frame data
// and keeps the synchronisation between draws.
TEST(frame_pairing, the_pairing_of_a_player_reads_the_frame_and_keeps_its_state)
{
    // The calls below build on each other, because each decision depends on the state the previous
    // one left. Their order matters.
    zyk::frame_pairing pairing;
    pairing.set_mode(1);
    zyk::frame_data frame;
    frame.frame_number = 3;
    // The arguments are the shown frame number, whether a new frame arrived, and the frame data.
    EXPECT_EQ(pairing.next(2, false, frame).step, step::newest_picture) << "no face: newest";

    auto result = zyk::allocate_unique<zyk::ftk_recognition_result>();
    result->faces.resize(1);
    // Marks the face slot as holding a face, which switches mode 1 from newest to synchronous
    // drawing.
    result->faces[0].face_rect.valid = 1;
    frame.add_event(std::move(result));
    // The draw before left the state idle, so the pairing now waits for frame 3, the one shown.
    // Nothing new arrived, so this draw is skipped.
    EXPECT_EQ(pairing.next(3, false, frame), (pairing_decision{step::skip, false, state::waiting, 3}));
    frame.frame_number = 4;
    // Frame 4 is not older than 3 and ends the wait. The 3 in the decision is still the number
    // waited for, not the frame drawn.
    EXPECT_EQ(pairing.next(3, true, frame), (pairing_decision{step::own_picture, true, state::synchronised, 3}));

    // Changing the mode keeps the synchronised state. From idle, this mode would skip a draw
    // without a new frame and start to wait.
    pairing.set_mode(3);
    // Repeating needs a picture in the frame data; without one the decision would be
    // newest_picture.
    frame.add_event(zyk::allocate_unique<zyk::full_image_t>());
    EXPECT_EQ(pairing.next(4, false, frame).step, step::own_picture) << "the picture is drawn again";
}

} // namespace
