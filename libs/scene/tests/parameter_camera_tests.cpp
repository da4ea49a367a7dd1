/*
 * Checks the scene's parameter, a named value whose type follows the last setter, and its camera.
 * A getter of another type throws, and the kind of exception and its message depend on the getter.
 * The camera tests compare the stored parameters and the projection matrix, which stays as it was
 * when the parameters are replaced.
 */
#include <zyk/testing/located.hpp>

#include <zyk/scene/internal/camera.hpp>
#include <zyk/scene/internal/parameter.hpp>

namespace {

constexpr const char* parameter_path = "libs/scene/zyk/scene/internal/parameter";

using zyk::parameter;

// Integers and reals check the type first and throw a logic_error that quotes the condition; the
// vector and string getters fail in the variant cast with a runtime_error. Code that catches one
// kind does not catch the other.
TEST(parameter, new_parameter_has_no_type_and_getters_fail_by_kind)
{
    const parameter p("p");
    EXPECT_EQ(p.get_type(), parameter::type::none);
    EXPECT_LOCATED_THROW((void)p.get_integer(), std::logic_error, parameter_path, "m_type == type::integer");
    EXPECT_LOCATED_THROW((void)p.get_real(), std::logic_error, parameter_path, "m_type == type::real");
    EXPECT_LOCATED_THROW((void)p.get_vector4(), std::runtime_error, parameter_path, "Bad variant cast");
    EXPECT_LOCATED_THROW((void)p.get_string(), std::runtime_error, parameter_path, "Bad variant cast");
}

// One object is reused on purpose: each setter has to drop the previous type, and a failed read
// must leave the value in place, as the 5 read after the refused real shows.
TEST(parameter, wrong_type_reads)
{
    parameter p("p");
    p.set_integer(5);
    EXPECT_LOCATED_THROW((void)p.get_real(), std::logic_error, parameter_path, "m_type == type::real");
    EXPECT_EQ(p.get_integer(), 5);

    p.set_real(0.5f);
    EXPECT_LOCATED_THROW((void)p.get_integer(), std::logic_error, parameter_path, "m_type == type::integer");
    EXPECT_EQ(p.get_real(), 0.5f);

    p.set_string("a");
    EXPECT_EQ(p.get_type(), parameter::type::string);
    EXPECT_LOCATED_THROW((void)p.get_vector3(), std::runtime_error, parameter_path, "Bad variant cast");
    EXPECT_LOCATED_THROW((void)p.get_mat2x4(), std::runtime_error, parameter_path, "Bad variant cast");
    EXPECT_EQ(p.get_string(), "a");
}

TEST(parameter, each_setter_sets_its_type_and_value)
{
    parameter p("name");
    // All elements differ, so a swapped or dropped one would show in the comparison.
    const zyk::interfaces::mat2x4 m2{1, 2, 3, 4, 5, 6, 7, 8};
    const zyk::interfaces::mat3x4 m3{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const zyk::interfaces::mat4x4 m4{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

    p.set_vector3({1, 2, 3});
    EXPECT_EQ(p.get_type(), parameter::type::vec3);
    EXPECT_EQ(p.get_vector3(), (zyk::interfaces::vec3{1, 2, 3}));
    p.set_vector4({1, 2, 3, 4});
    EXPECT_EQ(p.get_type(), parameter::type::vec4);
    EXPECT_EQ(p.get_vector4(), (zyk::interfaces::vec4{1, 2, 3, 4}));
    p.set_mat2x4(m2);
    EXPECT_EQ(p.get_type(), parameter::type::mat2x4);
    EXPECT_EQ(p.get_mat2x4(), m2);
    p.set_mat3x4(m3);
    EXPECT_EQ(p.get_type(), parameter::type::mat3x4);
    EXPECT_EQ(p.get_mat3x4(), m3);
    p.set_mat4x4(m4);
    EXPECT_EQ(p.get_type(), parameter::type::mat4x4);
    // Pins the enumerator's number as well, so adding or removing a type before it fails here.
    EXPECT_EQ(static_cast<int>(p.get_type()), 8);
    EXPECT_EQ(p.get_mat4x4(), m4);
    p.set_string("x");
    // A short string is replaced by a long one, so the value has to move from the string's inner
    // buffer to allocated memory.
    p.set_string("longer than the small string buffer of the library");
    EXPECT_EQ(p.get_string(), "longer than the small string buffer of the library");
    EXPECT_EQ(p.get_name(), "name");
}

TEST(camera, defaults_and_fixed_projection)
{
    zyk::camera cam;
    const zyk::interfaces::camera_parameters defaults{zyk::interfaces::projection_type::perspective, 0, 0, 55, 640, 480};
    EXPECT_EQ(cam.get_parameters(), defaults);
    // From 55 degrees and 640 x 480: 1 / tan(27.5 degrees) = 1.920982 is the vertical scale in
    // [5], and dividing by the aspect 4 / 3 gives 1.440737 in [0].
    EXPECT_NEAR(cam.get_projection()[0], 1.440737f, 1e-6f);
    EXPECT_NEAR(cam.get_projection()[5], 1.920982f, 1e-6f);

    // Copied before the change, so that the last check compares old with new and not the matrix
    // with itself.
    const auto projection = cam.get_projection();
    const zyk::interfaces::camera_parameters changed{zyk::interfaces::projection_type::orthographic, 0.1f, 100, 90, 1280, 720};
    cam.set_parameters(changed);
    EXPECT_EQ(cam.get_parameters(), changed);
    EXPECT_EQ(cam.get_projection(), projection);
}

// The camera looks along negative z, so the planes lie at z = -1 and z = -1000 and must land on
// depths -1 and 1 after the division by w.
TEST(camera, projection_maps_near_and_far_planes_to_clip_depth)
{
    const zyk::camera cam;
    const auto& m = cam.get_projection();
    const auto depth = [&](float z) {
        // The matrix is stored by columns: [10] and [14] make clip z, [11] and [15] make clip w.
        // The x and y terms are left out, as for a point on the axis.
        const float clip_z = m[10] * z + m[14];
        const float clip_w = m[11] * z + m[15];
        return clip_z / clip_w;
    };
    EXPECT_NEAR(depth(-1), -1.0f, 1e-5f);
    EXPECT_NEAR(depth(-1000), 1.0f, 1e-5f);
}

} // namespace
