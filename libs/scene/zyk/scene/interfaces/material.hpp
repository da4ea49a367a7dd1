#pragma once

namespace zyk::interfaces {

// Shaders, parameters and render state with which sub-geometries are drawn.
class material {
public:
    virtual ~material() = default;
};

} // namespace zyk::interfaces
