/*
 * Checks how the "clear" member of an attachment's JSON becomes a clear colour and a load
 * operation. A test builds an attachment in a known state, passes parsed JSON to the deserializer
 * and compares the whole operations value, so a stray change to the store operation or pixel
 * format fails too. Refused input must throw and also leave that value as it was. The last test
 * covers the image cast and the attachment's own colour setter.
 */
#include <zyk/testing/located.hpp>

#include <zyk/scene/internal/assets/attachment.hpp>
#include <zyk/scene/internal/assets/texture.hpp>
#include <zyk/scene/internal/scene_json_deserializer.hpp>

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>

namespace {

using ::testing::EndsWith;
using nlohmann::json;
using operations = zyk::assets::attachment::operations;

// Operations with the given load operation, stored, in four 8-bit channels.
operations ops(zyk::load_operation load, std::array<float, 4> color)
{
    return {load, zyk::store_operation::store, zyk::pixel_format_code::rgba8, color};
}

// An attachment as the attachments step leaves it before reading "clear":
// clear colour (0, 0, 0, 0) and the load operation of "load_state".
std::shared_ptr<zyk::assets::attachment> made_attachment(zyk::load_operation load = zyk::load_operation::load)
{
    auto a = std::make_shared<zyk::assets::attachment>("color0", nullptr);
    // The zero alpha matters: accepted forms end with alpha 1, so a stray write of even a black
    // clear colour would differ from this start value.
    a->set_operations({load, zyk::store_operation::store, zyk::pixel_format_code::rgba8, {0, 0, 0, 0}});
    return a;
}

// Takes a concrete attachment, so a failed cast can't be reached through this helper; the last
// test calls get_clear_color directly to pass a texture.
void read_clear(const json& object, const std::shared_ptr<zyk::assets::attachment>& a)
{
    zyk::scene_json_deserializer::get_clear_color(object, a);
}

TEST(attachment_clear_color, valid_forms)
{
    struct row {
        const char* text;
        std::array<float, 4> color;
    };
    // A single number fills red, green and blue; three or four numbers set them in order, and
    // alpha is 1 either way. Booleans read as 1 and 0. The largest 64-bit unsigned value has no
    // exact float, but the expected literal rounds to 2^64 as well.
    const row rows[] = {
        {R"({"clear": [0.25]})", {0.25f, 0.25f, 0.25f, 1}},
        {R"({"clear": [1, 0, 0, 0.5]})", {1, 0, 0, 1}},  // the fourth is not the alpha
        {R"({"clear": [255, 128, 0]})", {255, 128, 0, 1}},  // unscaled and unclamped
        {R"({"clear": [true, false, 0]})", {1, 0, 0, 1}},
        {R"({"clear": [-1, 18446744073709551615, 2]})", {-1, 18446744073709551615.0f, 2, 1}},
    };
    for (const auto load : {zyk::load_operation::dont_care, zyk::load_operation::load}) {  // "dont_care" and "load" both give way to "clear"
        for (const auto& r : rows) {
            const auto a = made_attachment(load);
            read_clear(json::parse(r.text), a);
            EXPECT_EQ(a->get_operations(), ops(zyk::load_operation::clear, r.color)) << r.text;
        }
    }

    // Depth attachments follow the same rule: [1] spreads to (1, 1, 1) with alpha 1.
    const auto depth = made_attachment();
    depth->set_attachment_type(zyk::interfaces::attachment_type::depth);
    read_clear(json::parse(R"({"clear": [1]})"), depth);
    EXPECT_EQ(depth->get_operations(), ops(zyk::load_operation::clear, {1, 1, 1, 1}));
}

TEST(attachment_clear_color, absent_member_changes_nothing)
{
    // Keys are case-sensitive, so "Clear" counts as absent.
    for (const char* text : {R"({})", R"({"Clear": [1, 1, 1]})", R"({"load_state": "load"})"}) {
        const auto a = made_attachment();
        read_clear(json::parse(text), a);
        EXPECT_EQ(a->get_operations(), ops(zyk::load_operation::load, {0, 0, 0, 0})) << text;
    }
}

TEST(attachment_clear_color, refused_forms_leave_the_attachment_as_it_was)
{
    for (const char* text : {R"({"clear": []})", R"({"clear": [1, 2]})"}) {
        const auto a = made_attachment();
        EXPECT_LOCATED_THROW(read_clear(json::parse(text), a), std::runtime_error,
            "libs/scene/zyk/scene/internal/scene_json/assets", "color0 invalid arguments count in clear color.");
        EXPECT_EQ(a->get_operations(), ops(zyk::load_operation::load, {0, 0, 0, 0})) << text;
    }

    struct row {
        const char* text;
        const char* message;
    };
    // A null "clear" is an error, not an absent member.
    const row type_errors[] = {
        {R"({"clear": 0.5})", "type must be array, but is number"},
        {R"({"clear": null})", "type must be array, but is null"},
        {R"({"clear": {"r": 1}})", "type must be array, but is object"},
        {R"({"clear": [0, 0, 0, "x"]})", "type must be number, but is string"},  // though never used
        {R"({"clear": [[1]]})", "type must be number, but is array"},
    };
    for (const auto& r : type_errors) {
        const auto a = made_attachment();
        const auto message = zyk::testing::message_of<json::type_error>([&] { read_clear(json::parse(r.text), a); });
        // Only the ending is compared, because the JSON library puts its own exception prefix
        // before this text.
        EXPECT_THAT(message, EndsWith(r.message)) << r.text;
        EXPECT_EQ(a->get_operations(), ops(zyk::load_operation::load, {0, 0, 0, 0})) << r.text;
    }
}

TEST(attachment_clear_color, only_attachments_take_a_clear_color)
{
    const auto texture = std::make_shared<zyk::assets::texture>("tex", nullptr);
    EXPECT_LOCATED_THROW(zyk::scene_json_deserializer::get_clear_color(json::parse(R"({"clear": [1]})"), texture),
        std::logic_error, "libs/scene/zyk/scene/internal/assets/image", "Bad asset cast");

    const auto a = made_attachment();
    a->set_clear_color({0.2f, 0.3f, 0.4f});
    EXPECT_EQ(a->get_clear_color(), (zyk::interfaces::vec3{0.2f, 0.3f, 0.4f}));
}

} // namespace
