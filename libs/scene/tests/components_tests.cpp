/*
 * Checks the casts, defaults and matrix results of scene components, each built on its own without
 * a scene. A cast to the component's own kind returns a shared pointer that counts as another
 * owner, which is why nearly all the objects here live in a shared_ptr; a cast to a wrong kind
 * throws. The tracker and morphing tests write through setters and read back, looking also for
 * side effects on neighbouring values. The transformation tests compare whole matrices where the
 * numbers are exact, and otherwise map points through the matrix and allow a small tolerance.
 */
#include <zyk/testing/located.hpp>

#include <zyk/scene/interfaces/morphing.hpp>
#include <zyk/scene/internal/components/face_morphing.hpp>
#include <zyk/scene/internal/components/face_tracker.hpp>
#include <zyk/scene/internal/components/transformation.hpp>

#include <cmath>
#include <numbers>

namespace {

using zyk::interfaces::component_type;
using zyk::interfaces::vec3;
using zyk::math::float3;

// The expected location depends on which source refuses the cast: as_beauty_morphing is refused in
// face_morphing, the other wrong casts here in component_base.
constexpr const char* component_base_path = "libs/scene/zyk/scene/internal/components/component_base";
constexpr const char* face_morphing_path = "libs/scene/zyk/scene/internal/components/face_morphing";

TEST(component_cast, wrong_kinds_raise_and_own_kind_shares_ownership)
{
    const auto t = std::make_shared<zyk::components::transformation>();
    EXPECT_EQ(t->get_component_type(), component_type::transformation);
    EXPECT_LOCATED_THROW((void)t->as_mesh_instance(), std::logic_error, component_base_path, "Bad component cast");
    EXPECT_LOCATED_THROW((void)t->as_face_tracker(), std::logic_error, component_base_path, "Bad component cast");
    EXPECT_LOCATED_THROW((void)t->as_face_morphing(), std::logic_error, component_base_path, "Bad component cast");

    const auto view = t->as_transformation();
    EXPECT_EQ(view.get(), static_cast<zyk::interfaces::transformation_3d*>(t.get()));
    EXPECT_EQ(t.use_count(), 2);  // the view shares ownership with the holder

    const auto tracker = std::make_shared<zyk::components::face_tracker>();
    EXPECT_EQ(tracker->get_component_type(), component_type::face_tracker);
    EXPECT_EQ(tracker->as_face_tracker().get(), static_cast<zyk::interfaces::face_tracker*>(tracker.get()));
    EXPECT_LOCATED_THROW((void)tracker->as_transformation(), std::logic_error,
        component_base_path, "Bad component cast");
}

// A component on the stack has no shared_ptr owner to share with, so even the right cast fails,
// and with the standard library's error instead of the logic_error of a wrong kind.
TEST(component_cast, own_cast_of_an_unowned_component_is_bad_weak_ptr)
{
    zyk::components::transformation t;
    EXPECT_THROW((void)t.as_transformation(), std::bad_weak_ptr);
}

TEST(morphing_components, kinds_casts_and_defaults)
{
    const auto plain = std::make_shared<zyk::components::face_morphing>();
    const auto beauty = std::make_shared<zyk::components::beauty_morphing>();
    // Both classes report the same component type, so the type alone can't tell a beauty morphing
    // from a plain one; as_beauty_morphing can, by throwing for the plain one.
    EXPECT_EQ(plain->get_component_type(), component_type::face_morphing);
    EXPECT_EQ(beauty->get_component_type(), component_type::face_morphing);

    EXPECT_LOCATED_THROW((void)plain->as_beauty_morphing(), std::logic_error, face_morphing_path, "Bad component cast");
    const auto as_beauty = beauty->as_beauty_morphing();
    EXPECT_EQ(as_beauty.get(), static_cast<zyk::interfaces::beauty_morphing*>(beauty.get()));
    EXPECT_EQ(beauty->as_face_morphing().get(), static_cast<zyk::interfaces::face_morphing*>(beauty.get()));
    EXPECT_EQ(beauty.use_count(), 2);  // as_face_morphing's temporary is gone, as_beauty remains

    EXPECT_TRUE(beauty->is_enabled());
    EXPECT_EQ(beauty->get_weight(), 1.0f);
    EXPECT_EQ(beauty->get_face_weight(), 0.0f);
    EXPECT_EQ(beauty->get_nose_weight(), 0.0f);
    EXPECT_EQ(beauty->get_eyes_weight(), 0.0f);

    // Changing one weight must leave the other two at 0, which shows that they are stored apart.
    beauty->set_nose_weight(0.5f);
    EXPECT_EQ(beauty->get_nose_weight(), 0.5f);
    EXPECT_EQ(beauty->get_face_weight(), 0.0f);
    EXPECT_EQ(beauty->get_eyes_weight(), 0.0f);

    beauty->set_morphing(nullptr);
    EXPECT_EQ(beauty->get_morphing(), nullptr);
}

TEST(face_tracker_component, defaults_triggers_and_face_binding)
{
    const auto tracker = std::make_shared<zyk::components::face_tracker>();
    EXPECT_FALSE(tracker->has_face());
    EXPECT_FALSE(tracker->is_mouth_open() || tracker->is_smiling() || tracker->is_eyebrows_up() || tracker->is_disgust());
    EXPECT_EQ(tracker->get_eyes_status(), (zyk::interfaces::eyes_status{true, true}));

    tracker->set_face_present(true);
    // The values alternate so that swapping two neighbouring arguments, or the two eye flags,
    // would fail the checks below.
    tracker->set_triggers(true, false, true, false, {false, true});
    EXPECT_TRUE(tracker->is_mouth_open());
    EXPECT_FALSE(tracker->is_smiling());
    EXPECT_TRUE(tracker->is_eyebrows_up());
    EXPECT_FALSE(tracker->is_disgust());
    EXPECT_EQ(tracker->get_eyes_status(), (zyk::interfaces::eyes_status{false, true}));

    // A new face does not reset what the updaters wrote.
    tracker->set_face(nullptr);
    EXPECT_EQ(tracker->get_face(), nullptr);
    EXPECT_TRUE(tracker->has_face());
    EXPECT_TRUE(tracker->is_mouth_open());
}

float3 apply(const zyk::math::mat4& m, float3 p)
{
    return zyk::math::transform_point(m, p);
}

// Exact comparison would fail after a rotation: the float nearest pi/2 is slightly off, so its
// cosine is about -4e-8 and not 0.
void expect_near(float3 actual, float3 expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-6f);
    EXPECT_NEAR(actual.y, expected.y, 1e-6f);
    EXPECT_NEAR(actual.z, expected.z, 1e-6f);
}

TEST(transformation_component, new_component_is_identity_and_dirty)
{
    const auto t = std::make_shared<zyk::components::transformation>();
    EXPECT_EQ(t->get_translation(), (vec3{0, 0, 0}));
    EXPECT_EQ(t->get_rotation(), (vec3{0, 0, 0}));
    EXPECT_EQ(t->get_scale(), (vec3{1, 1, 1}));
    EXPECT_EQ(t->get_local_matrix(), zyk::math::identity());
    EXPECT_EQ(t->get_world_matrix(), zyk::math::identity());
    // Dirty although both matrices already hold the identity; the setters used in the later tests
    // clear the flag.
    EXPECT_TRUE(t->is_dirty());
}

TEST(transformation_component, scale_then_translation_leaves_translation_unscaled)
{
    const auto t = std::make_shared<zyk::components::transformation>();
    t->set_scale({2, 2, 2});
    t->set_translation({1, 0, 0});
    // The translation sits in the thirteenth to fifteenth values. Scale acts first, so x = 1 maps
    // to 2 * 1 + 1 = 3; the other order would give 2 * (1 + 1) = 4 and store a 2 where this has a
    // 1.
    const zyk::math::mat4 expected{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 0, 0, 1};
    EXPECT_EQ(t->get_local_matrix(), expected);
    EXPECT_FALSE(t->is_dirty());
}

TEST(transformation_component, rotation_axes_and_order)
{
    constexpr float half_pi = std::numbers::pi_v<float> / 2;
    const auto t = std::make_shared<zyk::components::transformation>();

    // Angles are in radians, and a positive quarter turn about z takes x to y.
    t->set_rotation({0, 0, half_pi});
    expect_near(apply(t->get_local_matrix(), {1, 0, 0}), {0, 1, 0});

    // Each call replaces all three angles, so the turn about z is gone here.
    t->set_rotation({half_pi, 0, 0});
    expect_near(apply(t->get_local_matrix(), {0, 1, 0}), {0, 0, 1});

    // Rx(pi/2) * Ry(pi/2): y is applied first. (1, 0, 0) -> (0, 0, -1) -> (0, 1, 0).
    // The other order would give (0, 0, -1).
    t->set_rotation({half_pi, half_pi, 0});
    expect_near(apply(t->get_local_matrix(), {1, 0, 0}), {0, 1, 0});
    // This point lies on the y axis, so the y rotation leaves it alone and only the x rotation
    // moves it, to (0, 0, 1).
    expect_near(apply(t->get_local_matrix(), {0, 1, 0}), {0, 0, 1});
}

TEST(transformation_component, angles_are_not_wrapped_and_setters_leave_the_matrix_current)
{
    const auto t = std::make_shared<zyk::components::transformation>();
    // 7 is more than a full turn (about 6.283), so a wrapped angle would read back as about 0.717.
    t->set_rotation({0, 0, 7});
    EXPECT_EQ(t->get_rotation(), (vec3{0, 0, 7}));
    EXPECT_FALSE(t->is_dirty());
    // A copy, so the matrix left by the setter can be compared with the one update_matrix leaves.
    const auto before = t->get_local_matrix();
    t->update_matrix();
    EXPECT_EQ(t->get_local_matrix(), before);
    expect_near(apply(before, {1, 0, 0}), {std::cos(7.0f), std::sin(7.0f), 0});
}

} // namespace
