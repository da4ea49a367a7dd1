#pragma once

#include <zyk/scene/internal/types.hpp>
#include <zyk/utils/logging.hpp>

#include <cstdint>
#include <vector>

namespace rak {
struct fx_resources;
struct texture_info;
} // namespace rak

namespace zyk {

// Turns texture descriptions into textures of the effect's GPU resource
// description. Every texture reaches the GPU layer as a KTX 1.1 file: KTX
// data is passed on unchanged, raw pixels are wrapped by convert_to_ktx.
class textures_builder : public logged_object {
public:
    explicit textures_builder(::rak::fx_resources& resources);
    ~textures_builder() override;

    // Returns the new texture's id, its index in the texture list. A
    // failure (filter mode, KTX conversion) leaves the entry in the list
    // without data and its id out of get_texture_ids().
    std::uint32_t build(const texture_description& description);

    // The ids of every texture built, in build order.
    [[nodiscard]] const std::vector<std::uint32_t>& get_texture_ids() const noexcept { return m_texture_ids; }

    // Fills the entry's data: nothing for a description without data, a
    // copy of KTX data, raw pixels wrapped as KTX.
    virtual void make_ktx(const texture_description& description, ::rak::texture_info& entry);

private:
    ::rak::fx_resources* m_resources;
    std::vector<std::uint32_t> m_texture_ids;
};

} // namespace zyk
