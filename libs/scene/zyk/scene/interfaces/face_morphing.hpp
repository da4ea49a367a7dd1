#pragma once

#include <zyk/scene/interfaces/morphing.hpp>

#include <memory>

namespace zyk::interfaces {

class beauty_morphing;

// Applies a morph asset to the face of its entity.
class face_morphing {
public:
    // Beauty (0) makes a beauty morphing, mesh (1) a plain face morphing;
    // other values raise "invalid morph time.".
    static std::shared_ptr<face_morphing> create(morphing_type type);

    virtual ~face_morphing() = default;

    virtual void set_morphing(const std::shared_ptr<morphing>& morphing) = 0;
    [[nodiscard]] virtual std::shared_ptr<morphing> get_morphing() = 0;
    // Raises "Bad component cast" unless this is a beauty morphing.
    [[nodiscard]] virtual std::shared_ptr<beauty_morphing> as_beauty_morphing() = 0;
    [[nodiscard]] virtual bool is_enabled() = 0;
    virtual void set_enabled(bool enabled) = 0;
    virtual void set_weight(float weight) = 0;
    [[nodiscard]] virtual float get_weight() = 0;
};

// The weights that shape a beauty warp.
class beauty_morphing {
public:
    virtual ~beauty_morphing() = default;

    virtual void set_face_weight(float weight) = 0;
    [[nodiscard]] virtual float get_face_weight() = 0;
    virtual void set_nose_weight(float weight) = 0;
    [[nodiscard]] virtual float get_nose_weight() = 0;
    virtual void set_eyes_weight(float weight) = 0;
    [[nodiscard]] virtual float get_eyes_weight() = 0;
};

} // namespace zyk::interfaces
