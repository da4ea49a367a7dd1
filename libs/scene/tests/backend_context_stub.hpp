/*
 * Lets a test construct code that needs a backend context without any real back end: the type
 * given to the constructor is handed back by get_type, while each builder or processor getter
 * throws std::logic_error.
 */
#pragma once

// A backend context that only answers its type; the builders under test
// reach nothing else through it.

#include <zyk/scene/internal/render/rak_renderer/backend_context.hpp>

#include <stdexcept>

namespace zyk::testing {

class backend_context_stub : public backend_context {
public:
    explicit backend_context_stub(backend_context_type type) : m_type(type) {}

    // The getters return references, so there is no null to give back; throwing makes an
    // unexpected request end the test at once instead of running on with a made-up object.
    parameters_builder& get_parameters_builder() override { throw std::logic_error("not in this test"); }
    mesh_builder& get_mesh_builder() override { throw std::logic_error("not in this test"); }
    shader_builder& get_shader_builder() override { throw std::logic_error("not in this test"); }
    textures_builder& get_textures_builder() override { throw std::logic_error("not in this test"); }
    passes_builder& get_passes_builder() override { throw std::logic_error("not in this test"); }
    render_commands_encoder& get_commands_encoder() override { throw std::logic_error("not in this test"); }
    morph_builder& get_morph_builder() override { throw std::logic_error("not in this test"); }
    face_builder& get_face_builder() override { throw std::logic_error("not in this test"); }
    shader_processor& get_shader_processor() override { throw std::logic_error("not in this test"); }
    backend_context_type get_type() const override { return m_type; }

private:
    backend_context_type m_type;
};

} // namespace zyk::testing
