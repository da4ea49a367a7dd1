#pragma once

// The walk over a frame's command list that every back end shares. A back
// end passes a visitor with
//   begin_pass(std::uint32_t pass_idx)
//   draw(const rak::render_command& command, std::size_t draw_position)
//   blit(std::uint32_t destination_pass_idx)
// and the walk decides which commands run and in what order.

#include <zyk/rak/render_command.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zyk::rak::internal {

// Hands every command that runs under `mask` to the visitor, in order. Draws
// are numbered by their position among the draws that run (whether or not a
// pass is open for them). Kind values other than the three command types
// come from outside and are skipped.
template<typename Visitor>
void walk_commands(const std::vector<::rak::render_command>& commands, std::uint64_t mask, Visitor& visitor)
{
    std::size_t draw_position = 0;
    for (const auto& command : commands) {
        if (!::rak::runs_under(command, mask)) {
            continue;
        }
        switch (command.type) {
        case ::rak::command_type::begin_pass:
            visitor.begin_pass(command.target_idx);
            break;
        case ::rak::command_type::draw:
            visitor.draw(command, draw_position++);
            break;
        case ::rak::command_type::blit:
            visitor.blit(command.target_idx);
            break;
        }
    }
}

} // namespace zyk::rak::internal
