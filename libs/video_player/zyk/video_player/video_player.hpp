#pragma once

namespace zyk {

// Serves the video textures of effects. An effect's asset manager hands it
// to every video image it makes.
class video_player {
public:
    video_player();
    ~video_player();

    video_player(const video_player&) = delete;
    video_player& operator=(const video_player&) = delete;
};

} // namespace zyk
