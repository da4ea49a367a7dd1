#pragma once

#include <zyk/scene/interfaces/render_target.hpp>
#include <zyk/scene/internal/types.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace zyk {
class render_engine;
}

namespace zyk::assets {

// An off-screen drawing target; its build registers a render pass.
class render_target
    : public interfaces::render_target
    , public std::enable_shared_from_this<render_target> {
public:
    using extent = std::pair<std::uint32_t, std::uint32_t>;

    render_target(float scale, std::uint32_t width, std::uint32_t height, extent current_size, extent base_size,
        std::string name, render_engine* engine);

    [[nodiscard]] std::string get_name() override;

    void build();
    [[nodiscard]] std::uint32_t get_pass_id() const noexcept { return m_pass_id; }
    [[nodiscard]] float get_scale() const noexcept { return m_scale; }
    [[nodiscard]] extent get_current_size() const noexcept { return m_current_size; }
    [[nodiscard]] extent get_base_size() const noexcept { return m_base_size; }
    [[nodiscard]] std::uint32_t get_samples() const noexcept { return m_samples; }

private:
    std::string m_name;
    float m_scale;
    std::uint32_t m_width;
    std::uint32_t m_height;
    extent m_current_size;
    extent m_base_size;
    std::uint32_t m_samples = 1;
    std::uint32_t m_pass_id = invalid_id;
    render_engine* m_render_engine;
};

} // namespace zyk::assets
