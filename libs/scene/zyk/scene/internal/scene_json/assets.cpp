// The scene JSON sections of the assets: attachments, render targets, layers,
// images, media and the main camera.

#include <zyk/scene/internal/scene_json_deserializer.hpp>

#include <zyk/scene/interfaces/asset_manager.hpp>
#include <zyk/scene/interfaces/audio_track.hpp>
#include <zyk/scene/interfaces/camera.hpp>
#include <zyk/scene/interfaces/image.hpp>
#include <zyk/scene/interfaces/layer.hpp>
#include <zyk/scene/interfaces/media.hpp>
#include <zyk/scene/interfaces/render_target.hpp>
#include <zyk/scene/interfaces/scene.hpp>
#include <zyk/scene/internal/asset_manager.hpp>
#include <zyk/scene/internal/assets/attachment.hpp>
#include <zyk/scene/internal/assets/camera_texture.hpp>
#include <zyk/scene/internal/assets/segmentation_masks/segmentation_mask.hpp>
#include <zyk/utils/error.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>

namespace zyk {

using nlohmann::json;

namespace {

// The concrete asset manager of the scene, for what only it offers.
asset_manager& concrete_asset_manager(const std::shared_ptr<interfaces::asset_manager>& assets)
{
    // The camera image branch of get_images needs the manager's camera texture setters, which it
    // calls on the concrete class. The reference does not own the manager, so the caller must keep
    // its shared pointer while using it.
    auto* manager = dynamic_cast<asset_manager*>(assets.get());
    ZYK_ASSERT_MSG(manager != nullptr, "the scene's asset manager is not the engine's own");
    return *manager;
}

// Unknown text is not refused: everything except "dont_care" and "load" means clear, the same as
// leaving the member out.
load_operation load_operation_of(const std::string& text)
{
    if (text == "dont_care") {
        return load_operation::dont_care;
    }
    if (text == "load") {
        return load_operation::load;
    }
    return load_operation::clear;
}

pixel_format_code color_format_of(const std::string& text)
{
    // Built once, on the first call. Matching is case-sensitive, and a name not in the table falls
    // back to rgba8, so "RGBA16F" gives rgba8 while "rgba16f" gives the float format.
    static const std::unordered_map<std::string, pixel_format_code> formats{
        {"r8", pixel_format_code::r8},
        {"rg8", pixel_format_code::rg8},
        {"rgba8", pixel_format_code::rgba8},
        {"r16f", pixel_format_code::r16f},
        {"rg16f", pixel_format_code::rg16f},
        {"rgba16f", pixel_format_code::rgba16f},
        {"r32f", pixel_format_code::r32f},
        {"rgba32f", pixel_format_code::rgba32f},
    };
    const auto it = formats.find(text);
    return it == formats.end() ? pixel_format_code::rgba8 : it->second;
}

} // namespace

// Sets the attachment's clear colour from its "clear" array, or leaves it alone when there is
// none. One number is spread over the three channels, so [0.5] becomes (0.5, 0.5, 0.5); of three
// or more, the first three count, so [1, 0, 0, 0.5] becomes (1, 0, 0). An empty array or one of
// two numbers raises an error that names the image.
void scene_json_deserializer::get_clear_color(const json& attachment, const std::shared_ptr<interfaces::image>& image)
{
    const auto clear = attachment.find("clear");
    if (clear == attachment.end()) {
        return;
    }
    const auto values = clear->get<std::vector<float>>();
    interfaces::vec3 color;
    if (values.size() == 1) {
        color = {values[0], values[0], values[0]};
    } else if (values.size() >= 3) {
        color = {values[0], values[1], values[2]};
    } else {
        ZYK_THROW(std::runtime_error, image->get_name() << " invalid arguments count in clear color.");
    }
    image->as_attachment()->set_clear_color(color);
}

// Makes an image for each entry of the assets' "attachments" section and files it in m_images.
// That must happen before get_render_targets, which looks its attachments up there by name. The
// section is required, though it may be empty.
void scene_json_deserializer::get_attachments(const json_object& config_json)
{
    const auto& assets = get_assets(config_json);
    const auto asset_manager = m_scene->get_asset_manager();
    const auto attachments_iter = assets.find("attachments");
    ZYK_ASSERT(attachments_iter != assets.end());

    for (const auto& entry : attachments_iter->items()) {
        const std::string& name = entry.key();
        const json& attachment = entry.value();

        const std::string type = read_string(at(attachment, "type"));
        std::uint32_t width = m_default_attachment_size.width;
        std::uint32_t height = m_default_attachment_size.height;
        // Each side is replaced on its own, so a size that gives only a width keeps the default
        // height.
        if (const json* size = find_member(attachment, "size")) {
            if (const json* w = find_member(*size, "width")) {
                width = read_wide_unsigned(*w);
            }
            if (const json* h = find_member(*size, "height")) {
                height = read_wide_unsigned(*h);
            }
        }
        // Absent filtering means "point". Other text than "linear" or "point" passes without an
        // error and leaves the filtering unset, and depth attachments don't use the value at all.
        const json* filtering_member = find_member(attachment, "filtering");
        const std::string filtering = filtering_member ? read_string(*filtering_member) : "point";
        const json* load_member = find_member(attachment, "load_state");
        const load_operation load = load_member ? load_operation_of(read_string(*load_member)) : load_operation::clear;
        const json* store_member = find_member(attachment, "store_state");
        // Only the exact text "discard" drops the contents; anything else stores them.
        const store_operation store = store_member && read_string(*store_member) == "discard"
                                          ? store_operation::discard
                                          : store_operation::store;

        std::shared_ptr<interfaces::image> image;
        if (type == "color") {
            const json* format_member = find_member(attachment, "format");
            const pixel_format_code format =
                format_member ? color_format_of(read_string(*format_member)) : pixel_format_code::rgba8;
            image = asset_manager->create_image(name, interfaces::image_type::attachment);
            // The setters below are called on the concrete attachment class, so the interface
            // pointer is cast and checked first.
            auto target = std::dynamic_pointer_cast<assets::attachment>(image->as_attachment());
            ZYK_ASSERT(target != nullptr);
            target->set_attachment_type(interfaces::attachment_type::color);
            target->set_operations({load, store, format, {0, 0, 0, 0}});
            // Runs after set_operations, so a colour given in the JSON is the last thing applied.
            get_clear_color(attachment, image);
            if (filtering == "linear" || filtering == "point") {
                target->set_filtering(static_cast<std::int32_t>(
                    filtering == "linear" ? interfaces::texture_filtering_mode::linear
                                          : interfaces::texture_filtering_mode::point));
            }
        } else if (type == "depth") {
            image = asset_manager->create_image(name, interfaces::image_type::attachment);
            auto target = std::dynamic_pointer_cast<assets::attachment>(image->as_attachment());
            ZYK_ASSERT(target != nullptr);
            target->set_attachment_type(interfaces::attachment_type::depth);
            // The depth format is fixed; a "format" member in a depth entry is not read.
            target->set_operations({load, store, pixel_format_code::depth24, {0, 0, 0, 0}});
            get_clear_color(attachment, image);
        } else {
            // Any type other than "color" and "depth" stops the loading, and the size below is set
            // only for entries that got an image.
            ZYK_THROW(std::runtime_error, "invalid attachment type.");
        }
        image->as_attachment()->set_width(static_cast<std::int32_t>(width));
        image->as_attachment()->set_height(static_cast<std::int32_t>(height));
        // emplace keeps an entry that is already there, so a name used again later, for example by
        // an image or a video, does not replace this attachment in the lookup.
        m_images.emplace(name, image);
    }
}

// Makes the render targets from the top-level "render_targets" section. An entry is either a plain
// list of attachment names, as in ["color", "depth"], or an object that holds the list under
// "attachments" and may add width, height and scale.
void scene_json_deserializer::get_render_targets(const json_object& config_json)
{
    const auto asset_manager = m_scene->get_asset_manager();
    const auto render_targets_iter = config_json.find("render_targets");
    ZYK_ASSERT(render_targets_iter != config_json.end());

    for (const auto& entry : render_targets_iter->second.items()) {
        const std::string& name = entry.key();
        const json& value = entry.value();
        const json* listed = find_member(value, "attachments");
        // Without an "attachments" member the entry itself is read as the list of names.
        const auto attachment_names = read_strings(listed ? *listed : value);

        const auto target = asset_manager->create_render_target(name);
        if (listed != nullptr) {
            const json* width = find_member(value, "width");
            const json* height = find_member(value, "height");
            // An extent needs both sides; a width or height given alone is ignored.
            if (width != nullptr && height != nullptr) {
                target->set_extent(static_cast<std::int32_t>(read_u32(*width)), static_cast<std::int32_t>(read_u32(*height)));
            }
        }
        for (const auto& attachment : attachment_names) {
            // The attachments are added in the order listed. They are found among the images read
            // so far, so the sections that make them must be read first.
            target->add_attachment(find_by_name(m_images, attachment));
        }
        if (const json* scale = find_member(value, "scale")) {
            target->set_scale(read_float(*scale));
        }
        m_render_targets.emplace(name, target);
    }
}

// Makes one layer per key of the "layers" section; the values are not read. Each layer goes both
// into m_layers, for lookup by name while loading, and into the scene. nlohmann::json sorts the
// keys of an object, so the scene gets the layers in name order, not in the order of the text.
void scene_json_deserializer::get_layers(const json_object& config_json)
{
    const auto layers_iter = config_json.find("layers");
    ZYK_ASSERT(layers_iter != config_json.end());

    for (const auto& entry : layers_iter->second.items()) {
        auto layer = interfaces::layer::create(entry.key());
        m_layers.emplace(entry.key(), layer);
        m_scene->add_layer(layer);
    }
}

// Makes the images of the assets' "images" section, one branch per type, and files them in
// m_images under their names. Members that a branch does not know are ignored, but an unknown type
// stops the loading.
void scene_json_deserializer::get_images(const json_object& config_json)
{
    const auto& assets = get_assets(config_json);
    const auto asset_manager = m_scene->get_asset_manager();
    const auto images_iter = assets.find("images");
    ZYK_ASSERT(images_iter != assets.end());

    for (const auto& image : images_iter->items()) {
        const std::string& name = image.key();
        const json& entry = image.value();
        const auto type_it = image.value().find("type");
        ZYK_ASSERT(type_it != image.value().end());
        const std::string type = read_string(*type_it);
        // Passed along with each file name so that resolve_file_name knows which entry the file
        // belongs to.
        const std::string entry_name = "image " + name;

        std::shared_ptr<interfaces::image> made;
        if (type == "texture") {
            made = asset_manager->create_image(name, interfaces::image_type::texture);
            const auto texture = made->as_texture();
            const json* file_name = find_member(entry, "file_name");
            // A texture without a file is an error, whereas a lut may leave its file out.
            if (file_name == nullptr) {
                ZYK_THROW(std::runtime_error, "Unspecified file name in texture " << name);
            }
            texture->load(resolve_file_name(read_string(*file_name), entry_name));
            const json* mips = find_member(entry, "mips");
            // Always set, with an absent member meaning no mips; tiling and filtering are touched
            // only when given, so otherwise the texture's own defaults stand.
            texture->set_mips(mips != nullptr && read_bool(*mips));
            if (const json* tiled = find_member(entry, "tiled")) {
                texture->set_tiling(read_bool(*tiled));
            }
            if (const json* filter = find_member(entry, "filter")) {
                const std::string text = read_string(*filter);
                // Text other than these three is ignored and leaves the filtering as it was.
                if (text == "point") {
                    texture->set_filtering(interfaces::texture_filtering_mode::point);
                } else if (text == "linear") {
                    texture->set_filtering(interfaces::texture_filtering_mode::linear);
                } else if (text == "trilinear") {
                    texture->set_filtering(interfaces::texture_filtering_mode::trilinear);
                }
            }
        } else if (type == "camera") {
            const json* format_member = find_member(entry, "format");
            // Checked before the image is created, so an entry without a format adds nothing to
            // the asset manager.
            if (format_member == nullptr) {
                ZYK_THROW(std::runtime_error, "cannot find format field in camera image " << name);
            }
            const std::string format_text = read_string(*format_member);
            made = asset_manager->create_image(name, interfaces::image_type::camera_texture);
            auto camera = std::dynamic_pointer_cast<assets::camera_texture>(made->as_camera_texture());
            ZYK_ASSERT(camera != nullptr);
            auto& manager = concrete_asset_manager(asset_manager);
            // Only a starting value: each branch below assigns the format or raises an error
            // before it is used.
            interfaces::camera_texture_format format{};
            if (format_text == "y") {
                format = interfaces::camera_texture_format::y;
                // The manager is told which texture takes which part of the camera picture. A "y"
                // and a "uv" image are two separate entries, each handed to its own setter, while
                // "rgba" has a third.
                manager.set_camera_texture_y(camera);
            } else if (format_text == "uv") {
                format = interfaces::camera_texture_format::uv;
                manager.set_camera_texture_uv(camera);
            } else if (format_text == "rgba") {
                format = interfaces::camera_texture_format::rgba;
                manager.set_camera_texture_rgba(camera);
            } else {
                ZYK_THROW(std::runtime_error, "invalid camera texture format in image " << name);
            }
            camera->set_format(format);
        } else if (type == "lut") {
            made = asset_manager->create_image(name, interfaces::image_type::weighted_lut);
            const auto lut = made->as_weighted_lut();
            // File and weight are independent of each other: a lut may have a weight and no file
            // yet, to be loaded later.
            if (const json* file_name = find_member(entry, "file_name")) {
                lut->load(resolve_file_name(read_string(*file_name), entry_name));
            }
            if (const json* weight = find_member(entry, "weight")) {
                lut->set_weight(read_float(*weight));
            }
        } else if (type == "cubemap") {
            made = asset_manager->create_image(name, interfaces::image_type::cubemap);
            const json* file_name = find_member(entry, "file_name");
            if (file_name == nullptr) {
                ZYK_THROW(std::runtime_error, "Uspecified ktx file name in cubemap " << name);
            }
            made->as_cubemap()->load(resolve_file_name(read_string(*file_name), entry_name));
        } else if (type == "segmentation_mask") {
            // The mask type is worked out first because the asset manager needs it to create the
            // mask; the assertion below then checks that the mask has the type asked for.
            const auto mask_type = assets::mask_type_from_name(read_string(at(entry, "recognizer_feature_name")));
            made = asset_manager->create_segmentation_mask(name, mask_type);
            const auto mask = made->as_segmentation_mask();
            ZYK_ASSERT(mask->get_mask_type() == mask_type);
            if (const json* active = find_member(entry, "active")) {
                mask->set_active(read_bool(*active));
            }
        } else if (type == "text_texture") {
            made = asset_manager->create_image(name, interfaces::image_type::text_texture);
            const auto text = made->as_text_texture();
            if (const json* font = find_member(entry, "font")) {
                text->set_font(resolve_file_name(read_string(*font), entry_name));
            }
            // Sizes past the int range reach the setter, which refuses them
            // as too large.
            const auto side = [](std::uint32_t value) {
                // Without the limit a large value would turn negative in the cast: 3000000000
                // would become -1294967296, whereas here it becomes 2147483647.
                return static_cast<std::int32_t>(std::min<std::uint32_t>(value, std::numeric_limits<std::int32_t>::max()));
            };
            if (const json* width = find_member(entry, "width")) {
                text->set_width(side(read_u32(*width)));
            }
            if (const json* height = find_member(entry, "height")) {
                text->set_height(side(read_u32(*height)));
            }
            if (const json* text_member = find_member(entry, "text")) {
                text->set_text(read_string(*text_member));
            }
        } else {
            ZYK_THROW(std::runtime_error, "not supported image type: " << type);
        }
        // Shared by all the branches; the later lookups by name go through this map.
        m_images.emplace(name, made);
    }
}

// Makes the audio tracks and videos of the optional "media" section and applies their playback
// settings. Media that should play at once are not started here: a task for each is appended to
// the list, for the caller to run. The list may be null as long as no entry asks to play.
void scene_json_deserializer::get_media(const json_object& config_json, deferred_task_list* tasks)
{
    const auto& assets = get_assets(config_json);
    const auto asset_manager = m_scene->get_asset_manager();
    const auto media_iter = assets.find("media");
    if (media_iter == assets.end()) {
        return;
    }

    for (const auto& item : media_iter->items()) {
        const std::string& name = item.key();
        const json& entry = item.value();
        const json* type_member = find_member(entry, "type");
        if (type_member == nullptr) {
            ZYK_THROW(std::runtime_error, "Unspecified type in media " << name);
        }
        const std::string type = read_string(*type_member);
        const json* file_name = find_member(entry, "file_name");

        std::shared_ptr<interfaces::media> media;
        if (type == "audio") {
            const auto track = asset_manager->create_audio_track(name);
            media = track->as_media();
            if (file_name == nullptr) {
                // Without a file the rest of the entry is skipped, so its range, looping and play
                // members have no effect; the track itself has been created and stays with the
                // asset manager.
                continue;
            }
            const auto path = resolve_file_name(read_string(*file_name), "media " + name);
            try {
                // Only a loading error is swallowed; other exceptions still stop the loading of
                // the scene. After a swallowed error the settings below are applied as usual.
                track->load(path);
            } catch (const resource_loading_error& e) {
                // An unreadable sound does not stop the effect.
                ZYK_LOG_INFO(get_logger()) << e.what();
            }
        } else if (type == "video") {
            const auto image = asset_manager->create_image(name, interfaces::image_type::video);
            const auto video = image->as_video();
            media = video->as_media();
            // A video is also an image, so it is filed for lookup by name like the others. This
            // comes before the file check, so a video without a file can still be found.
            m_images.emplace(name, image);
            if (file_name == nullptr) {
                continue;
            }
            try {
                video->load(resolve_file_name(read_string(*file_name), "media " + name));
            } catch (const resource_loading_error& e) {
                // A video that cannot be opened does not stop the effect.
                ZYK_LOG_INFO(get_logger()) << e.what();
            }
        } else {
            ZYK_THROW(std::runtime_error, "Invalid media type.");
        }

        if (const json* from = find_member(entry, "from")) {
            media->set_start_position(read_float(*from));
        }
        if (const json* to = find_member(entry, "to")) {
            media->set_end_position(read_float(*to));
        }
        if (const json* looped = find_member(entry, "looped")) {
            media->set_looped(read_bool(*looped));
        }
        if (const json* play = find_member(entry, "play"); play != nullptr && read_bool(*play)) {
            // The list is needed only at this point, so a null one goes unnoticed until an entry
            // has "play" set to true.
            ZYK_ASSERT_MSG(tasks != nullptr, "media that start playing need a deferred task list");
            // The task holds its own shared pointer, which keeps the media alive until the task
            // has run and been dropped; capturing the loop's variable by reference would leave it
            // dangling.
            tasks->push_back([start_media = media] { start_media->play(); });
        }
    }
}

// Takes the near and far planes from the optional "main_camera" section. The camera's current
// parameters are copied, changed and written back in one call, so whatever the JSON leaves out
// keeps its value.
void scene_json_deserializer::get_main_camera(const json_object& config_json)
{
    const auto main_camera_iter = config_json.find("main_camera");
    if (main_camera_iter == config_json.end()) {
        return;
    }
    const json& main_camera = main_camera_iter->second;
    const auto camera = m_scene->get_camera();
    auto parameters = camera->get_parameters();
    if (const json* z_near = find_member(main_camera, "znear")) {
        parameters.z_near = read_float(*z_near);
    }
    if (const json* z_far = find_member(main_camera, "zfar")) {
        parameters.z_far = read_float(*z_far);
    }
    // Read after the plain members so that the adjust_ ones win: with "znear" 1 and "adjust_znear"
    // 5, the near plane ends up at 5. Either form may also stand alone.
    if (const json* z_near = find_member(main_camera, "adjust_znear")) {
        parameters.z_near = read_float(*z_near);
    }
    if (const json* z_far = find_member(main_camera, "adjust_zfar")) {
        parameters.z_far = read_float(*z_far);
    }
    camera->set_parameters(parameters);
}

} // namespace zyk
