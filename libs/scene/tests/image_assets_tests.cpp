/*
 * Checks how image assets take in files and describe themselves to a render engine, and how render
 * targets gather attachments into a pass. A test writes a file into the effect folder, load turns
 * it into pixels or keeps its KTX bytes, and build passes a description to a recording engine
 * whose lists are then examined. Pictures loaded into a texture are also marked as waiting for
 * upload, while KTX bytes travel with the build and so must be loaded before it. Failed loads are
 * checked for what the asset still holds as well as for their message.
 */
#include "asset_fixture.hpp"
#include "effect_folder.hpp"
#include "ktx_test_support.hpp"
#include <zyk/testing/located.hpp>
#include <zyk/testing/many_scans_jpeg.hpp>

#include <zyk/scene/internal/assets/attachment.hpp>
#include <zyk/scene/internal/assets/cubemap.hpp>
#include <zyk/scene/internal/assets/image.hpp>
#include <zyk/scene/internal/assets/render_target.hpp>
#include <zyk/scene/internal/assets/texture.hpp>
#include <zyk/scene/internal/assets/weighted_lut.hpp>
#include <zyk/scene/internal/io/texture_file.hpp>
#include <zyk/utils/load_budget.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <stb_image_write.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace {

using ::testing::ElementsAre;
using zyk::interfaces::attachment_type;
using zyk::interfaces::image_type;
using zyk::interfaces::texture_filtering_mode;
using zyk::load_operation;
using zyk::pixel_format_code;
using zyk::store_operation;
using zyk::texture_kind;
using zyk::ktx_test::etc2_ktx_header;
using zyk::ktx_test::ktx_file;
using zyk::testing::message_of;

// The message of a located error contains the path of the source file that raised it. These are
// the paths the tests expect, written without an extension.
constexpr const char* image_path = "libs/scene/zyk/scene/internal/assets/image";
constexpr const char* texture_path = "libs/scene/zyk/scene/internal/assets/texture";
constexpr const char* texture_file_path = "libs/scene/zyk/scene/internal/io/texture_file";
constexpr const char* render_target_path = "libs/scene/zyk/scene/internal/assets/render_target";

// A JPEG of one even grey, for tests that need a valid file and its size but not its exact
// colours, which JPEG would not promise to keep.
std::string jpeg_rgb(int width, int height)
{
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height * 3), 128);
    std::string out;
    // stb delivers the file in pieces, one call of the callback for each, so the string is passed
    // as the context in which they are gathered.
    stbi_write_jpg_to_func(append_bytes, &out, width, height, 3, pixels.data(), 90);
    return out;
}

// Files of the effect folder, reached through a resource manager.
class image_assets_test : public effect_folder_test {
protected:
    // create_image returns the general interface; the cast gives null if the manager made another
    // kind. The manager keeps a reference of its own, which the use count test below relies on.
    std::shared_ptr<zyk::assets::texture> texture(const std::string& name = "t")
    {
        return std::dynamic_pointer_cast<zyk::assets::texture>(assets.create_image(name, image_type::texture));
    }
    // The type is set after creation because create_image takes just a name and a kind. It decides
    // whether a render target puts the attachment in a colour slot or in the depth slot.
    std::shared_ptr<zyk::assets::attachment> attachment(const std::string& name, attachment_type type = attachment_type::color)
    {
        auto a = std::dynamic_pointer_cast<zyk::assets::attachment>(assets.create_image(name, image_type::attachment));
        a->set_attachment_type(type);
        return a;
    }
};

// --- image base and casts ---------------------------------------------------

TEST_F(image_assets_test, each_kind_casts_only_to_its_own_interface)
{
    using cast = std::function<bool(zyk::interfaces::image&)>;
    // Each kind is paired with the one cast that fits it. The loops below try the 8 casts on an
    // image of each of the 8 kinds: 8 of the 64 pairs succeed and 56 must throw. A new kind needs
    // an entry here to be covered.
    const std::vector<std::pair<image_type, cast>> casts = {
        {image_type::attachment, [](auto& i) { return i.as_attachment() != nullptr; }},
        {image_type::cubemap, [](auto& i) { return i.as_cubemap() != nullptr; }},
        {image_type::segmentation_mask, [](auto& i) { return i.as_segmentation_mask() != nullptr; }},
        {image_type::texture, [](auto& i) { return i.as_texture() != nullptr; }},
        {image_type::camera_texture, [](auto& i) { return i.as_camera_texture() != nullptr; }},
        {image_type::video, [](auto& i) { return i.as_video() != nullptr; }},
        {image_type::weighted_lut, [](auto& i) { return i.as_weighted_lut() != nullptr; }},
        {image_type::text_texture, [](auto& i) { return i.as_text_texture() != nullptr; }},
    };
    for (const auto& [kind, unused] : casts) {
        const auto name = "image" + std::to_string(static_cast<int>(kind));
        // A segmentation mask has its own creation call because it also needs the type of mask.
        const auto image = kind == image_type::segmentation_mask
            ? assets.create_segmentation_mask(name, zyk::interfaces::segmentation_mask_type::hair)
            : assets.create_image(name, kind);
        EXPECT_EQ(image->get_type(), kind);
        EXPECT_EQ(image->get_name(), name);
        // An image has the texture id -1 until it is built.
        EXPECT_EQ(dynamic_cast<zyk::assets::image&>(*image).get_texture_id(), -1);
        for (const auto& [target, do_cast] : casts) {
            SCOPED_TRACE(name + " as kind " + std::to_string(static_cast<int>(target)));
            if (target == kind) {
                EXPECT_TRUE(do_cast(*image));
            } else {
                EXPECT_LOCATED_THROW(do_cast(*image), std::logic_error, image_path, "Bad asset cast");
            }
        }
    }
}

TEST_F(image_assets_test, a_cast_shares_ownership_and_needs_a_shared_owner)
{
    const auto t = texture();
    const auto as_texture = t->as_texture();
    EXPECT_EQ(dynamic_cast<zyk::assets::texture*>(as_texture.get()), t.get());
    EXPECT_EQ(t.use_count(), 3);  // the asset manager, t and the cast

    // An object on the stack has no shared_ptr owner, so there is nothing for the cast to share,
    // and the standard library's bad_weak_ptr comes out instead of a pointer that could dangle.
    zyk::assets::texture unowned("loose", &engine);
    EXPECT_THROW((void)unowned.as_texture(), std::bad_weak_ptr);
}

// --- picture files --------------------------------------------------------------

TEST_F(image_assets_test, pictures_decode_to_one_two_or_four_channels)
{
    folder.write("rgb.png", png(2, 1, 3, {10, 20, 30, 40, 50, 60}));
    folder.write("grey.png", png(2, 1, 1, {7, 9}));
    folder.write("grey_alpha.png", png(1, 1, 2, {7, 200}));
    folder.write("rgba.png", png(1, 1, 4, {1, 2, 3, 4}));
    // Two rows: the first stored row is the top row of the picture.
    folder.write("rows.png", png(1, 2, 1, {11, 22}));

    // What a file must decode to. Three stored channels become four with an alpha of 255, so the
    // two texels of rgb.png go from 6 bytes to 8, while one, two and four channels stay as they
    // are.
    struct expected {
        const char* file;
        std::uint32_t channels;
        pixel_format_code format;
        std::vector<std::uint8_t> pixels;
    };
    for (const auto& e : std::vector<expected>{
             {"rgb.png", 4, pixel_format_code::rgba8, {10, 20, 30, 255, 40, 50, 60, 255}},
             {"grey.png", 1, pixel_format_code::r8, {7, 9}},
             {"grey_alpha.png", 2, pixel_format_code::rg8, {7, 200}},
             {"rgba.png", 4, pixel_format_code::rgba8, {1, 2, 3, 4}},
             {"rows.png", 1, pixel_format_code::r8, {11, 22}},
         }) {
        SCOPED_TRACE(e.file);
        const auto data = zyk::io::load_texture_file(e.file, false);
        EXPECT_EQ(data.channels, e.channels);
        EXPECT_EQ(data.format, e.format);
        EXPECT_EQ(data.pixels, e.pixels);
    }
    const auto rgb = zyk::io::load_texture_file("rgb.png", false);
    EXPECT_EQ(rgb.width, 2u);
    EXPECT_EQ(rgb.height, 1u);
}

TEST_F(image_assets_test, a_file_that_is_no_picture_is_refused)
{
    folder.write("notes.png", "not a picture at all");
    EXPECT_LOCATED_THROW((void)zyk::io::load_texture_file("notes.png", false), std::runtime_error, texture_file_path,
        "Unable to load texture: notes.png");
    // For a missing file the test asks for the type of the error alone, not for its text or place.
    EXPECT_THROW((void)zyk::io::load_texture_file("missing.png", false), std::runtime_error);

    // A JPEG with a Huffman table of 512 codes of 14 to 16 bits before its
    // frame (the decoder's header reader would write them past its tables,
    // and read the header on): its header is not read (the size check never
    // sees it), and it is refused as damaged.
    folder.write("tables.jpg", zyk::testing::with_overflowing_huffman_table(jpeg_rgb(8, 8)));
    // Raised by the size callback. It must stay down, which shows that the refusal comes before
    // any size is reported.
    bool checked = false;
    EXPECT_LOCATED_THROW((void)zyk::io::load_texture_file("tables.jpg", false, 16384,
                             [&](std::uint32_t, std::uint32_t, std::uint32_t) { checked = true; }),
        std::runtime_error, texture_file_path,
        "Unable to load texture: tables.jpg: it is damaged: a Huffman table of its JPEG data lists more than 256 codes");
    EXPECT_FALSE(checked);
}

// A plain TEST without the folder fixture, so no resource manager exists when the loader asks for
// the singleton.
TEST(texture_file, needs_a_resource_manager)
{
    EXPECT_THAT(message_of<std::logic_error>([] { (void)zyk::io::load_texture_file("a.png", false); }),
        ::testing::HasSubstr("You are trying to use singleton which doesn't exist."));
}

// --- texture ------------------------------------------------------------------

TEST_F(image_assets_test, a_fresh_texture_and_its_settings)
{
    const auto t = texture();
    EXPECT_TRUE(t->has_mips());
    EXPECT_FALSE(t->get_tiling());
    EXPECT_EQ(t->get_filtering_mode(), texture_filtering_mode::linear);
    EXPECT_EQ(t->get_pixel_format(), pixel_format_code::rgba8);
    EXPECT_EQ(t->get_width(), 0);
    EXPECT_EQ(t->get_layers(), 0);
    EXPECT_FALSE(t->is_updated());

    t->set_mips(false);
    t->set_tiling(true);
    t->set_filtering(texture_filtering_mode::point);
    EXPECT_FALSE(t->has_mips());
    EXPECT_TRUE(t->get_tiling());
    EXPECT_EQ(t->get_filtering_mode(), texture_filtering_mode::point);
}

TEST_F(image_assets_test, pictures_fill_the_texture_and_wait_for_upload)
{
    folder.write("grey.png", png(3, 2, 1, std::vector<std::uint8_t>(6, 5)));
    folder.write("photo.jpg", jpeg_rgb(4, 2));

    const auto t = texture();
    // One grey channel of 3 by 2 texels stays one byte a texel. The load sets the size, layers and
    // format from the file and marks the texture as waiting for upload.
    t->load("grey.png");
    EXPECT_EQ(t->get_width(), 3);
    EXPECT_EQ(t->get_height(), 2);
    EXPECT_EQ(t->get_layers(), 1);
    EXPECT_EQ(t->get_pixel_format(), pixel_format_code::r8);
    EXPECT_TRUE(t->is_updated());

    t->load("photo.jpg");
    EXPECT_EQ(t->get_width(), 4);
    EXPECT_EQ(t->get_layers(), 4);
    EXPECT_EQ(t->get_pixel_format(), pixel_format_code::rgba8);
    // The data is a variant: decoded pixels for a picture, a string of raw bytes for KTX. The
    // JPEG's three channels were widened to four, so 4 by 2 texels take 32 bytes.
    EXPECT_EQ(std::get<zyk::io::texture_data>(t->get_data()).pixels.size(), 4u * 2 * 4);
}

TEST_F(image_assets_test, only_exact_known_extensions_are_loaded)
{
    folder.write("grey.png", png(1, 1, 1, {1}));
    const auto t = texture();
    t->load("grey.png");
    // The match is case-sensitive and looks at the last extension of the file name: a dot in a
    // folder name does not count, nor does a name that is nothing but ".png". None of these files
    // was written, so the format error also shows that the extension is checked before the file is
    // opened.
    for (const std::string path : {"pic.PNG", "pic.gif", "pic", "dir.png/pic", ".png", "pic.png.txt"}) {
        SCOPED_TRACE(path);
        EXPECT_LOCATED_THROW(t->load(path), std::runtime_error, texture_path, "invalid texture format.");
        // The refused path leaves both the picture and the recorded path of the earlier load in
        // place.
        EXPECT_EQ(t->get_width(), 1);
        EXPECT_EQ(t->get_file_path(), "grey.png");
    }
}

// A load of the name a texture holds looks at the file as every load does
// (read once while held, zyk/utils/read_once.hpp): unchanged, it is what the
// texture holds, not read again; changed, its new content is read and
// waits for upload, as a new texture would get it; gone, the load fails and
// the texture keeps what it had. A KTX file before build is read again the
// same way; after build its bytes stay as built.
TEST_F(image_assets_test, the_name_a_texture_holds_gives_its_files_new_content_once_changed)
{
    // The account counts the bytes of files read while the budget below is in scope. Its bound of
    // 2^30 bytes is far above what these files need, so it serves here as a counter.
    const auto account = std::make_shared<zyk::load_account>(nullptr, "the bound", std::size_t{1} << 30);
    const zyk::load_budget budget(account);
    const auto changed = [&](const std::string& name, const std::string& content) {
        // The old time is taken before the write so that the new one can be set exactly one second
        // later.
        const auto before = std::filesystem::last_write_time(folder.path() / name);
        folder.write(name, content);
        // Changed within the file system's clock tick as well.
        std::filesystem::last_write_time(folder.path() / name, before + std::chrono::seconds(1));
    };
    const std::string first = png(1, 1, 1, {1});
    folder.write("a.png", first);
    const auto t = texture();
    t->load("a.png");
    // Clears the mark of the first load, so that a needless second read would show up as a new
    // mark.
    t->set_updated(false);
    t->load("a.png");
    EXPECT_FALSE(t->is_updated());
    // The count still equals one reading of the file: the unchanged content was not read again.
    EXPECT_EQ(account->files_read(), first.size());

    const std::string second = png(3, 2, 4, std::vector<std::uint8_t>(24, 200));
    changed("a.png", second);
    t->load("a.png");
    EXPECT_TRUE(t->is_updated());
    EXPECT_EQ(t->get_width(), 3);
    EXPECT_EQ(t->get_layers(), 4);
    EXPECT_EQ(std::get<zyk::io::texture_data>(t->get_data()).pixels.front(), 200);
    // Each version of the file was counted once, the second on top of the first.
    EXPECT_EQ(account->files_read(), first.size() + second.size());

    std::filesystem::remove(folder.path() / "a.png");
    // The texture still holds this very name, but the file is looked at on each load, so its
    // absence is an error and not a silent success.
    EXPECT_THROW(t->load("a.png"), std::runtime_error);
    EXPECT_EQ(t->get_width(), 3);
    EXPECT_EQ(t->get_file_path(), "a.png");

    const auto ktx = texture("k");
    folder.write("b.ktx", ktx_file(1, 1));
    ktx->load("b.ktx");
    const auto second_ktx = ktx_file(2, 2);
    changed("b.ktx", second_ktx);
    ktx->load("b.ktx");
    // The KTX texture has not been built yet, so the new bytes simply replace the old ones.
    EXPECT_EQ(std::get<std::string>(ktx->get_data()), second_ktx);
}

TEST_F(image_assets_test, a_failed_load_can_be_retried_with_the_same_path)
{
    const auto t = texture();
    EXPECT_THROW(t->load("late.png"), std::runtime_error);
    // The path is recorded only by a load that succeeds. If a failed one left it behind, the
    // texture would claim to hold a file whose content it never got.
    EXPECT_EQ(t->get_file_path(), "");

    folder.write("late.png", "still not a picture");
    // The file now exists but cannot be decoded, a second way to fail that must leave the path
    // free for a retry as well.
    EXPECT_LOCATED_THROW(t->load("late.png"), std::runtime_error, texture_file_path, "Unable to load texture: late.png");

    folder.write("late.png", png(2, 2, 4, std::vector<std::uint8_t>(16, 9)));
    t->load("late.png");
    EXPECT_EQ(t->get_width(), 2);
    EXPECT_EQ(t->get_file_path(), "late.png");
}

TEST_F(image_assets_test, ktx_bytes_are_kept_unchanged_and_leave_the_size_alone)
{
    const auto file = ktx_file(2, 2, 6);
    folder.write("cube.ktx", file);
    const auto t = texture();
    t->load("cube.ktx");
    // The bytes are stored as they were read, and the size fields stay 0 because they describe
    // decoded pictures. The texture is not marked as waiting for upload either, since the bytes
    // reach the engine with build.
    EXPECT_EQ(std::get<std::string>(t->get_data()), file);
    EXPECT_EQ(t->get_width(), 0);
    EXPECT_EQ(t->get_height(), 0);
    EXPECT_EQ(t->get_layers(), 0);
    EXPECT_FALSE(t->is_updated());
}

TEST_F(image_assets_test, texture_build_describes_pixels_or_ktx_bytes)
{
    folder.write("rgb.png", png(2, 1, 3, {1, 2, 3, 4, 5, 6}));
    const auto file = ktx_file(1, 1);
    folder.write("file.ktx", file);
    const auto pixels = texture("pixels");
    pixels->load("rgb.png");
    pixels->set_mips(false);
    pixels->set_tiling(true);
    pixels->set_filtering(texture_filtering_mode::point);
    const auto ktx = texture("ktx");
    ktx->load("file.ktx");
    const auto empty = texture("empty");

    // The order of the builds fixes the indices used below: 0 is the picture, 1 the KTX file and 2
    // the texture that was never loaded.
    pixels->build();
    ktx->build();
    empty->build();
    ASSERT_EQ(engine.textures.size(), 3u);

    const auto& p = engine.textures[0];
    EXPECT_EQ(p.description.name, "pixels");
    EXPECT_EQ(p.description.width, 2u);
    EXPECT_EQ(p.description.height, 1u);
    EXPECT_EQ(p.description.depth, 1u);
    EXPECT_EQ(p.description.layers, 1u);
    EXPECT_EQ(p.description.pixel_format, pixel_format_code::rgba8);
    EXPECT_EQ(p.description.filtering, texture_filtering_mode::point);
    EXPECT_TRUE(p.description.tiling);
    EXPECT_FALSE(p.description.mips);
    EXPECT_FALSE(p.description.ktx);
    EXPECT_EQ(p.bytes, (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
    // The recording engine's first id is 100.
    EXPECT_EQ(pixels->get_texture_id(), 100);

    const auto& k = engine.textures[1];
    EXPECT_TRUE(k.description.ktx);
    // The settings were changed on the other texture alone, so this one shows the defaults: mips
    // on and linear filtering.
    EXPECT_TRUE(k.description.mips);
    EXPECT_EQ(k.description.filtering, texture_filtering_mode::linear);
    EXPECT_EQ(k.bytes, std::vector<std::uint8_t>(file.begin(), file.end()));

    // Never loaded: an empty KTX file.
    EXPECT_TRUE(engine.textures[2].description.ktx);
    EXPECT_TRUE(engine.textures[2].bytes.empty());
}

TEST_F(image_assets_test, ktx_after_build_fails_once_and_leaves_the_texture_as_built)
{
    folder.write("a.png", png(1, 1, 1, {1}));
    folder.write("b.png", png(2, 1, 1, {1, 2}));
    folder.write("c.ktx", ktx_file(1, 1));
    const auto t = texture();
    // The order matters: the texture is built from pixels first and its upload mark cleared, so
    // whatever the KTX load changed would be visible afterwards.
    t->load("a.png");
    t->build();
    t->set_updated(false);  // as the images updater does after its upload

    // Once the texture is built, its KTX bytes could no longer travel with the build. The load is
    // refused, and the error names the source file, the format and the offending path.
    EXPECT_THAT(message_of<std::runtime_error>([&] { t->load("c.ktx"); }),
        ::testing::AllOf(::testing::HasSubstr(texture_path), ::testing::HasSubstr("KTX"), ::testing::HasSubstr("c.ktx")));
    EXPECT_EQ(t->get_file_path(), "a.png");
    // The variant still holds decoded pixels, so the refused KTX bytes did not replace them.
    EXPECT_TRUE(std::holds_alternative<zyk::io::texture_data>(t->get_data()));
    EXPECT_FALSE(t->is_updated());

    // Pictures still reach the GPU through the updater.
    t->load("b.png");
    EXPECT_TRUE(t->is_updated());
    EXPECT_EQ(t->get_width(), 2);
}

TEST_F(image_assets_test, ktx_before_build_drops_pixels_waiting_for_upload)
{
    folder.write("a.png", png(1, 1, 1, {1}));
    folder.write("c.ktx", ktx_file(1, 1));
    const auto t = texture();
    t->load("a.png");
    // The picture above left the upload mark set. Replacing it with KTX bytes has to clear the
    // mark, or the updater would be asked to upload pixels that are gone.
    t->load("c.ktx");
    // The bytes go with the build; no upload of KTX bytes is left pending.
    EXPECT_FALSE(t->is_updated());
    t->build();
    EXPECT_TRUE(engine.textures.back().description.ktx);
}

// --- attachment -----------------------------------------------------------------

TEST_F(image_assets_test, a_fresh_attachment_and_its_clear_colour)
{
    const auto a = attachment("colour");
    EXPECT_EQ(a->get_attachment_type(), attachment_type::color);
    // Without a clear colour the old content does not matter: the load operation is dont_care and
    // the colour is zero in its four parts.
    EXPECT_EQ(a->get_operations(), (zyk::assets::attachment::operations{
                  load_operation::dont_care, store_operation::store, pixel_format_code::r8, {0, 0, 0, 0}}));
    EXPECT_EQ(a->get_filtering(), 1);
    EXPECT_EQ(a->get_width(), 0);

    // Setting a clear colour does two things: it adds an alpha of 1 to the three given parts, and
    // it turns the load operation from dont_care into clear. The store operation and the format
    // stay as they were.
    a->set_clear_color({0.2f, 0.3f, 0.4f});
    EXPECT_EQ(a->get_clear_color(), (zyk::interfaces::vec3{0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(a->get_operations(), (zyk::assets::attachment::operations{
                  load_operation::clear, store_operation::store, pixel_format_code::r8, {0.2f, 0.3f, 0.4f, 1.0f}}));

    a->set_width(64);
    a->set_height(32);
    a->set_filtering(0);
    EXPECT_EQ(a->get_width(), 64);
    EXPECT_EQ(a->get_height(), 32);
    EXPECT_EQ(a->get_filtering(), 0);
}

TEST_F(image_assets_test, an_attachment_registers_a_texture_without_data)
{
    // The width and the rgba16f format set here do not show in the texture's description, which
    // has width 0 and r8. The operations, with the format, reach the engine through the pass of a
    // render target instead.
    const auto a = attachment("colour");
    a->set_width(64);
    a->set_operations({load_operation::load, store_operation::discard, pixel_format_code::rgba16f, {1, 1, 1, 1}});
    a->set_filtering(0);
    a->build();
    ASSERT_EQ(engine.textures.size(), 1u);
    const auto& d = engine.textures[0].description;
    EXPECT_EQ(d.name, "colour");
    EXPECT_EQ(d.width, 0u);
    EXPECT_EQ(d.pixel_format, pixel_format_code::r8);
    // The attachment keeps its filtering as a number; 0 is described to the engine as point
    // filtering.
    EXPECT_EQ(d.filtering, texture_filtering_mode::point);
    EXPECT_FALSE(d.ktx || d.mips || d.tiling);
    EXPECT_TRUE(engine.textures[0].bytes.empty());
    EXPECT_EQ(a->get_texture_id(), 100);
}

// --- cubemap --------------------------------------------------------------------

TEST_F(image_assets_test, a_cubemap_keeps_its_ktx_file_unchanged)
{
    // The extension is not looked at, the header is.
    const auto file = ktx_file(2, 2, 6);
    folder.write("sky.png", file);
    const auto image = assets.create_image("sky", image_type::cubemap);
    const auto cube = std::dynamic_pointer_cast<zyk::assets::cubemap>(image);
    // The load goes through the interface while the checks use the concrete class; both refer to
    // the same cube map.
    image->as_cubemap()->load("sky.png");
    EXPECT_EQ(cube->get_bytes(), file);

    // Read once: a second load of the path does not reach the file.
    std::filesystem::remove(folder.str() + "/sky.png");
    EXPECT_NO_THROW(cube->load("sky.png"));

    // A missing file changes nothing.
    EXPECT_THROW(cube->load("missing.ktx"), std::runtime_error);
    EXPECT_EQ(cube->get_file_path(), "sky.png");
    EXPECT_EQ(cube->get_bytes(), file);

    // The failed load above changed nothing, so the build still passes on the first file byte for
    // byte.
    cube->build();
    ASSERT_EQ(engine.textures.size(), 1u);
    const auto& d = engine.textures[0].description;
    EXPECT_EQ(d.name, "sky");
    EXPECT_TRUE(d.ktx);
    EXPECT_EQ(d.filtering, texture_filtering_mode::linear);
    EXPECT_FALSE(d.mips);
    EXPECT_EQ(d.kind, texture_kind::flat);
    EXPECT_EQ(std::string(engine.textures[0].bytes.begin(), engine.textures[0].bytes.end()), file);
}

// Cube maps of one effect whose files are one file, under any name (here a
// hard link), hold one copy of its bytes: read and counted once among the
// files the effect reads, and among what its assets hold with one cube map
// at a time; each builds its own texture of them.
TEST_F(image_assets_test, cubemaps_of_one_file_under_two_names_share_its_bytes)
{
    // The image names "one" and "two" and the two file names have equal lengths. Names count
    // towards held bytes, so the sizes compared below differ by the shared file alone.
    const auto file = ktx_file(2, 2, 6);
    folder.write("sky.ktx", file);
    std::filesystem::create_hard_link(folder.path() / "sky.ktx", folder.path() / "our.ktx");
    const auto account = std::make_shared<zyk::load_account>(nullptr, "the bound", std::size_t{1} << 30);
    const zyk::load_budget budget(account);
    const auto one = std::dynamic_pointer_cast<zyk::assets::cubemap>(assets.create_image("one", image_type::cubemap));
    const auto two = std::dynamic_pointer_cast<zyk::assets::cubemap>(assets.create_image("two", image_type::cubemap));
    one->load("sky.ktx");
    const std::size_t alone = one->held_bytes();
    two->load("our.ktx");
    EXPECT_EQ(account->files_read(), file.size());
    EXPECT_EQ(two->get_bytes(), file);
    // The same address, not just equal content: the two cube maps look at one copy.
    EXPECT_EQ(two->get_bytes().data(), one->get_bytes().data());
    EXPECT_EQ(one->held_bytes(), alone);
    // The first cube map goes on counting the file and the second counts everything but the file,
    // so their sum holds its bytes once.
    EXPECT_EQ(two->held_bytes(), alone - file.size());
    one->build();
    two->build();
    ASSERT_EQ(engine.textures.size(), 2u);
    EXPECT_EQ(std::string(engine.textures[1].bytes.begin(), engine.textures[1].bytes.end()), file);
}

// Textures of one effect whose pictures are one file, under any name, share
// its pixels, read and counted once among the files the effect reads; each
// counts them as if it held them alone, and lets them go as it hands them to
// the GPU: once none holds them, a texture of the file reads it again. LUTs
// of that file make something else of it: their own read, shared among them.
TEST_F(image_assets_test, textures_and_luts_of_one_picture_under_two_names_share_what_each_kind_made_of_it)
{
    // Eight texels: a LUT of side 2, or a 4x2 picture.
    const std::string picture = png(4, 2, 4, std::vector<std::uint8_t>(32, 60));
    folder.write("lut.png", picture);
    std::filesystem::create_hard_link(folder.path() / "lut.png", folder.path() / "same.png");
    const auto account = std::make_shared<zyk::load_account>(nullptr, "the bound", std::size_t{1} << 30);
    const zyk::load_budget budget(account);
    // Gives the address of the pixel vector, so that comparing two results tells a shared vector
    // from two equal ones.
    const auto pixels_of = [](const std::shared_ptr<zyk::assets::texture>& t) {
        return &std::get<zyk::io::texture_data>(t->get_data()).pixels;
    };

    const auto one = texture("one");
    const auto two = texture("two");
    one->load("lut.png");
    two->load("same.png");
    // Two loads under two names add the file's size once.
    EXPECT_EQ(account->files_read(), picture.size());
    EXPECT_EQ(pixels_of(two), pixels_of(one));
    EXPECT_EQ(pixels_of(two)->size(), 32u);
    // Held bytes include the file name, and "same.png" is one character longer than "lut.png".
    // With the differing parts taken off, both textures count the same amount, the shared pixels
    // included.
    EXPECT_EQ(two->held_bytes() - std::string("same").size(), one->held_bytes() - std::string("lut").size());
    EXPECT_TRUE(two->is_updated());

    const auto lut = [&](const std::string& name) {
        const auto made = assets.create_image(name, image_type::weighted_lut);
        return std::dynamic_pointer_cast<zyk::assets::weighted_lut>(made);
    };
    const auto first_lut = lut("first lut");
    const auto second_lut = lut("second lut");
    first_lut->load("same.png");
    // A third spelling of the path still leads to the same file, so the second LUT takes the table
    // the first one made.
    second_lut->load("./lut.png");
    EXPECT_EQ(account->files_read(), 2 * picture.size()) << "a LUT reads the file for itself, once";
    EXPECT_EQ(second_lut->get_size(), 2u);
    EXPECT_EQ(second_lut->get_table(), first_lut->get_table());

    // After the upload this texture drops its hold on the pixels but keeps the size they had.
    one->pixels_uploaded();
    EXPECT_TRUE(pixels_of(one)->empty());
    EXPECT_EQ(pixels_of(two)->size(), 32u) << "the other texture keeps them until it uploads them";
    EXPECT_EQ(one->get_width(), 4);
    two->pixels_uploaded();
    // Both holders have now let go, so nothing is left to share and the file is read a third time:
    // twice for textures and once for the LUTs.
    texture("three")->load("lut.png");
    EXPECT_EQ(account->files_read(), 3 * picture.size());
}

// A KTX file (a texture's or a cube map's) and a picture are refused by their
// header, before anything of them is kept or decoded, when they are no KTX
// file or when their side is larger than the render back end draws (the
// builder's largest texture: 4096 here, as WebGPU's); the image keeps what
// it had.
TEST_F(image_assets_test, files_that_are_no_ktx_or_larger_than_the_back_end_draws_are_refused_by_their_header)
{
    engine.largest_side = 4096;
    const auto kept = ktx_file(1, 1, 6);
    folder.write("kept.ktx", kept);
    folder.write("kept.png", png(1, 1, 1, {1}));
    folder.write("plain.ktx", "plain bytes, no KTX");
    folder.write("wide.ktx", etc2_ktx_header(8192, 4, 6));
    // One pixel past the limit in width and just one pixel high: the longer side alone is enough
    // for a refusal.
    folder.write("wide.png", png(4097, 1, 1, std::vector<std::uint8_t>(4097, 1)));
    folder.write("fits.ktx", etc2_ktx_header(4096, 4096, 6));
    const auto cube = std::dynamic_pointer_cast<zyk::assets::cubemap>(assets.create_image("sky", image_type::cubemap));
    const auto ktx_texture = texture("ktx");
    const auto picture = texture("picture");
    cube->load("kept.ktx");
    ktx_texture->load("kept.ktx");
    picture->load("kept.png");
    // One refused load: the asset that tries it, the file, and the end of the message it must
    // give. The callables capture the assets by reference, so they act on the ones that already
    // hold a good file.
    struct refused {
        std::function<void(const std::string&)> load;
        const char* file;
        std::string message;
    };
    const std::string larger = " pixels, larger than the render back end draws: at most 4096 pixels a side";
    for (const auto& r : std::vector<refused>{
             {[&](const std::string& f) { cube->load(f); }, "plain.ktx", "Unable to load cube map: plain.ktx: Bad KTX file"},
             {[&](const std::string& f) { ktx_texture->load(f); }, "plain.ktx", "Unable to load texture: plain.ktx: Bad KTX file"},
             {[&](const std::string& f) { cube->load(f); }, "wide.ktx",
                 "Unable to load cube map: wide.ktx: the picture is 8192x4" + larger},
             {[&](const std::string& f) { ktx_texture->load(f); }, "wide.ktx",
                 "Unable to load texture: wide.ktx: the picture is 8192x4" + larger},
             {[&](const std::string& f) { picture->load(f); }, "wide.png",
                 "Unable to load texture: wide.png: the picture is 4097x1" + larger},
         }) {
        SCOPED_TRACE(r.file);
        // The end of the message is compared because a located message also carries the place it
        // was raised.
        EXPECT_THAT(message_of<std::runtime_error>([&] { r.load(r.file); }), ::testing::EndsWith(r.message));
    }
    // After five refusals the assets still hold the files loaded at the start.
    EXPECT_EQ(cube->get_file_path(), "kept.ktx");
    EXPECT_EQ(cube->get_bytes(), kept);
    EXPECT_EQ(std::get<std::string>(ktx_texture->get_data()), kept);
    EXPECT_EQ(picture->get_width(), 1);
    // At the back end's largest side a file is taken.
    EXPECT_NO_THROW(cube->load("fits.ktx"));
}

// --- render target --------------------------------------------------------------

class render_target_test : public image_assets_test {
protected:
    // Made while the fixture is constructed, before SetUp runs. That works because assets belongs
    // to a base class, whose members exist before those of this class.
    std::shared_ptr<zyk::assets::render_target> target =
        std::dynamic_pointer_cast<zyk::assets::render_target>(assets.create_render_target("rt"));
};

TEST_F(render_target_test, a_fresh_target)
{
    EXPECT_EQ(target->get_name(), "rt");
    EXPECT_EQ(target->get_width(), 0);
    EXPECT_EQ(target->get_height(), 0);
    EXPECT_EQ(target->get_scale(), 1.0f);
    EXPECT_EQ(target->get_samples_count(), 1);
    EXPECT_EQ(target->get_pass_id(), zyk::invalid_id);
    // The list always has four places: 0 to 2 for colours and 3 for depth, with null for an empty
    // one.
    EXPECT_THAT(target->get_attachments(), ElementsAre(nullptr, nullptr, nullptr, nullptr));
}

TEST_F(render_target_test, slots_hold_three_colours_and_one_depth)
{
    const auto c0 = attachment("c0");
    const auto c1 = attachment("c1");
    const auto depth = attachment("depth", attachment_type::depth);
    target->add_attachment(c0);
    // Adding an attachment the target already has is ignored, so the count stays at 1.
    target->add_attachment(c0);
    EXPECT_EQ(target->get_color_attachment_count(), 1u);
    target->add_attachment(c1);
    target->add_attachment(depth);
    // Depth sits in the last place although only two colours are set; the gap at index 2 stays
    // null.
    EXPECT_THAT(target->get_attachments(), ElementsAre(c0, c1, nullptr, depth));

    const auto c2 = attachment("c2");
    target->add_attachment(c2);
    // With three colours in place the condition 3 < 3 fails, and the text of that condition is
    // part of the message. The second depth attachment fails in the same way on its own counter.
    EXPECT_LOCATED_THROW(target->add_attachment(attachment("c3")), std::logic_error, render_target_path,
        "m_color_attachments < zyk::max_color_attachments");
    EXPECT_LOCATED_THROW(target->add_attachment(attachment("d2", attachment_type::depth)), std::logic_error,
        render_target_path, "m_depth_attachments < zyk::max_depth_attachments");
    EXPECT_THAT(target->get_attachments(), ElementsAre(c0, c1, c2, depth));
    EXPECT_EQ(target->get_color_attachment_count(), 3u);
    EXPECT_EQ(target->get_depth_attachment_count(), 1u);
}

TEST_F(render_target_test, removing_moves_later_colours_forward)
{
    const auto c0 = attachment("c0");
    const auto c1 = attachment("c1");
    const auto c2 = attachment("c2");
    const auto depth = attachment("depth", attachment_type::depth);
    for (const auto& a : {c0, c1, c2}) {
        target->add_attachment(a);
    }
    target->add_attachment(depth);

    // With c0 gone, c1 moves from place 1 to 0 and c2 from 2 to 1, which keeps the colours without
    // gaps. Depth does not move.
    target->remove_attachment(c0);
    EXPECT_THAT(target->get_attachments(), ElementsAre(c1, c2, nullptr, depth));
    EXPECT_EQ(target->get_color_attachment_count(), 2u);

    // Removing an attachment that was never added is accepted and changes neither the slots nor
    // the counts.
    target->remove_attachment(attachment("stranger"));
    target->remove_attachment(attachment("other depth", attachment_type::depth));
    EXPECT_THAT(target->get_attachments(), ElementsAre(c1, c2, nullptr, depth));

    target->remove_attachment(depth);
    EXPECT_EQ(target->get_depth_attachment_count(), 0u);
    // Freed slots take new attachments again.
    target->add_attachment(c0);
    EXPECT_THAT(target->get_attachments(), ElementsAre(c1, c2, c0, nullptr));
}

TEST_F(render_target_test, only_attachments_are_taken_or_removed)
{
    // The error comes from the cast in the image class, which runs before a slot or counter is
    // touched, so the target stays empty.
    const auto t = assets.create_image("pic", image_type::texture);
    EXPECT_LOCATED_THROW(target->add_attachment(t), std::logic_error, image_path, "Bad asset cast");
    EXPECT_LOCATED_THROW(target->remove_attachment(t), std::logic_error, image_path, "Bad asset cast");
    EXPECT_THAT(target->get_attachments(), ElementsAre(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(target->get_color_attachment_count(), 0u);
}

TEST_F(render_target_test, build_describes_a_one_sample_pass_from_the_slots)
{
    const auto colour = attachment("colour");
    colour->set_operations(
        {load_operation::clear, store_operation::store, pixel_format_code::rgba16f, {0.5f, 0.25f, 0.0f, 1.0f}});
    const auto depth = attachment("depth", attachment_type::depth);
    depth->set_operations({load_operation::clear, store_operation::discard, pixel_format_code::depth24, {1, 0, 0, 0}});
    colour->build();  // texture 100; the depth attachment stays unbuilt
    // Depth is added first to show that the order of adding does not decide the slots: the pass
    // below still lists one colour and a separate depth attachment.
    target->add_attachment(depth);
    target->add_attachment(colour);
    target->set_extent(256, 128);
    target->set_scale(0.5f);
    // The target remembers the 4 samples, but the pass it describes has 1.
    target->set_samples_count(4);

    target->build();
    ASSERT_EQ(engine.passes.size(), 1u);
    const auto& pass = engine.passes[0];
    EXPECT_EQ(pass.name, "rt");
    // The extent is passed on unscaled, 256 by 128, with the factor 0.5 beside it, so applying the
    // scale is left to whoever receives the description.
    EXPECT_EQ(pass.width, 256u);
    EXPECT_EQ(pass.height, 128u);
    EXPECT_EQ(pass.scale, 0.5f);
    EXPECT_EQ(pass.samples, 1u);
    EXPECT_EQ(target->get_samples_count(), 4);
    ASSERT_EQ(pass.color_attachments.size(), 1u);
    const auto& c = pass.color_attachments[0];
    EXPECT_EQ(c.name, "colour");
    EXPECT_EQ(c.format, pixel_format_code::rgba16f);
    EXPECT_EQ(c.load_operation, load_operation::clear);
    EXPECT_EQ(c.store_operation, store_operation::store);
    EXPECT_EQ(c.clear_color, (std::array<float, 4>{0.5f, 0.25f, 0.0f, 1.0f}));
    EXPECT_EQ(c.texture_id, 100u);
    ASSERT_TRUE(pass.depth_attachment.has_value());
    EXPECT_EQ(pass.depth_attachment->format, pixel_format_code::depth24);
    EXPECT_EQ(pass.depth_attachment->store_operation, store_operation::discard);
    // An attachment that has not been built is described with invalid_id and does not make the
    // build fail.
    EXPECT_EQ(pass.depth_attachment->texture_id, zyk::invalid_id);
    // Textures and passes draw on one counter in the recording engine: the colour texture took
    // 100, so the pass gets 101.
    EXPECT_EQ(target->get_pass_id(), 101u);
}

} // namespace
