#pragma once

#include <zyk/scene/internal/render/rak_renderer/encoders/render_commands_encoder.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace zyk {

class backend_context;
class entity;

// Every frame, the static-position pass once and then, per tracked face, its
// UV-morph, auto-morph and fisheye passes: the textures that the scene's
// face shaders and the morphs sample later in the frame. Appends nothing
// until the face builder has built a face.
class face_commands_encoder : public render_commands_encoder {
public:
    face_commands_encoder(rak_resources_manager* resources, backend_context& context);
    ~face_commands_encoder() override;

    void assign_draw_bits(render_list& list, std::uint64_t& counter, std::uint64_t& mask) override;
    void encode_commands(render_list& list, commands& out) override;

private:
    backend_context* m_context;
};

// Every frame, the warp field of the face morphs: the morph meshes of the
// face-morphing entities drawn into the draw pass, resolved by a blit where
// the back end multisamples into a separate pass, then blurred horizontally
// and vertically. Appends nothing until the morph builder has built a morph.
class morph_draw_commands_encoder : public render_commands_encoder {
public:
    morph_draw_commands_encoder(rak_resources_manager* resources, backend_context& context);
    ~morph_draw_commands_encoder() override;

    // Records the face-morphing entities of the list's layers, in order.
    void assign_draw_bits(render_list& list, std::uint64_t& counter, std::uint64_t& mask) override;
    void encode_commands(render_list& list, commands& out) override;

    [[nodiscard]] const std::vector<std::shared_ptr<entity>>& get_morph_entities() const noexcept
    {
        return m_morph_entities;
    }

private:
    std::vector<std::shared_ptr<entity>> m_morph_entities;
    backend_context* m_context;
};

} // namespace zyk
