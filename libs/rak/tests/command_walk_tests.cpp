// The command walk both back ends share: which commands run, in what order,
// and how draws are numbered.

#include <zyk/rak/internal/command_walk.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using rak::command_type;
using rak::no_index;

struct recorder {
    std::vector<std::string> calls;

    void begin_pass(std::uint32_t pass) { calls.push_back("begin " + std::to_string(pass)); }
    void draw(const rak::render_command& command, std::size_t position)
    {
        calls.push_back("draw " + std::to_string(command.target_idx) + " at " + std::to_string(position));
    }
    void blit(std::uint32_t pass) { calls.push_back("blit " + std::to_string(pass)); }
};

TEST(command_walk, runs_what_the_mask_selects_in_order_and_numbers_the_draws_that_run)
{
    const std::vector<rak::render_command> commands = {
        {0b01, command_type::draw, 0, 9, 0},                   // before any pass: still numbered
        {0b01, command_type::begin_pass, 0, 2, no_index},
        {0b10, command_type::draw, 0, 7, 0},                   // masked out: not numbered
        {0b11, command_type::draw, 0, 3, 0},
        {0b01, static_cast<command_type>(7), 0, 1, no_index}, // not a command type
        {0b01, command_type::blit, 0, 4, no_index},
        {0b00, command_type::begin_pass, 0, 5, no_index},      // no bit at all
        {0b01, command_type::draw, 0, 5, 1},
    };
    recorder r;
    zyk::rak::internal::walk_commands(commands, 0b01, r);
    EXPECT_EQ(r.calls,
              (std::vector<std::string>{"draw 9 at 0", "begin 2", "draw 3 at 1", "blit 4", "draw 5 at 2"}));

    recorder none;
    zyk::rak::internal::walk_commands(commands, 0, none);
    EXPECT_TRUE(none.calls.empty());
}

} // namespace
