#include <zyk/audio_player/audio_manager.hpp>

namespace zyk {

audio_manager::audio_manager() = default;

audio_manager::~audio_manager() = default;

} // namespace zyk
