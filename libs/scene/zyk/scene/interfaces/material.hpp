#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zyk::interfaces {

class parameter;

// Render state of a material.
struct state {
    // 0 off, 1 alpha, 2 premultiplied alpha, 3 screen, 4 add, 5 multiply,
    // 6 min, 7 max.
    std::uint32_t blending = 0;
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
