#pragma once

// Owns one OpenGL 2D texture object: creates its name, sets its sampling
// parameters and deletes it. It allocates no storage; the owner does that
// with the name it exposes. Every OpenGL call is followed by the error check
// of zyk::gl::context_info, so failures become warnings and nothing is thrown.
// Every operation leaves GL_TEXTURE_2D of the active unit bound to 0.

#include <cstdint>

namespace zyk::renderer_common::gl {

class texture_handler {
public:
    // A new texture: minification GL_NEAREST, magnification GL_LINEAR.
    texture_handler();
    ~texture_handler();

    texture_handler(const texture_handler&) = delete;
    texture_handler& operator=(const texture_handler&) = delete;

    // Both wrap modes GL_CLAMP_TO_EDGE.
    void set_clamp_to_edge();
    // Both filters GL_LINEAR.
    void set_linear_filtering();

    [[nodiscard]] std::uint32_t get_texture_id() const noexcept { return texture_id; }

private:
    std::uint32_t texture_id = 0;
};

} // namespace zyk::renderer_common::gl
