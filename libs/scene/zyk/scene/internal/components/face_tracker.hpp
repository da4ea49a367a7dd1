/*
 * Declares the component that links a face asset to the per-frame results of tracking it. Data
 * comes in through set_face_present and set_triggers of the concrete class, and goes out through
 * the getters that implement the interface.
 */
#pragma once

#include <zyk/scene/interfaces/face_tracker.hpp>
#include <zyk/scene/internal/components/component_base.hpp>

namespace zyk::components {

// Follows one face asset. The scene updaters write the presence flag and the
// triggers once per frame; the values stay until they write again.
class face_tracker
    : public component_base
    , public interfaces::face_tracker
    , public std::enable_shared_from_this<face_tracker> {
public:
    [[nodiscard]] interfaces::component_type get_component_type() const override;
    [[nodiscard]] std::shared_ptr<interfaces::face_tracker> as_face_tracker() override;

    void set_face(const std::shared_ptr<interfaces::face>& face) override;
    [[nodiscard]] std::shared_ptr<interfaces::face> get_face() override;
    [[nodiscard]] bool has_face() override;
    [[nodiscard]] bool is_mouth_open() override;
    [[nodiscard]] bool is_smiling() override;
    [[nodiscard]] bool is_eyebrows_up() override;
    [[nodiscard]] bool is_disgust() override;
    [[nodiscard]] interfaces::eyes_status get_eyes_status() override;

    void set_face_present(bool present) noexcept { m_face_present = present; }
    void set_triggers(bool mouth_open, bool smile, bool eyebrows_up, bool disgust, interfaces::eyes_status eyes) noexcept;

private:
    // False until the first write, so a new tracker reports no face even when set_face has already
    // given it an asset.
    bool m_face_present = false;
    std::shared_ptr<interfaces::face> m_face;
    bool m_mouth_open = false;
    bool m_smile = false;
    bool m_eyebrows_up = false;
    bool m_disgust = false;
    // Starts with both members true, unlike the other triggers, which start false.
    interfaces::eyes_status m_eyes_status{true, true};
};

} // namespace zyk::components
