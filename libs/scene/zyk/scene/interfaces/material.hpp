#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zyk::interfaces {

class parameter;

// How a material's colour is combined with what is already drawn.
enum class blending_mode : std::uint32_t {
    off = 0,
    alpha = 1,
    premul_alpha = 2,
    screen = 3,
    add = 4,
    multiply = 5,
    min = 6,
    max = 7,
};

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
    virtual void add_parameter(const std::shared_ptr<parameter>& parameter) = 0;
    [[nodiscard]] virtual std::vector<std::shared_ptr<parameter>> get_parameters() = 0;
    virtual void set_state(const state& state) = 0;
    [[nodiscard]] virtual state get_state() = 0;
};

} // namespace zyk::interfaces
