#include <zyk/scene/internal/render_engine.hpp>

namespace zyk {

render_engine::render_engine() : logged_object("render_engine") {}

render_engine::render_engine(size fx_size, size surface_size)
    : logged_object("render_engine")
    , m_surface_size(surface_size)
    , m_fx_size(fx_size)
{
}

render_engine::~render_engine() = default;

void render_engine::set_surface_size(size surface_size)
{
    m_surface_size = surface_size;
}

void render_engine::set_fx_size(size fx_size)
{
    // An effect is made only with both sides (its activation refuses a 0),
    // and keeps them: a size with a side of 0 is ignored here too.
    if (fx_size.width == 0 || fx_size.height == 0) {
        return;
    }
    m_fx_size = fx_size;
}

void render_engine::postprocess(scene& /*scene*/) {}

} // namespace zyk
