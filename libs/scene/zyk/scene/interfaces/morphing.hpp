#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zyk::interfaces {

class mesh;

enum class morphing_type : std::int32_t {
    beauty = 0,
    mesh = 1,
};

// A face deformation: a beauty warp or a warp by a mesh.
class morphing {
public:
    virtual ~morphing() = default;

    virtual void set_type(morphing_type type) = 0;
    [[nodiscard]] virtual morphing_type get_type() = 0;
    [[nodiscard]] virtual std::string get_name() = 0;
    virtual void set_warp_mesh(const std::shared_ptr<mesh>& warp_mesh) = 0;
    [[nodiscard]] virtual std::shared_ptr<mesh> get_warp_mesh() = 0;
};

} // namespace zyk::interfaces
