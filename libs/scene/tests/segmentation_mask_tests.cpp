/*
 * Checks how segmentation masks turn the mask events of a frame into texture state and shader
 * uniforms, against an engine that records each texture, uniform block and parameter write. The
 * fixture makes and builds a mask, a test puts a picture and perhaps a mask event into a frame,
 * and update then reads both. The tests look at the mask's getters and at the recorded writes,
 * which pile up over a whole test and are found by index. The order in which masks are built and
 * updated therefore decides which id or write a check sees.
 */
#include "asset_fixture.hpp"
#include <zyk/testing/located.hpp>

#include <zyk/scene/internal/assets/segmentation_masks/segmentation_mask.hpp>
#include <zyk/types/events.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/results/face.hpp>
#include <zyk/types/results/kinds.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ElementsAre;
using zyk::byte_vector;
using zyk::interfaces::segmentation_mask_type;

// The path has no file extension; it goes to both located throw checks along with the exception
// type and the message.
constexpr const char* mask_path = "libs/scene/zyk/scene/internal/assets/segmentation_masks/segmentation_mask";

using hair_bytes = zyk::hair_mask_event;
using hair_gpu = zyk::hair_mask_gpu_event;

// A frame whose picture has the upright frame {-360, -640, 720, 1280}.
zyk::frame_data frame_with_picture()
{
    zyk::frame_data frame;
    auto picture = zyk::allocate_unique<zyk::full_image_t>();
    // Centred on the origin, so x runs from -360 to 360 and y from -640 to 640. The transform
    // values expected below rest on these half sizes.
    picture->frame_rect = {-360, -640, 720, 1280};
    frame.add_event(std::move(picture));
    return frame;
}

// Sets only the fields that the mask types share. The pixels or texture handle are left to the
// caller, and basis_transform keeps its default unless a test sets it.
template<typename Mask>
void fill(Mask& m, std::int32_t width, std::int32_t height, std::int32_t channel, bool inverse)
{
    m.width = width;
    m.height = height;
    m.channel = channel;
    m.inverse = inverse;
}

class segmentation_mask_test : public asset_manager_test {
protected:
    // Building is part of making the mask here, so the engine's textures and blocks appear in the
    // order of the calls to this helper.
    std::shared_ptr<zyk::assets::segmentation_mask> mask(segmentation_mask_type type, const std::string& name = "m")
    {
        auto m = std::dynamic_pointer_cast<zyk::assets::segmentation_mask>(assets.create_segmentation_mask(name, type));
        m->build();
        return m;
    }
    // Has the picture's 9:16 aspect ratio, so fitting the effect into the picture crops nothing
    // and the expected transforms stay simple.
    const zyk::size fx{720, 1280};
};

TEST_F(segmentation_mask_test, names_and_types_map_both_ways)
{
    const std::vector<std::pair<std::string, int>> table = {{"background", 0}, {"hair", 1}, {"skin", 2}, {"lips", 3},
        {"left_eye", 4}, {"right_eye", 5}, {"lips_shining", 6}, {"occlusion", 7}, {"body", 8}, {"hair_strand", 9}};
    // Pins the number of each type as well as its name, so reordering the enum fails here. The
    // masks are made directly and never built, which shows the state before any update: storage
    // mode 0, no texture and a size of 1 x 1.
    for (const auto& [name, code] : table) {
        const auto type = static_cast<segmentation_mask_type>(code);
        EXPECT_EQ(zyk::assets::mask_type_from_name(name), type) << name;
        EXPECT_EQ(zyk::assets::mask_type_to_name(type), name);
        const auto made = zyk::assets::make_segmentation_mask(name, type, &engine, &engine);
        ASSERT_NE(made, nullptr) << name;
        EXPECT_EQ(made->get_mask_type(), type);
        EXPECT_EQ(made->get_storage_mode(), 0u);
        EXPECT_EQ(made->get_texture_handle(), zyk::invalid_id);
        EXPECT_EQ((std::array{made->get_width(), made->get_height()}), (std::array<std::uint32_t, 2>{1, 1}));
    }
    EXPECT_LOCATED_THROW(
        (void)zyk::assets::mask_type_from_name("eyes"), std::runtime_error, mask_path, "Unknown segmentation mask name.");
    // 10 is the first value past the last type, hair_strand at 9.
    EXPECT_LOCATED_THROW((void)zyk::assets::mask_type_to_name(static_cast<segmentation_mask_type>(10)),
        std::runtime_error, mask_path, "Unknown segmentation mask type.");

    // An unknown type makes no mask, and the asset manager refuses it.
    EXPECT_EQ(zyk::assets::make_segmentation_mask("x", static_cast<segmentation_mask_type>(10), &engine, &engine), nullptr);
    EXPECT_THROW((void)assets.create_segmentation_mask("x", static_cast<segmentation_mask_type>(10)), std::runtime_error);
    // A negative value checks the lower end of the range, as 10 does the upper.
    EXPECT_THROW((void)assets.create_segmentation_mask("y", static_cast<segmentation_mask_type>(-1)), std::runtime_error);
}

TEST_F(segmentation_mask_test, build_registers_an_empty_texture_and_the_blocks_of_the_type)
{
    const auto hair = mask(segmentation_mask_type::hair, "hair_image");
    const auto eye = mask(segmentation_mask_type::left_eye, "eye_image");
    const auto shine = mask(segmentation_mask_type::lips_shining, "shine_image");

    ASSERT_EQ(engine.textures.size(), 3u);
    const auto& d = engine.textures[0].description;
    EXPECT_EQ(d.name, "hair_image");
    expect_flat_linear_r8(d, 0, 0);
    // The hair mask is built first and gets the first ids: 100 for its texture, then 101 for its
    // uniform block. Building another mask before it would shift both.
    EXPECT_EQ(hair->get_texture_id(), 100);
    EXPECT_EQ(hair->get_params_id(), 101u);

    using member = zyk::uniform_block_member;
    constexpr auto mat4x4 = zyk::parameter::type::mat4x4;
    constexpr auto vec4 = zyk::parameter::type::vec4;
    ASSERT_EQ(engine.blocks.size(), 3u);
    EXPECT_EQ(engine.blocks[0].name, "hair_image");
    // The block takes the asset's name, but its members take the name of the type:
    // hair_nn_transform, not hair_image_nn_transform.
    EXPECT_THAT(engine.blocks[0].members, ElementsAre(member{"hair_nn_transform", mat4x4}, member{"hair_nn_meta", vec4}));
    EXPECT_THAT(engine.blocks[1].members,
        ElementsAre(member{"left_eye_nn_transform", mat4x4}, member{"left_eye_nn_meta", vec4}));
    // The shine values come third, at index 2, which is the index their write must carry when the
    // mask is updated.
    EXPECT_THAT(engine.blocks[2].members,
        ElementsAre(member{"lips_shining_nn_transform", mat4x4}, member{"lips_shining_nn_meta", vec4},
            member{"lips_shining_shine_params", vec4}));
    EXPECT_FALSE(engine.blocks[2].is_array);

    EXPECT_TRUE(hair->is_active());
    hair->set_active(false);
    EXPECT_FALSE(hair->is_active());
}

TEST_F(segmentation_mask_test, a_hair_mask_follows_the_gpu_and_byte_events_and_clears_without_either)
{
    const auto hair = mask(segmentation_mask_type::hair);

    auto gpu_frame = frame_with_picture();
    auto gpu = zyk::allocate_unique<hair_gpu>();
    fill(*gpu, 16, 32, 0, false);
    gpu->mask = 42;
    gpu_frame.add_event(std::move(gpu));
    hair->update(gpu_frame, fx);
    EXPECT_EQ(hair->get_storage_mode(), 1u);
    EXPECT_EQ(hair->get_texture_handle(), 42u);
    EXPECT_EQ((std::array{hair->get_width(), hair->get_height()}), (std::array<std::uint32_t, 2>{16, 32}));
    // One update with an event makes two writes, the transform and then the size, channel and
    // inverse values.
    EXPECT_EQ(engine.parameter_writes.size(), 2u);

    // Bytes win over a GPU texture.
    auto byte_frame = frame_with_picture();
    auto bytes = zyk::allocate_unique<hair_bytes>();
    fill(*bytes, 4, 2, 0, true);
    bytes->mask = byte_vector(8, 200);
    // The address is taken before the event moves into the frame. Moving the owning pointer leaves
    // the byte buffer where it is, so the same address coming back from get_data shows that the
    // mask points into the event's bytes, and byte_frame has to outlive their use.
    const auto* view = bytes->mask.data();
    byte_frame.add_event(std::move(bytes));
    auto also_gpu = zyk::allocate_unique<hair_gpu>();
    also_gpu->mask = 7;
    byte_frame.add_event(std::move(also_gpu));
    hair->update(byte_frame, fx);
    EXPECT_EQ(hair->get_storage_mode(), 0u);
    EXPECT_EQ(hair->get_data().data(), view);
    EXPECT_EQ(hair->get_data().size(), 8u);
    EXPECT_EQ((std::array{hair->get_width(), hair->get_height()}), (std::array<std::uint32_t, 2>{4, 2}));
    EXPECT_EQ(hair->get_format(), zyk::pixel_format_code::r8);
    ASSERT_EQ(engine.parameter_writes.size(), 4u);
    // Index 3 is the second write of the second update: width 4, height 2, channel 0, and inverse
    // given as 1.
    EXPECT_THAT(engine.parameter_writes[3].values, ElementsAre(4.0f, 2.0f, 0.0f, 1.0f));

    const auto empty = frame_with_picture();
    hair->update(empty, fx);
    EXPECT_EQ(hair->get_storage_mode(), 0u);
    EXPECT_EQ(hair->get_texture_handle(), zyk::invalid_id);
    // Four bytes instead of the event's eight: the cleared mask no longer refers to the bytes held
    // by byte_frame.
    EXPECT_EQ(hair->get_data().size(), 4u);
    EXPECT_EQ((std::array{hair->get_width(), hair->get_height()}), (std::array<std::uint32_t, 2>{1, 1}));
    EXPECT_EQ(hair->get_format(), zyk::pixel_format_code::r8);
    EXPECT_EQ(engine.parameter_writes.size(), 4u);  // clearing writes no uniform

    // Without the picture the frame is not usable.
    EXPECT_THROW(hair->update(zyk::frame_data{}, fx), std::exception);
}

// Without an effect height the effect has no aspect ratio: the mask is placed
// over the whole picture instead of dividing by 0.
TEST_F(segmentation_mask_test, an_effect_without_height_places_the_mask_over_the_whole_picture)
{
    const auto hair = mask(segmentation_mask_type::hair);
    auto frame = frame_with_picture();
    auto bytes = zyk::allocate_unique<hair_bytes>();
    fill(*bytes, 4, 2, 0, false);
    bytes->mask = byte_vector(8, 200);
    frame.add_event(std::move(bytes));
    hair->update(frame, fx);
    ASSERT_EQ(engine.parameter_writes.size(), 2u);
    // A copy, since the updates below add to the list of writes. With equal aspect ratios this
    // transform already covers the whole picture, so it serves as the expected value for an effect
    // without height.
    const auto same_aspect = engine.parameter_writes[0].values;
    for (const zyk::size flat : {zyk::size{720, 0}, zyk::size{0, 0}}) {
        hair->update(frame, flat);
        // Each update adds the transform and then the meta values, so the last but one write is
        // the newest transform.
        EXPECT_EQ(engine.parameter_writes[engine.parameter_writes.size() - 2].values, same_aspect);
    }
}

TEST_F(segmentation_mask_test, the_eye_masks_read_their_own_half_and_write_the_transform)
{
    const auto left = mask(segmentation_mask_type::left_eye, "left");
    const auto right = mask(segmentation_mask_type::right_eye, "right");

    auto frame = frame_with_picture();
    auto eyes = zyk::allocate_unique<zyk::eyes_mask>();
    fill(eyes->left, 720, 1280, 1, false);
    // Far fewer bytes than 720 x 1280 pixels: the checks compare addresses and dimensions, not
    // pixels.
    eyes->left.mask = byte_vector(16, 1);
    fill(eyes->right, 360, 640, 2, true);
    eyes->right.mask = byte_vector(32, 2);
    const auto* left_bytes = eyes->left.mask.data();
    const auto* right_bytes = eyes->right.mask.data();
    frame.add_event(std::move(eyes));

    left->update(frame, fx);
    right->update(frame, fx);
    EXPECT_EQ(left->get_data().data(), left_bytes);
    EXPECT_EQ(right->get_data().data(), right_bytes);
    EXPECT_EQ(left->get_width(), 720u);
    EXPECT_EQ(right->get_width(), 360u);

    // The picture's frame already has the effect's aspect ratio, so the
    // middle part is the whole frame; with an identity mask transformation a
    // screen point (x, y) in -1..1 samples the mask pixel (360 x, -640 y).
    ASSERT_EQ(engine.parameter_writes.size(), 4u);
    const auto& transform = engine.parameter_writes[0];
    EXPECT_EQ(transform.params_id, left->get_params_id());
    EXPECT_EQ(transform.block, 0u);
    ASSERT_EQ(transform.values.size(), 16u);
    // The pixel position is divided by the mask's size: x gives 360 / 720 = 0.5 and y gives -640 /
    // 1280 = -0.5. The sign flips because the screen's y points up and the picture's down.
    const std::vector<float> expected{360.0f / 720, 0, 0, 0, 0, -640.0f / 1280, 0, 0};
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_NEAR(transform.values[i], i < 8 ? expected[i] : 0.0f, 1e-5f) << i;
    }
    EXPECT_THAT(engine.parameter_writes[1].values, ElementsAre(720.0f, 1280.0f, 1.0f, 0.0f));
    EXPECT_EQ(engine.parameter_writes[2].params_id, right->get_params_id());
    // The same 360 pixels over a mask only 360 wide give 1, where the left eye gave 0.5, so each
    // half is scaled by its own size.
    EXPECT_NEAR(engine.parameter_writes[2].values[0], 360.0f / 360, 1e-5f);
    EXPECT_THAT(engine.parameter_writes[3].values, ElementsAre(360.0f, 640.0f, 2.0f, 1.0f));

    // The GPU event's halves, when no bytes came.
    auto gpu_frame = frame_with_picture();
    auto gpu = zyk::allocate_unique<zyk::eyes_mask_gpu>();
    // The sizes of the halves are left at their defaults, as only the texture handles are checked.
    gpu->left.mask = 5;
    gpu->right.mask = 6;
    gpu_frame.add_event(std::move(gpu));
    left->update(gpu_frame, fx);
    right->update(gpu_frame, fx);
    EXPECT_EQ(left->get_texture_handle(), 5u);
    EXPECT_EQ(right->get_texture_handle(), 6u);
}

TEST_F(segmentation_mask_test, the_lips_shining_mask_writes_its_shine_values)
{
    // The cast to the derived type is needed for get_shine.
    const auto shine = std::dynamic_pointer_cast<zyk::assets::lips_shine_mask>(mask(segmentation_mask_type::lips_shining));
    auto frame = frame_with_picture();
    auto event = zyk::allocate_unique<zyk::lips_shine_mask>();
    fill(*event, 2, 2, 0, false);
    event->mask = byte_vector(4, 9);
    event->min_brightness = 0.25f;
    event->max_brightness = 0.75f;
    frame.add_event(std::move(event));
    shine->update(frame, fx);

    ASSERT_EQ(engine.parameter_writes.size(), 3u);
    EXPECT_EQ(engine.parameter_writes[2].block, 2u);
    // The minimum comes first, then the maximum; the two spare components of the vec4 are 0.
    EXPECT_THAT(engine.parameter_writes[2].values, ElementsAre(0.25f, 0.75f, 0.0f, 0.0f));

    // Without the event it clears and keeps the shine values.
    shine->update(frame_with_picture(), fx);
    EXPECT_EQ(shine->get_width(), 1u);
    EXPECT_EQ(shine->get_shine(), (std::array{0.25f, 0.75f}));
    EXPECT_EQ(engine.parameter_writes.size(), 3u);
}

// A mask's transformation reaches its own pixels: the lips shine mask, four
// times as fine as the lips mask it is drawn from and with its pixels
// reached through the lips mask's, is sampled over the same place of the
// screen as the lips mask.
TEST_F(segmentation_mask_test, the_lips_shine_mask_is_placed_over_the_lips_mask_it_is_drawn_from)
{
    const auto lips = mask(segmentation_mask_type::lips, "lips");
    const auto shine = mask(segmentation_mask_type::lips_shining, "shine");
    // The lips crop: a 120-pixel square of the picture below its middle.
    const zyk::transformation crop(zyk::rect{-60, 100, 120, 120}, zyk::rect{0, 0, 128, 128});
    auto frame = frame_with_picture();
    auto lips_event = zyk::allocate_unique<zyk::lips_mask_event>();
    fill(*lips_event, 128, 128, 0, false);
    lips_event->mask = byte_vector(128 * 128, 0);
    lips_event->basis_transform = crop;
    frame.add_event(std::move(lips_event));
    auto shine_event = zyk::allocate_unique<zyk::lips_shine_mask>();
    fill(*shine_event, 512, 512, 0, false);
    shine_event->mask = byte_vector(512 * 512, 0);
    // The crop applies first and the scaling by 4 after it, so lips pixel 64 of 128 becomes shine
    // pixel 256 of 512. Both are 0.5 of their mask, which is why the two transforms must agree.
    shine_event->basis_transform = crop * zyk::transformation(4.0f, 4.0f, 0.0f, 0.0f, 0, false, false);
    frame.add_event(std::move(shine_event));

    lips->update(frame, fx);
    shine->update(frame, fx);
    ASSERT_EQ(engine.parameter_writes.size(), 5u);
    const auto& by_lips = engine.parameter_writes[0].values;
    // The lips mask made writes 0 and 1, so the shine mask's transform is write 2.
    const auto& by_shine = engine.parameter_writes[2].values;
    ASSERT_EQ(by_lips.size(), 16u);
    ASSERT_EQ(by_shine.size(), 16u);
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_NEAR(by_shine[i], by_lips[i], 1e-5f) << i;
    }
    // The crop's middle, the screen's (0, -0.25), is the middle of both.
    EXPECT_NEAR(by_lips[1] * -0.25f + by_lips[2], 0.5f, 1e-5f);
    // Values 4 to 6 give the mask's y from the screen's x, y and a constant; x is 0 here, so value
    // 4 drops out. The crop makes them about -5.333 and -0.833, and -5.333 * -0.25 - 0.833 = 0.5.
    EXPECT_NEAR(by_lips[5] * -0.25f + by_lips[6], 0.5f, 1e-5f);
}

} // namespace
