#include <zyk/types/transformation.hpp>

#include <zyk/testing/located.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using zyk::point2d;
using zyk::rect;
using zyk::transformation;
using zyk::testing::located;
using zyk::testing::message_of;
using zyk::testing::without_line;

const std::string source = "libs/types/zyk/types/transformation";

transformation from(std::initializer_list<float> values)
{
    return transformation(values.begin());
}

void expect_point_near(point2d actual, point2d expected, float tolerance = 1e-4f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
}

TEST(transformation, scale_translation_and_rotation)
{
    const transformation plain(2, 2, 10, 20, 0, false, false);
    EXPECT_EQ(plain.transform_point({1, 1}), (point2d{12, 22}));

    // The translation is turned too.
    const transformation turned(2, 2, 10, 20, 90, false, false);
    expect_point_near(turned.transform_point({1, 0}), {-20, 12});

    const transformation flipped(1, 3, 0, 0, 0, true, true);
    EXPECT_EQ(flipped.transform_point({2, 2}), (point2d{-2, -6}));

    // No lower bound on the translation.
    EXPECT_NO_THROW(transformation(1, 1, -500000, 0, 0, false, false));
}

TEST(transformation, constructor_checks)
{
    const rect good{0, 0, 10, 10};
    struct row {
        std::string text;
        std::string expected;
    };
    const row rows[] = {
        // The scale is tested before the translation.
        {message_of<std::logic_error>([] { (void)transformation(0, 1, 200000, 0, 0, false, false); }),
         located(source, "scale_x > 0 && scale_y > 0")},
        {message_of<std::logic_error>([] { (void)transformation(1, -1, 0, 0, 0, false, false); }),
         located(source, "scale_x > 0 && scale_y > 0")},
        {message_of<std::logic_error>([] { (void)transformation(1, 1, 0, 100000, 0, false, false); }),
         located(source, "t_x < 100000 && t_y < 100000")},
        {message_of<std::logic_error>([&] { (void)transformation(rect{0, 0, 0, 10}, good); }),
         located(source, "source_rect.is_valid()")},
        {message_of<std::logic_error>([&] { (void)transformation(good, rect{0, 0, 10, -1}); }),
         located(source, "target_rect.is_valid()")},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(without_line(r.text), r.expected);
    }
}

TEST(transformation, rectangle_to_rectangle)
{
    const transformation stretch(rect{0, 0, 100, 100}, rect{0, 0, 200, 50});
    EXPECT_EQ(stretch.transform_point({0, 0}), (point2d{0, 0}));
    EXPECT_EQ(stretch.transform_point({100, 100}), (point2d{200, 50}));

    // A rectangle onto itself is exactly the identity, odd sizes included.
    for (const rect& r : {rect{0, 0, 100, 100}, rect{-321, -17, 641, 35}}) {
        EXPECT_EQ(transformation(r, r).get_matrix_raw(), transformation().get_matrix_raw());
    }

    // flip_x alone mirrors about the centre.
    const rect r{10, 20, 100, 50};
    const transformation mirror(r, r, 0, true, false);
    EXPECT_EQ(mirror.transform_point({10, 30}), (point2d{110, 30}));
    EXPECT_EQ(mirror.transform_point({60, 45}), (point2d{60, 45}));
    EXPECT_EQ(mirror.transform_rect(r), r);

    // A quarter turn swaps the sides: the top-left corner lands top-right.
    const transformation quarter(rect{0, 0, 100, 50}, rect{0, 0, 50, 100}, 90, false, false);
    expect_point_near(quarter.transform_point({0, 0}), {50, 0});
    expect_point_near(quarter.transform_point({100, 50}), {0, 100});
    EXPECT_EQ(quarter.transform_rect(rect{0, 0, 100, 50}), (rect{0, 0, 50, 100}));
}

TEST(transformation, rectangle_mapping)
{
    EXPECT_EQ(transformation(90).transform_rect(rect{0, 0, 10, 10}), (rect{-10, 0, 10, 10}));

    // An empty rectangle keeps only its mapped origin, rounded half away from zero.
    const transformation shift(1, 1, 0.5f, -2.5f, 0, false, false);
    EXPECT_EQ(shift.transform_rect(rect{5, 5, 0, 3}), (rect{6, 3, 0, 0}));
    EXPECT_EQ(shift.transform_rect(rect{-1, 0, 4, -3}), (rect{-1, -3, 0, 0}));
    // Mirrored corners are ordered again.
    EXPECT_EQ(transformation(1, 1, 0, 0, 0, true, false).transform_rect(rect{2, 3, 4, 5}), (rect{-6, 3, 4, 5}));
}

TEST(transformation, perspective_divide)
{
    // W of 2 halves X and Y.
    EXPECT_EQ(from({1, 0, 0, 0, 1, 0, 0, 0, 2}).transform_point({3, 5}), (point2d{1.5f, 2.5f}));
    EXPECT_EQ(from({1, 0, 0, 0, 1, 0, 0.5f, 0, 1}).transform_point({2, 4}), (point2d{1, 2}));
}

TEST(transformation, composition_order)
{
    const transformation scale(2, 2, 0, 0, 0, false, false);
    const transformation shift(1, 1, 3, 0, 0, false, false);
    // scale first, then shift.
    EXPECT_EQ((scale * shift).transform_point({1, 1}), (point2d{5, 2}));
    EXPECT_EQ((shift * scale).transform_point({1, 1}), (point2d{8, 2}));

    const auto chained = scale.chain(std::make_shared<transformation>(shift));
    EXPECT_TRUE(chained->equals(scale * shift));
    EXPECT_EQ(chained->transform_point({1, 1}), (point2d{5, 2}));
}

TEST(transformation, equality_and_views)
{
    const transformation t = from({1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(t.get_matrix(), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(t.transpose(), (transformation::matrix_t{1, 4, 7, 2, 5, 8, 3, 6, 9}));
    EXPECT_TRUE(t.clone()->equals(t));

    EXPECT_TRUE(from({-0.0f, 0, 0, 0, 1, 0, 0, 0, 1}).equals(from({0, 0, 0, 0, 1, 0, 0, 0, 1})));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const transformation with_nan = from({nan, 0, 0, 0, 1, 0, 0, 0, 1});
    EXPECT_FALSE(with_nan.equals(with_nan));
}

TEST(transformation, inverse)
{
    EXPECT_EQ(from({2, 0, 0, 0, 2, 0, 0, 0, 1}).inverse().get_matrix_raw(),
        (transformation::matrix_t{0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 1}));

    // A singular matrix fails with the bare text, through either form.
    const std::string singular = "transformation::inverse(): transformation matrix is singular";
    const transformation zero = from({0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(message_of<std::logic_error>([&] { (void)zero.inverse(); }), singular);
    const std::shared_ptr<zyk::interfaces::transformation> shared = std::make_shared<transformation>(zero);
    EXPECT_EQ(message_of<std::logic_error>([&] { (void)shared->inverse(); }), singular);

    // An affine matrix whose last row is only nearly (0, 0, 1) gets exactly that.
    const transformation affine = from({0, -2, 7, 3, 0, -1, 1e-7f, -2e-7f, 1.0000002f});
    const auto inverse = affine.inverse().get_matrix_raw();
    EXPECT_EQ(inverse[6], 0.0f);
    EXPECT_EQ(inverse[7], 0.0f);
    EXPECT_EQ(inverse[8], 1.0f);

    // A projective matrix round-trips a point.
    const transformation projective = from({1.5f, 0.2f, 3, -0.1f, 0.9f, 4, 0.001f, 0.002f, 1});
    const auto back = projective.inverse();
    expect_point_near(back.transform_point(projective.transform_point({30, 40})), {30, 40}, 1e-3f);
    const std::shared_ptr<zyk::interfaces::transformation> public_form = std::make_shared<transformation>(projective);
    expect_point_near(public_form->inverse()->transform_point(projective.transform_point({30, 40})), {30, 40}, 1e-3f);
}

// The table position of a virtual function under the Itanium C++ ABI (gcc
// and clang here): a pointer to a virtual member holds 1 + its byte offset
// in the table.
template<typename F>
std::size_t table_slot(F member)
{
    struct representation {
        std::uintptr_t pointer;
        std::ptrdiff_t adjustment;
    };
    static_assert(sizeof(F) == sizeof(representation));
    representation r{};
    std::memcpy(&r, &member, sizeof(r));
    EXPECT_EQ(r.pointer % sizeof(void*), 1u) << "not a virtual member";
    return (r.pointer - 1) / sizeof(void*);
}

struct slot_reader : zyk::interfaces::transformation {
    static std::vector<std::size_t> slots()
    {
        // The destructor takes the first two entries (complete and deleting).
        using iface = zyk::interfaces::transformation;
        return {table_slot(&iface::chain), table_slot(&iface::transform_point), table_slot(&iface::transform_rect),
            table_slot(&iface::equals), table_slot(&slot_reader::inverse_shared), table_slot(&iface::clone),
            table_slot(&iface::get_matrix)};
    }
};

TEST(transformation, public_interface_table_order)
{
    // Hosts call through the table: destructor, chain, transform_point,
    // transform_rect, equals, inverse, clone, get_matrix.
    EXPECT_EQ(slot_reader::slots(), (std::vector<std::size_t>{2, 3, 4, 5, 6, 7, 8}));
}

TEST(transformation, rotation_decomposition)
{
    using params = transformation::params;
    EXPECT_EQ(from({-1, 0, 0, 0, 1, 0, 0, 0, 1}).get_rotation(), (params{1, 1, 0, 0, 180, false, true}));
    EXPECT_EQ(transformation(45).get_rotation(), std::nullopt);
    EXPECT_EQ(from({1, 0, 0, 0, 1, 0, 0.001f, 0, 1}).get_rotation(), std::nullopt);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(from({nan, 0, 0, 0, 1, 0, 0, 0, 1}).get_rotation(), std::nullopt);

    // Quarter turns written with exact zeros on the diagonal come back as the
    // same turns built through the constructor, translation and scales kept.
    struct exact_row {
        transformation matrix;
        params expected;
    };
    const exact_row exact_rows[] = {
        {from({0, -1, 0, 1, 0, 0, 0, 0, 1}), {1, 1, 0, 0, 90, false, false}},
        {from({0, 1, 0, -1, 0, 0, 0, 0, 1}), {1, 1, 0, 0, 270, false, false}},
        {from({0, 1, 0, 1, 0, 0, 0, 0, 1}), {1, 1, 0, 0, 90, false, true}},
        {from({0, -1, 0, -1, 0, 0, 0, 0, 1}), {1, 1, 0, 0, 270, false, true}},
        {from({0, -3, 4, 2, 0, 5, 0, 0, 1}), {2, 3, 4, 5, 90, false, false}},
    };
    for (const auto& r : exact_rows) {
        EXPECT_EQ(r.matrix.get_rotation(), r.expected) << ::testing::PrintToString(r.matrix.get_matrix());
        const auto& e = r.expected;
        const auto built = transformation(e.scale_x, e.scale_y, 0, 0, e.rotation, false, e.flip_y).get_rotation();
        ASSERT_TRUE(built.has_value());
        EXPECT_EQ(built->rotation, e.rotation);
        EXPECT_EQ(built->flip_y, e.flip_y);
    }

    // Every quarter turn, mirrored vertically or not, comes back as built;
    // the translation comes back as it stands in the matrix.
    for (std::uint32_t rotation : {0u, 90u, 180u, 270u}) {
        for (bool flip_y : {false, true}) {
            const transformation t(2, 3, 5, 6, rotation, false, flip_y);
            const auto p = t.get_rotation();
            ASSERT_TRUE(p.has_value()) << rotation << " " << flip_y;
            EXPECT_EQ(p->rotation, rotation) << flip_y;
            EXPECT_EQ(p->flip_y, flip_y) << rotation;
            EXPECT_FALSE(p->flip_x);
            EXPECT_NEAR(p->scale_x, 2, 1e-5f);
            EXPECT_NEAR(p->scale_y, 3, 1e-5f);
            EXPECT_EQ(p->t_x, t.get_matrix_raw()[2]);
            EXPECT_EQ(p->t_y, t.get_matrix_raw()[5]);
        }
    }
}

} // namespace
