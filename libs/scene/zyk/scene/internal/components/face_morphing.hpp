#pragma once

#include <zyk/scene/interfaces/face_morphing.hpp>
#include <zyk/scene/internal/components/component_base.hpp>

namespace zyk::components {

// Applies a mesh morph to the face of its entity. The enabled flag follows
// the presence of the face tracked above the entity.
class face_morphing
    : public component_base
    , public interfaces::face_morphing
    , public std::enable_shared_from_this<face_morphing> {
public:
    [[nodiscard]] interfaces::component_type get_component_type() const override;
    [[nodiscard]] std::shared_ptr<interfaces::face_morphing> as_face_morphing() override;

    void set_morphing(const std::shared_ptr<interfaces::morphing>& morphing) override;
    [[nodiscard]] std::shared_ptr<interfaces::morphing> get_morphing() override;
    [[nodiscard]] std::shared_ptr<interfaces::beauty_morphing> as_beauty_morphing() override;
    [[nodiscard]] bool is_enabled() override;
    void set_enabled(bool enabled) override;
    void set_weight(float weight) override;
    [[nodiscard]] float get_weight() override;

private:
    std::shared_ptr<interfaces::morphing> m_morphing;
    bool m_enabled = true;
    float m_weight = 1.0f;
};

// A face morphing of a beauty morph, with the three weights of the warp.
class beauty_morphing
    : public face_morphing
    , public interfaces::beauty_morphing {
public:
    [[nodiscard]] std::shared_ptr<interfaces::beauty_morphing> as_beauty_morphing() override;

    void set_face_weight(float weight) override;
    [[nodiscard]] float get_face_weight() override;
    void set_nose_weight(float weight) override;
    [[nodiscard]] float get_nose_weight() override;
    void set_eyes_weight(float weight) override;
    [[nodiscard]] float get_eyes_weight() override;

private:
    float m_face_weight = 0.0f;
    float m_eyes_weight = 0.0f;
    float m_nose_weight = 0.0f;
};

} // namespace zyk::components
