#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zyk::interfaces {

class mesh;

// A tracked face by its index among the faces of a frame, with the mesh drawn
// as that face.
class face {
public:
    virtual ~face() = default;

    [[nodiscard]] virtual std::string get_name() = 0;
    [[nodiscard]] virtual std::uint32_t get_index() = 0;
    virtual void set_index(std::uint32_t index) = 0;
    virtual void set_face_mesh(const std::shared_ptr<mesh>& face_mesh) = 0;
    [[nodiscard]] virtual std::shared_ptr<mesh> get_face_mesh() = 0;
};

} // namespace zyk::interfaces
