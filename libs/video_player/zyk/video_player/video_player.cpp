#include <zyk/video_player/video_player.hpp>

namespace zyk {

video_player::video_player() = default;

video_player::~video_player() = default;

} // namespace zyk
