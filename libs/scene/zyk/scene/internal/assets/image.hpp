#pragma once

#include <zyk/scene/interfaces/image.hpp>
#include <zyk/scene/internal/types.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace zyk {
class render_engine;
}

namespace zyk::assets {

// Base of every image asset: its name, the render engine that turns it into
// a GPU texture and that texture's id (-1 until built).
class image : public interfaces::image {
public:
    image(std::string name, render_engine* engine);

    [[nodiscard]] std::string get_name() override;
    [[nodiscard]] std::shared_ptr<interfaces::attachment> as_attachment() override;

    // Registers the image's texture with the render engine.
    virtual void build() = 0;

    [[nodiscard]] std::int32_t get_texture_id() const noexcept { return m_texture_id; }

protected:
    // A flat texture of the image's name with no data of its own.
    [[nodiscard]] texture_description basic_description() const;
    void register_texture(const texture_description& description);

    render_engine* m_render_engine;
    std::string m_name;
    std::int32_t m_texture_id = -1;
};

} // namespace zyk::assets
