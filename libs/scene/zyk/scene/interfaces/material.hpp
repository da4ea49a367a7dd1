#pragma once

#include <zyk/rak/fx_resources.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zyk::interfaces {

class image;
class parameter;

// How a material's colour is combined with what is already drawn: the GPU
// layer's blend modes (off, alpha, premul_alpha, screen, add, multiply, min,
// max; 0 to 7).
using blending_mode = ::rak::blend_mode;

// Render state of a material.
struct state {
    blending_mode blending = blending_mode::off;
    bool z_write = true;
    bool z_test = false;
    bool color_write = false;
    bool back_faces = false;

    friend bool operator==(const state&, const state&) = default;
};

// Shaders, parameters and render state with which sub-geometries are drawn.
class material {
public:
    virtual ~material() = default;

    [[nodiscard]] virtual std::string get_name() = 0;
    // Appended even after build, when it no longer reaches the block.
    virtual void add_parameter(const std::shared_ptr<parameter>& parameter) = 0;
    [[nodiscard]] virtual std::vector<std::shared_ptr<parameter>> get_parameters() = 0;
    // Until build, removes every entry holding this very object.
    virtual void remove_parameter(const std::shared_ptr<parameter>& parameter) = 0;
    // The first parameter of the name, or null.
    [[nodiscard]] virtual std::shared_ptr<parameter> find_parameter(const std::string& name) = 0;
    // 0 triangle list, 1 line list, 2 point list.
    virtual void set_geometry_topology(std::uint32_t topology) = 0;
    [[nodiscard]] virtual std::uint32_t get_geometry_topology() = 0;
    virtual void set_state(const state& state) = 0;
    [[nodiscard]] virtual state get_state() = 0;
    // Binds an image to a sampler: an existing sampler name gets the new
    // image (also after build); a new name is appended until build.
    virtual void add_image(const std::string& sampler, const std::shared_ptr<image>& image) = 0;
    // The bound images in binding order.
    [[nodiscard]] virtual std::vector<std::shared_ptr<image>> get_images() = 0;
    // Until build, drops the first binding of the sampler name.
    virtual void remove_image(const std::string& sampler) = 0;
    // The sampler names in binding order.
    [[nodiscard]] virtual std::vector<std::string> get_samplers() = 0;
};

} // namespace zyk::interfaces
