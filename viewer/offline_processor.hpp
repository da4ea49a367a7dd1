#pragma once

// What `main` hands offline processing of pictures and of videos.

#include <filesystem>
#include <functional>
#include <string>

namespace zyk::interfaces {
class effect_player;
} // namespace zyk::interfaces

namespace zyk::viewer {

// The player (not owned), the name given with --result-name (empty when
// none), and what tells whether the effect failed (loading or activating
// it; the player then draws without it): the failure's line, empty while it
// did not. No result is written once it failed.
struct offline_processor {
    interfaces::effect_player* effect_player = nullptr;
    std::string result_name;
    std::function<std::string()> effect_failure;
};

// Whether the processor's effect failed (offline_processor::effect_failure).
[[nodiscard]] bool effect_failed(const offline_processor& processor);
// The line that says a result was not written because the effect failed.
[[nodiscard]] std::string unwritten_for_effect_line(const std::filesystem::path& result);

} // namespace zyk::viewer
