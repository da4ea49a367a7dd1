#pragma once

#include <zyk/scene/interfaces/types.hpp>

#include <memory>

namespace zyk::interfaces {

class face;

// Binds an entity to one tracked face and mirrors, for the current frame,
// whether that face is present and which triggers it shows.
class face_tracker {
public:
    static std::shared_ptr<face_tracker> create();

    virtual ~face_tracker() = default;

    virtual void set_face(const std::shared_ptr<face>& face) = 0;
    [[nodiscard]] virtual std::shared_ptr<face> get_face() = 0;
    [[nodiscard]] virtual bool has_face() = 0;
    [[nodiscard]] virtual bool is_mouth_open() = 0;
    [[nodiscard]] virtual bool is_smiling() = 0;
    [[nodiscard]] virtual bool is_eyebrows_up() = 0;
    [[nodiscard]] virtual bool is_disgust() = 0;
    [[nodiscard]] virtual eyes_status get_eyes_status() = 0;
};

} // namespace zyk::interfaces
