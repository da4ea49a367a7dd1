/*
 * Checks how render command encoders turn resource handles into flat command records, and how an
 * aggregate runs several encoders. The fixture registers two passes and two meshes with a
 * resources manager, and a probe encoder exposes the protected helpers of the base class. Tests
 * either call those helpers directly or give the probe a script, which it runs between
 * begin_encode and end_encode. That bracket controls the first-encode flag and the logging of
 * commands. All probes in a test write to one shared trace, which shows the order of their calls.
 */
#include "zyk/scene/internal/render/rak_renderer/builders/rak_resources_manager.hpp"
#include "zyk/scene/internal/render/rak_renderer/encoders/render_commands_encoder.hpp"
#include "zyk/scene/internal/render_list.hpp"

#include <zyk/testing/located.hpp>
#include <zyk/testing/log_capture.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using rak::command_type;
using commands = zyk::render_commands_encoder::commands;
// In decimal this is 18446744073709551615, the form in which the log test expects it.
constexpr std::uint64_t all_bits = ~std::uint64_t{0};

// An encoder that follows the encode protocol and appends whatever its
// script says; it records the calls it gets.
class probe_encoder : public zyk::render_commands_encoder {
public:
    // The encoder borrows the trace, so the trace must outlive it. The last argument is handed to
    // end_encode after every encoding.
    probe_encoder(const char* name, zyk::rak_resources_manager* resources, std::vector<std::string>* trace,
        bool first_encode_after = false)
        : render_commands_encoder(name, resources)
        , m_name(name)
        , m_trace(trace)
        , m_first_after(first_encode_after)
    {
    }

    // May stay empty, in which case an encoding appends nothing.
    std::function<void(probe_encoder&, commands&)> script;

    void assign_draw_bits(zyk::render_list&, std::uint64_t& counter, std::uint64_t& mask) override
    {
        m_trace->push_back(m_name + " bits");
        // Counting up by one and setting bit 0 makes each call visible: the counter shows how many
        // encoders ran, and the mask shows that bits are added to what was there.
        ++counter;
        mask |= 1;
    }
    void encode_commands(zyk::render_list&, commands& out) override
    {
        m_trace->push_back(m_name + " encode");
        begin_encode();
        // Read after begin_encode and before end_encode, so it records the flag as the helpers see
        // it while appending.
        first_seen.push_back(is_first_encode());
        if (script) {
            script(*this, out);
        }
        // The argument becomes the first-encode flag for the next encoding: false ends that state,
        // true keeps it.
        end_encode(m_first_after);
    }

    std::vector<bool> first_seen;

    using render_commands_encoder::add_blit_command;
    using render_commands_encoder::add_draw_command;
    using render_commands_encoder::add_mesh_draw_commands;
    using render_commands_encoder::add_pass_command;
    using render_commands_encoder::encode_pass_with_draw;

private:
    std::string m_name;
    std::vector<std::string>* m_trace;
    bool m_first_after;
};

// A tuple lets one EXPECT_EQ compare all five fields and print them together. The order is mask,
// type, shader, target, draw id.
std::tuple<std::uint64_t, command_type, std::uint32_t, std::uint32_t, std::uint32_t> command_fields(
    const rak::render_command& c)
{
    return {c.condition_mask, c.type, c.shader_idx, c.target_idx, c.draw_id};
}

struct encoder_fixture : ::testing::Test {
    zyk::rak_resources_manager resources;
    zyk::render_list list{"list"};
    std::vector<std::string> trace;
    std::uint32_t pass_a = 0;
    std::uint32_t pass_b = 0;
    std::uint32_t two_drawables = 0;
    std::uint32_t no_drawables = 0;

    void SetUp() override
    {
        // A pass has a name, a gpu pass index and a condition mask. Commands carry the index, 7 or
        // 9, and not the handle that add_pass returns.
        pass_a = resources.add_pass({"A", 7, 0x30});
        pass_b = resources.add_pass({"B", 9, all_bits});
        // The last member lists the drawables, and one draw command is made for each. The second
        // mesh has none, to cover the empty case.
        two_drawables = resources.add_mesh({1, 2, {4, 5}});
        no_drawables = resources.add_mesh({3, zyk::invalid_id, {}});
    }
};

TEST_F(encoder_fixture, helpers_fill_each_kind_of_record)
{
    probe_encoder encoder("probe", &resources, &trace);
    commands out;
    encoder.add_pass_command(pass_a, out);
    encoder.add_mesh_draw_commands(two_drawables, 11, 0xFFFFFFFFu, 3, out);
    // A mesh without drawables appends nothing, so the total is 1 + 2 + 0 + 1 + 1 = 5.
    encoder.add_mesh_draw_commands(no_drawables, 11, all_bits, 3, out);
    encoder.add_draw_command(12, all_bits, 6, 1, out);
    // Unlike the pass helper, this one takes gpu pass indices and does no lookup: 9 comes out as
    // given.
    encoder.add_blit_command(7, 9, all_bits, out);

    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(command_fields(out[0]), std::make_tuple(std::uint64_t{0x30}, command_type::begin_pass, 0u, 7u, rak::no_index));
    EXPECT_EQ(command_fields(out[1]), std::make_tuple(std::uint64_t{0xFFFFFFFFu}, command_type::draw, 11u, 4u, 3u));
    EXPECT_EQ(command_fields(out[2]), std::make_tuple(std::uint64_t{0xFFFFFFFFu}, command_type::draw, 11u, 5u, 3u));
    EXPECT_EQ(command_fields(out[3]), std::make_tuple(all_bits, command_type::draw, 12u, 6u, 1u));
    // A blit names only its destination; the source pass leaves no trace.
    EXPECT_EQ(command_fields(out[4]), std::make_tuple(all_bits, command_type::blit, 0u, 9u, rak::no_index));
}

TEST_F(encoder_fixture, pass_with_draw_uses_the_pass_mask_and_draw_id_zero)
{
    probe_encoder encoder("probe", &resources, &trace);
    commands out;
    std::vector<std::string> order;
    encoder.encode_pass_with_draw([&] { order.push_back("pass"); return pass_a; },
        [&] { order.push_back("mesh"); return two_drawables; },
        [&] { order.push_back("shader"); return 21u; }, out);

    EXPECT_EQ(order, (std::vector<std::string>{"pass", "mesh", "shader"}));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(command_fields(out[0]), std::make_tuple(std::uint64_t{0x30}, command_type::begin_pass, 0u, 7u, rak::no_index));
    // The caller gives no mask; the draws inherit 0x30 from the pass, so they run under the same
    // condition as its begin command.
    EXPECT_EQ(command_fields(out[1]), std::make_tuple(std::uint64_t{0x30}, command_type::draw, 21u, 4u, 0u));
    EXPECT_EQ(command_fields(out[2]), std::make_tuple(std::uint64_t{0x30}, command_type::draw, 21u, 5u, 0u));
}

TEST_F(encoder_fixture, failures_leave_what_was_appended_before_them)
{
    probe_encoder encoder("probe", &resources, &trace);
    const auto pass = [this] { return pass_a; };
    const auto mesh = [this] { return two_drawables; };
    const auto shader = [] { return 1u; };
    const zyk::render_commands_encoder::id_function empty;
    for (int missing = 0; missing < 3; ++missing) {
        commands out;
        // Calling an empty std::function throws bad_function_call. The output stays empty even
        // when only the shader is missing, so all three ids are fetched before the first command
        // is appended.
        EXPECT_THROW(encoder.encode_pass_with_draw(missing == 0 ? empty : pass, missing == 1 ? empty : mesh,
                         missing == 2 ? empty : shader, out),
            std::bad_function_call)
            << missing;
        EXPECT_TRUE(out.empty()) << missing;
    }

    // The lookup errors are raised inside the resources manager, so its path is the expected
    // location.
    const std::string manager_path = "libs/scene/zyk/scene/internal/render/rak_renderer/builders/rak_resources_manager";
    commands out;
    encoder.add_pass_command(pass_b, out);
    EXPECT_LOCATED_THROW(encoder.add_pass_command(5, out), std::logic_error, manager_path,
        "cannot find pass.: has_pass(handler)");
    EXPECT_LOCATED_THROW(encoder.add_mesh_draw_commands(9, 0, all_bits, 0, out), std::logic_error, manager_path,
        "cannot find mesh.: has_mesh(handler)");
    EXPECT_EQ(out.size(), 1u);
}

TEST_F(encoder_fixture, only_the_first_encoding_logs_its_commands)
{
    zyk::testing::log_capture logs;
    probe_encoder encoder("probe_channel", &resources, &trace);
    encoder.script = [this](probe_encoder& e, commands& out) {
        e.add_pass_command(pass_a, out);
        // The largest 32-bit value is stored as the draw id but printed as a signed number, hence
        // -1 in the expected lines.
        e.add_mesh_draw_commands(two_drawables, 3, all_bits, static_cast<std::uint32_t>(-1), out);
        e.add_blit_command(7, 9, 5, out);
    };
    // A new encoder is already in its first encoding, yet logs nothing until begin_encode runs.
    EXPECT_TRUE(encoder.is_first_encode());
    EXPECT_FALSE(encoder.is_logging_commands());

    commands out;
    encoder.encode_commands(list, out);
    EXPECT_EQ(logs.messages(zyk::severity_level::debug), (std::vector<std::string>{
                         "pass begin command added. pass id: 7. cond bits: 48",
                         "draw command added. drawable id: 4. shader id: 3. cond bits: 18446744073709551615. draw id -1",
                         "draw command added. drawable id: 5. shader id: 3. cond bits: 18446744073709551615. draw id -1",
                         "blit command added. src pass id: 7. dst pass id: 9. cond bits: 5",
                     }));

    logs.clear();
    encoder.encode_commands(list, out);
    // The second run appends its four commands to the same list, giving 8, but logs none of them.
    EXPECT_EQ(out.size(), 8u);
    EXPECT_TRUE(logs.messages(zyk::severity_level::debug).empty());
    // first_encode is still set while the first encoding appends.
    EXPECT_EQ(encoder.first_seen, (std::vector<bool>{true, false}));
    EXPECT_FALSE(encoder.is_logging_commands());
}

TEST_F(encoder_fixture, an_encoder_may_stay_in_first_encode)
{
    probe_encoder encoder("probe", &resources, &trace, /*first_encode_after=*/true);
    commands out;
    encoder.encode_commands(list, out);
    encoder.encode_commands(list, out);
    EXPECT_EQ(encoder.first_seen, (std::vector<bool>{true, true}));
    // Staying in first encode does not leave logging on between encodings; end_encode switches it
    // off either way.
    EXPECT_FALSE(encoder.is_logging_commands());
}

TEST_F(encoder_fixture, aggregate_runs_its_encoders_in_insertion_order)
{
    zyk::render_commands_encoders_aggregate aggregate(&resources);
    std::uint64_t counter = 4;
    std::uint64_t mask = 8;
    // Starts with one default command, so a cleared list would show in the size.
    commands out{rak::render_command{}};
    aggregate.assign_draw_bits(list, counter, mask);
    aggregate.encode_commands(list, out);
    EXPECT_EQ(counter, 4u);
    EXPECT_EQ(mask, 8u);
    EXPECT_EQ(out.size(), 1u);
    EXPECT_TRUE(trace.empty());

    for (const char* name : {"face", "morph", "main"}) {
        auto encoder = std::make_unique<probe_encoder>(name, &resources, &trace);
        // Only the middle encoder uses the other pass, so the targets 7, 9, 7 also prove the
        // order.
        const std::uint32_t pass = std::string(name) == "morph" ? pass_b : pass_a;
        // The pass is captured by value because the script runs after this loop iteration has
        // ended.
        encoder->script = [pass](probe_encoder& e, commands& c) { e.add_pass_command(pass, c); };
        aggregate.add_encoder(std::move(encoder));
    }
    aggregate.assign_draw_bits(list, counter, mask);
    aggregate.encode_commands(list, out);
    EXPECT_EQ(trace, (std::vector<std::string>{"face bits", "morph bits", "main bits", "face encode",
                         "morph encode", "main encode"}));
    // Three encoders raise the counter from 4 to 7. The mask becomes 8 | 1 = 9, as setting bit 0
    // again changes nothing.
    EXPECT_EQ(counter, 7u);
    EXPECT_EQ(mask, 9u);
    ASSERT_EQ(out.size(), 4u);
    // The aggregate appends after what was there and never clears.
    EXPECT_EQ(out[1].target_idx, 7u);
    EXPECT_EQ(out[2].target_idx, 9u);
    EXPECT_EQ(out[3].target_idx, 7u);
}

} // namespace
