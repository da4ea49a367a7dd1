#pragma once

#include <string>
#include <vector>

namespace zyk::interfaces {

// Geometry split into named sub-geometries, with optional bone animations.
class mesh {
public:
    virtual ~mesh() = default;

    [[nodiscard]] virtual std::string get_name() = 0;
    [[nodiscard]] virtual std::vector<std::string> get_sub_geometries() = 0;
    [[nodiscard]] virtual std::vector<std::string> get_animations() = 0;
};

} // namespace zyk::interfaces
