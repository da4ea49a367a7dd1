#include <zyk/scene/internal/scene_json_deserializer.hpp>

#include <zyk/scene/interfaces/asset_manager.hpp>
#include <zyk/scene/interfaces/audio_track.hpp>
#include <zyk/scene/interfaces/camera.hpp>
#include <zyk/scene/interfaces/entity.hpp>
#include <zyk/scene/interfaces/face.hpp>
#include <zyk/scene/interfaces/face_morphing.hpp>
#include <zyk/scene/interfaces/face_tracker.hpp>
#include <zyk/scene/interfaces/image.hpp>
#include <zyk/scene/interfaces/layer.hpp>
#include <zyk/scene/interfaces/material.hpp>
#include <zyk/scene/interfaces/media.hpp>
#include <zyk/scene/interfaces/mesh.hpp>
#include <zyk/scene/interfaces/mesh_instance.hpp>
#include <zyk/scene/interfaces/morphing.hpp>
#include <zyk/scene/interfaces/parameter.hpp>
#include <zyk/scene/interfaces/physics_simulator.hpp>
#include <zyk/scene/interfaces/render_list.hpp>
#include <zyk/scene/interfaces/render_target.hpp>
#include <zyk/scene/interfaces/scene.hpp>
#include <zyk/scene/interfaces/transformation_3d.hpp>
#include <zyk/scene/internal/asset_manager.hpp>
#include <zyk/scene/internal/assets/effect_files.hpp>
#include <zyk/scene/internal/assets/attachment.hpp>
#include <zyk/scene/internal/assets/camera_texture.hpp>
#include <zyk/scene/internal/assets/segmentation_masks/segmentation_mask.hpp>
#include <zyk/scene/internal/assets/texture.hpp>
#include <zyk/scene/internal/components/face_morphing.hpp>
#include <zyk/scene/internal/components/face_tracker.hpp>
#include <zyk/scene/internal/components/mesh_instance.hpp>
#include <zyk/scene/internal/components/transformation.hpp>
#include <zyk/scene/internal/parameter.hpp>
#include <zyk/scene/internal/parameter_list.hpp>
#include <zyk/scene/internal/scene.hpp>
#include <zyk/scene/internal/scripting/polyka_binding.hpp>
#include <zyk/scene/internal/scripting/scene_js_binding.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zyk {

using nlohmann::json;

static_assert(std::is_same_v<scene_json_deserializer::json_object, json::object_t>,
    "the reader's object type must be the JSON library's own");

scene_json_deserializer::scene_json_deserializer(std::uint32_t width, std::uint32_t height)
    : logged_object("scene_json_deserializer")
    , m_default_attachment_size{width, height}
{
}

scene_json_deserializer::~scene_json_deserializer() = default;

void scene_json_deserializer::deserialize(const std::string& folder, const json& scene_json,
    std::shared_ptr<interfaces::scene> scene, deferred_task_list* tasks, script_engine_slot* script_engine)
{
    m_folder = folder;
    if (!m_folder.empty() && m_folder.back() != '/') {
        m_folder += '/';
    }

    m_scene = std::move(scene);
    ZYK_ASSERT_MSG(m_scene != nullptr, "scene is undefined.");

    static const json_object no_members;
    const json_object& config_json = scene_json.is_object() ? scene_json.get_ref<const json_object&>() : no_members;

    const auto scene_name_iter = config_json.find("scene");
    ZYK_ASSERT(scene_name_iter != config_json.end());
    m_scene->set_name(read_string(scene_name_iter->second));

    get_attachments(config_json);
    get_render_targets(config_json);
    get_layers(config_json);
    get_images(config_json);
    get_media(config_json, tasks);
    get_materials(config_json);
    get_meshes(config_json);
    get_faces(config_json);
    get_morphs(config_json);
    get_components(config_json);
    get_entities(config_json);
    get_hierarchy(config_json);
    get_render_list(config_json);
    get_script(config_json, script_engine, tasks);
    get_main_camera(config_json);

    ZYK_ASSERT(!m_render_lists.empty());
    m_scene->set_render_list(m_render_lists.front());
}

void scene_json_deserializer::missing_name(const std::string& name)
{
    ZYK_THROW(std::runtime_error, "cannot find value with key " << name);
}

std::string scene_json_deserializer::read_string(const json& value)
{
    return value.get<std::string>();
}

bool scene_json_deserializer::read_bool(const json& value)
{
    return value.get<bool>();
}

float scene_json_deserializer::read_float(const json& value)
{
    return value.get<float>();
}

namespace {

// The JSON library's conversion to an integer, except that a float outside
// the integer's range is refused instead of being converted (which is
// undefined).
template<typename Integer>
Integer read_integer(const json& value)
{
    if (value.is_number_float()) {
        const double number = value.get<double>();
        constexpr auto low = static_cast<double>(std::numeric_limits<Integer>::min());
        constexpr auto high = static_cast<double>(std::numeric_limits<Integer>::max());
        if (!(number > low - 1.0 && number < high + 1.0)) {
            throw json::out_of_range::create(406, "number overflow: " + value.dump() + " does not fit", &value);
        }
        return static_cast<Integer>(number);
    }
    return value.get<Integer>();
}

} // namespace

std::uint32_t scene_json_deserializer::read_u32(const json& value)
{
    return read_integer<std::uint32_t>(value);
}

std::int32_t scene_json_deserializer::read_int(const json& value)
{
    return read_integer<std::int32_t>(value);
}

std::uint32_t scene_json_deserializer::read_wide_unsigned(const json& value)
{
    if (value.is_boolean()) {
        throw json::type_error::create(302, "type must be number, but is " + std::string(value.type_name()), &value);
    }
    return static_cast<std::uint32_t>(read_integer<std::uint64_t>(value));
}

std::vector<std::string> scene_json_deserializer::read_strings(const json& value)
{
    return value.get<std::vector<std::string>>();
}

std::vector<float> scene_json_deserializer::read_floats(const json& value)
{
    return value.get<std::vector<float>>();
}

std::vector<float> scene_json_deserializer::read_first_floats(const json& value, std::size_t count)
{
    auto numbers = read_floats(value);
    if (numbers.size() < count) {
        (void)value.at(count - 1);  // the JSON library's own out-of-range error
    }
    numbers.resize(count);
    return numbers;
}

const json& scene_json_deserializer::at(const json& value, const char* key)
{
    return value.at(key);
}

const json* scene_json_deserializer::find_member(const json& value, const char* key)
{
    if (!value.is_object()) {
        return nullptr;
    }
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

std::string scene_json_deserializer::resolve_file_in(
    const std::string& folder, const std::string& file_name, const std::string& entry)
{
    return assets::effect_file_url(folder, file_name, entry);
}

std::string scene_json_deserializer::resolve_asset_in(
    const std::string& folder, const std::string& name, const std::string& entry)
{
    constexpr std::string_view builtin = "$builtin$";
    if (name.find(builtin) == std::string::npos) {
        return resolve_file_in(folder, name, entry);
    }
    if (!name.starts_with(builtin)) {
        (void)resolve_file_in(folder, name, entry);  // only the check: the name stays as it is
    }
    return name;
}

std::string scene_json_deserializer::resolve_file_name(const std::string& file_name, const std::string& entry) const
{
    return resolve_file_in(m_folder, file_name, entry);
}

std::string scene_json_deserializer::resolve_asset_name(const std::string& name, const std::string& entry) const
{
    return resolve_asset_in(m_folder, name, entry);
}

const json& scene_json_deserializer::get_assets(const json_object& config_json)
{
    const auto assets_iter = config_json.find("assets");
    ZYK_ASSERT(assets_iter != config_json.end() && assets_iter->second.is_object());
    return assets_iter->second;
}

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

// ---- attachments, render targets, layers, images, media, materials, meshes, main camera ----

namespace {

// The concrete asset manager of the scene, for what only it offers.
asset_manager& concrete_asset_manager(const std::shared_ptr<interfaces::asset_manager>& assets)
{
    auto* manager = dynamic_cast<asset_manager*>(assets.get());
    ZYK_ASSERT_MSG(manager != nullptr, "the scene's asset manager is not the engine's own");
    return *manager;
}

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

interfaces::blending_mode blending_of(const std::string& text)
{
    static const std::unordered_map<std::string, interfaces::blending_mode> modes{
        {"off", interfaces::blending_mode::off},
        {"alpha", interfaces::blending_mode::alpha},
        {"premul_alpha", interfaces::blending_mode::premul_alpha},
        {"screen", interfaces::blending_mode::screen},
        {"add", interfaces::blending_mode::add},
        {"multiply", interfaces::blending_mode::multiply},
        {"min", interfaces::blending_mode::min},
        {"max", interfaces::blending_mode::max},
    };
    const auto it = modes.find(text);
    return it == modes.end() ? interfaces::blending_mode::off : it->second;
}

} // namespace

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
        if (const json* size = find_member(attachment, "size")) {
            if (const json* w = find_member(*size, "width")) {
                width = read_wide_unsigned(*w);
            }
            if (const json* h = find_member(*size, "height")) {
                height = read_wide_unsigned(*h);
            }
        }
        const json* filtering_member = find_member(attachment, "filtering");
        const std::string filtering = filtering_member ? read_string(*filtering_member) : "point";
        const json* load_member = find_member(attachment, "load_state");
        const load_operation load = load_member ? load_operation_of(read_string(*load_member)) : load_operation::clear;
        const json* store_member = find_member(attachment, "store_state");
        const store_operation store = store_member && read_string(*store_member) == "discard"
                                          ? store_operation::discard
                                          : store_operation::store;

        std::shared_ptr<interfaces::image> image;
        if (type == "color") {
            const json* format_member = find_member(attachment, "format");
            const pixel_format_code format =
                format_member ? color_format_of(read_string(*format_member)) : pixel_format_code::rgba8;
            image = asset_manager->create_image(name, interfaces::image_type::attachment);
            auto target = std::dynamic_pointer_cast<assets::attachment>(image->as_attachment());
            ZYK_ASSERT(target != nullptr);
            target->set_attachment_type(interfaces::attachment_type::color);
            target->set_operations({load, store, format, {0, 0, 0, 0}});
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
            target->set_operations({load, store, pixel_format_code::depth24, {0, 0, 0, 0}});
            get_clear_color(attachment, image);
        } else {
            ZYK_THROW(std::runtime_error, "invalid attachment type.");
        }
        image->as_attachment()->set_width(static_cast<std::int32_t>(width));
        image->as_attachment()->set_height(static_cast<std::int32_t>(height));
        m_images.emplace(name, image);
    }
}

void scene_json_deserializer::get_render_targets(const json_object& config_json)
{
    const auto asset_manager = m_scene->get_asset_manager();
    const auto render_targets_iter = config_json.find("render_targets");
    ZYK_ASSERT(render_targets_iter != config_json.end());

    for (const auto& entry : render_targets_iter->second.items()) {
        const std::string& name = entry.key();
        const json& value = entry.value();
        const json* listed = find_member(value, "attachments");
        const auto attachment_names = read_strings(listed ? *listed : value);

        const auto target = asset_manager->create_render_target(name);
        if (listed != nullptr) {
            const json* width = find_member(value, "width");
            const json* height = find_member(value, "height");
            if (width != nullptr && height != nullptr) {
                target->set_extent(static_cast<std::int32_t>(read_u32(*width)), static_cast<std::int32_t>(read_u32(*height)));
            }
        }
        for (const auto& attachment : attachment_names) {
            target->add_attachment(find_by_name(m_images, attachment));
        }
        if (const json* scale = find_member(value, "scale")) {
            target->set_scale(read_float(*scale));
        }
        m_render_targets.emplace(name, target);
    }
}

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
        const std::string entry_name = "image " + name;

        std::shared_ptr<interfaces::image> made;
        if (type == "texture") {
            made = asset_manager->create_image(name, interfaces::image_type::texture);
            const auto texture = made->as_texture();
            const json* file_name = find_member(entry, "file_name");
            if (file_name == nullptr) {
                ZYK_THROW(std::runtime_error, "Unspecified file name in texture " << name);
            }
            texture->load(resolve_file_name(read_string(*file_name), entry_name));
            const json* mips = find_member(entry, "mips");
            texture->set_mips(mips != nullptr && read_bool(*mips));
            if (const json* tiled = find_member(entry, "tiled")) {
                texture->set_tiling(read_bool(*tiled));
            }
            if (const json* filter = find_member(entry, "filter")) {
                const std::string text = read_string(*filter);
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
            if (format_member == nullptr) {
                ZYK_THROW(std::runtime_error, "cannot find format field in camera image " << name);
            }
            const std::string format_text = read_string(*format_member);
            made = asset_manager->create_image(name, interfaces::image_type::camera_texture);
            auto camera = std::dynamic_pointer_cast<assets::camera_texture>(made->as_camera_texture());
            ZYK_ASSERT(camera != nullptr);
            auto& manager = concrete_asset_manager(asset_manager);
            interfaces::camera_texture_format format{};
            if (format_text == "y") {
                format = interfaces::camera_texture_format::y;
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
        m_images.emplace(name, made);
    }
}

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
                continue;
            }
            const auto path = resolve_file_name(read_string(*file_name), "media " + name);
            try {
                track->load(path);
            } catch (const resource_loading_error& e) {
                // An unreadable sound does not stop the effect.
                ZYK_LOG_INFO(get_logger()) << e.what();
            }
        } else if (type == "video") {
            const auto image = asset_manager->create_image(name, interfaces::image_type::video);
            const auto video = image->as_video();
            media = video->as_media();
            m_images.emplace(name, image);
            if (file_name == nullptr) {
                continue;
            }
            video->load(resolve_file_name(read_string(*file_name), "media " + name));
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
            ZYK_ASSERT_MSG(tasks != nullptr, "media that start playing need a deferred task list");
            tasks->push_back([start_media = media] { start_media->play(); });
        }
    }
}

void scene_json_deserializer::get_materials(const json_object& config_json)
{
    const auto& assets = get_assets(config_json);
    const auto asset_manager = m_scene->get_asset_manager();
    const auto materials_iter = assets.find("materials");
    ZYK_ASSERT(materials_iter != assets.end());

    for (const auto& material : materials_iter->items()) {
        const std::string& name = material.key();
        std::string shaders = name;
        if (!name.starts_with("$builtin$")) {
            // The two shader files are what is read: each must be there, and
            // inside the folder, also when one of them is a link.
            const auto vertex = resolve_file_name(name + ".vert", "material " + name);
            (void)resolve_file_name(name + ".frag", "material " + name);
            shaders = vertex.substr(0, vertex.size() - std::string_view(".vert").size());
        }
        const auto target = asset_manager->create_material(name);
        asset_manager->upload_material_data(target, shaders);

        const auto state_iter = material.value().find("state");
        ZYK_ASSERT(state_iter != material.value().end());
        interfaces::state state;
        state.blending = blending_of(read_string(at(*state_iter, "blend")));
        state.z_write = read_bool(at(*state_iter, "zwrite"));
        state.z_test = read_bool(at(*state_iter, "ztest"));
        state.color_write = read_bool(at(*state_iter, "colorwrite"));
        state.back_faces = read_bool(at(*state_iter, "backfaces"));
        target->set_state(state);

        const auto samplers_it = material.value().find("samplers");
        ZYK_ASSERT(samplers_it != material.value().end());
        for (const auto& sampler : *samplers_it) {
            const std::string sampler_name = read_string(at(sampler, "name"));
            const json* image = find_member(sampler, "image");
            target->add_image(sampler_name, image ? find_by_name(m_images, read_string(*image)) : nullptr);
            if (const json* index = find_member(sampler, "legacy_polyka_index")) {
                m_legacy_samplers[name][read_int(*index)] = sampler_name;
            }
        }

        if (const json* parameters = find_member(material.value(), "parameters")) {
            const auto existing = target->get_parameters();
            for (const auto& entry : parameters->items()) {
                const std::string& parameter_name = entry.key();
                const bool known = std::any_of(existing.begin(), existing.end(),
                    [&](const auto& p) { return p->get_name() == parameter_name; });
                if (known) {
                    continue;
                }
                auto parameter = std::make_shared<zyk::parameter>(parameter_name);
                const std::string type = read_string(at(entry.value(), "type"));
                const json& value = at(entry.value(), "value");
                (void)read_floats(value);
                if (type != "vec4") {
                    ZYK_THROW(std::runtime_error,
                        "'" << parameter_name << "':"
                            << " unknow parameter type: '" << type << "'. Valid types are: 'vec4'.");
                }
                const auto v = read_first_floats(value, 4);
                parameter->set_vector4({v[0], v[1], v[2], v[3]});
                target->add_parameter(parameter);
            }
        }

        if (name.find("retouch") == std::string::npos) {
            if (const json* flag = find_member(material.value(), "lagacy_onface_flag")) {
                if (read_bool(*flag)) {
                    m_legacy_onface_materials.push_back(target);
                }
            }
        }

        if (const json* topology = find_member(material.value(), "geometry_topology")) {
            const std::string text = read_string(*topology);
            if (text == "triangles_list") {
                target->set_geometry_topology(0);
            } else if (text == "lines_list") {
                target->set_geometry_topology(1);
            } else if (text == "points_list") {
                target->set_geometry_topology(2);
            }
        }

        m_materials.emplace(name, target);
    }
}

void scene_json_deserializer::get_meshes(const json_object& config_json)
{
    const auto& assets = get_assets(config_json);
    const auto meshes_iter = assets.find("meshes");
    ZYK_ASSERT(meshes_iter != assets.end());
    const auto asset_manager = m_scene->get_asset_manager();

    for (const auto& entry : meshes_iter->items()) {
        const std::string& name = entry.key();
        const auto file_name = resolve_asset_name(read_string(entry.value()), "mesh " + name);
        const auto mesh = asset_manager->create_mesh(name);
        asset_manager->upload_mesh_data(mesh, file_name);
        m_meshes.emplace(name, mesh);
    }
}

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
    if (const json* z_near = find_member(main_camera, "adjust_znear")) {
        parameters.z_near = read_float(*z_near);
    }
    if (const json* z_far = find_member(main_camera, "adjust_zfar")) {
        parameters.z_far = read_float(*z_far);
    }
    camera->set_parameters(parameters);
}

// ---- faces, morphs, components, entities, hierarchy, render list, script ----

namespace {

// The JSON library's "type must be array, but is <type>" unless the value is
// an array.
const json::array_t& as_array(const json& value)
{
    if (!value.is_array()) {
        (void)value.get<json::array_t>();
    }
    return value.get_ref<const json::array_t&>();
}

// The JSON library's "type must be object, but is <type>" unless the value
// is an object.
const json& as_object(const json& value)
{
    if (!value.is_object()) {
        (void)value.get<json::object_t>();
    }
    return value;
}

// An optional number, 0 when absent.
float float_or_zero(const json& value, const char* key)
{
    const auto* member = scene_json_deserializer::find_member(value, key);
    return member == nullptr ? 0.0f : scene_json_deserializer::read_float(*member);
}

// An object {x, y, z} of optional numbers (absent ones are 0).
interfaces::vec3 read_xyz(const json& value)
{
    return {float_or_zero(value, "x"), float_or_zero(value, "y"), float_or_zero(value, "z")};
}

// The first three numbers of an array of numbers; a shorter array gives the
// JSON library's out-of-range error.
interfaces::vec3 read_vec3(const json& value)
{
    const auto numbers = scene_json_deserializer::read_first_floats(value, 3);
    return {numbers[0], numbers[1], numbers[2]};
}

interfaces::animation_mode to_animation_mode(const std::string& mode)
{
    static const std::map<std::string, interfaces::animation_mode, std::less<>> modes{
        {"off", interfaces::animation_mode::off},
        {"loop", interfaces::animation_mode::loop},
        {"once", interfaces::animation_mode::once},
        {"once_reversed", interfaces::animation_mode::once_reversed},
        {"fixed", interfaces::animation_mode::fixed},
    };
    const auto it = modes.find(mode);
    if (it == modes.end()) {
        ZYK_THROW(std::runtime_error, "invalid animation mode");
    }
    return it->second;
}

// The "physics" member of a mesh instance, in the order bones, gravity,
// damping, spheres, constraints.
void apply_physics(interfaces::physics_simulator& simulator, const json& physics)
{
    using reader = scene_json_deserializer;
    if (const auto* bones = reader::find_member(physics, "bones"); bones != nullptr && bones->is_object()) {
        for (const auto& bone : bones->items()) {
            simulator.set_inv_mass(bone.key(), float_or_zero(bone.value(), "mass"));
        }
    }
    if (const auto* gravity = reader::find_member(physics, "gravity"); gravity != nullptr && gravity->is_object()) {
        simulator.set_gravity(read_xyz(*gravity));
    }
    if (const auto* damping = reader::find_member(physics, "damping")) {
        simulator.set_damping(reader::read_float(*damping));
    }
    if (const auto* spheres = reader::find_member(physics, "spheres")) {
        std::int32_t index = 0;
        for (const auto& sphere : as_array(*spheres)) {
            const auto radius = float_or_zero(as_object(sphere), "radius");
            const auto* center = reader::find_member(sphere, "center");
            simulator.set_sphere_collider(index++, center == nullptr ? interfaces::vec3{0, 0, 0} : read_xyz(*center), radius);
        }
    }
    if (const auto* constraints = reader::find_member(physics, "constraints")) {
        for (const auto& constraint : as_array(*constraints)) {
            const auto* from = reader::find_member(as_object(constraint), "from");
            const auto* to = reader::find_member(constraint, "to");
            const auto* length = reader::find_member(constraint, "length");
            if (from != nullptr && to != nullptr && length != nullptr) {
                simulator.set_constraint(reader::read_string(*from), reader::read_string(*to), reader::read_float(*length));
            }
        }
    }
}

} // namespace

void scene_json_deserializer::get_faces(const json_object& config_json)
{
    const auto* faces = find_member(get_assets(config_json), "faces");
    if (faces == nullptr) {
        return;
    }
    for (const auto& face : faces->items()) {
        const auto index_it = face.value().find("index");
        ZYK_ASSERT_MSG(index_it != face.value().end(), "Unspecified index in face " << face.key());
        const auto asset = m_scene->get_asset_manager()->create_face(face.key());
        asset->set_index(read_u32(*index_it));
        if (const auto* mesh = find_member(face.value(), "mesh")) {
            asset->set_face_mesh(find_by_name(m_meshes, read_string(*mesh)));
        }
        m_faces.emplace(face.key(), asset);
    }
}

void scene_json_deserializer::get_morphs(const json_object& config_json)
{
    const auto* morphs = find_member(get_assets(config_json), "morphs");
    if (morphs == nullptr) {
        return;
    }
    for (const auto& morph : morphs->items()) {
        const auto type_it = morph.value().find("type");
        ZYK_ASSERT_MSG(type_it != morph.value().end(), "Unspecified type in morph " << morph.key());
        const auto asset = m_scene->get_asset_manager()->create_morph(morph.key());
        const auto type = read_string(*type_it);
        if (type == "beauty") {
            asset->set_type(interfaces::morphing_type::beauty);
        } else if (type == "mesh") {
            asset->set_type(interfaces::morphing_type::mesh);
        } else {
            ZYK_THROW(std::runtime_error, "invalid morph type in morph " << morph.key());
        }
        if (const auto* mesh = find_member(morph.value(), "mesh")) {
            asset->set_warp_mesh(find_by_name(m_meshes, read_string(*mesh)));
        }
        m_morphs[morph.key()] = asset;
    }
}

void scene_json_deserializer::get_components(const json_object& config_json)
{
    const auto components_iter = config_json.find("components");
    ZYK_ASSERT(components_iter != config_json.end());

    const auto make_mesh_instance = [this](const json& value) -> std::shared_ptr<interfaces::component> {
        const auto component = std::static_pointer_cast<components::mesh_instance>(interfaces::mesh_instance::create());
        const auto instance = component->as_mesh_instance();
        const auto mesh = find_by_name(m_meshes, read_string(at(value, "mesh")));
        const auto sub_geometries = mesh->get_sub_geometries();
        instance->set_mesh(mesh);
        const auto* materials_member = find_member(value, "materials");
        if (materials_member == nullptr) {
            ZYK_THROW(std::runtime_error, "cannot find materials field in mesh instance.");
        }
        const auto materials = read_strings(*materials_member);
        for (std::size_t i = 0; i < sub_geometries.size() && i < materials.size(); ++i) {
            instance->set_sub_geometry_material(sub_geometries[i], find_by_name(m_materials, materials[i]));
        }
        instance->set_visible(true);
        if (const auto* animation = find_member(value, "animation")) {
            const auto mode = read_string(at(*animation, "mode"));
            const auto name = read_string(at(*animation, "name"));
            instance->animation_change(name, to_animation_mode(mode));
        }
        if (const auto simulator = instance->get_physics_simulator()) {
            if (const auto* physics = find_member(value, "physics")) {
                apply_physics(*simulator, *physics);
            }
        }
        return component;
    };

    for (const auto& component : components_iter->second.items()) {
        const auto type = read_string(at(component.value(), "type"));
        std::shared_ptr<interfaces::component> made;
        if (type == "mesh_instance") {
            made = make_mesh_instance(component.value());
        } else if (type == "face_tracker") {
            made = std::static_pointer_cast<components::face_tracker>(interfaces::face_tracker::create());
            const auto face_it = component.value().find("face");
            ZYK_ASSERT_MSG(face_it != component.value().end(), "Unspecified face in face tracker " << component.key());
            made->as_face_tracker()->set_face(find_by_name(m_faces, read_string(*face_it)));
            ++m_face_tracker_count;
        } else if (type == "face_morphing") {
            const auto morph_it = component.value().find("morph");
            ZYK_ASSERT_MSG(morph_it != component.value().end(), "Unspecified morph in face morphing " << component.key());
            const auto morph = find_by_name(m_morphs, read_string(*morph_it));
            made = std::static_pointer_cast<components::face_morphing>(interfaces::face_morphing::create(morph->get_type()));
            if (morph->get_type() == interfaces::morphing_type::beauty) {
                const auto beauty = made->as_face_morphing()->as_beauty_morphing();
                const auto eyes = read_float(at(component.value(), "eyes_weight"));
                const auto nose = read_float(at(component.value(), "nose_weight"));
                const auto face = read_float(at(component.value(), "face_weight"));
                beauty->set_eyes_weight(eyes);
                beauty->set_nose_weight(nose);
                beauty->set_face_weight(face);
            }
            made->as_face_morphing()->set_morphing(morph);
        } else if (type == "transformation_3d") {
            made = std::static_pointer_cast<components::transformation>(interfaces::transformation_3d::create());
            const auto rotation = read_vec3(at(component.value(), "rotation"));
            const auto scale = read_vec3(at(component.value(), "scale"));
            const auto translation = read_vec3(at(component.value(), "translation"));
            const auto transformation = made->as_transformation();
            transformation->set_rotation(rotation);
            transformation->set_scale(scale);
            transformation->set_translation(translation);
        } else {
            ZYK_THROW(std::runtime_error, "invalid component type.");
        }
        m_components.emplace(component.key(), made);
    }
}

void scene_json_deserializer::get_entities(const json_object& config_json)
{
    const auto entities_iter = config_json.find("entities");
    ZYK_ASSERT(entities_iter != config_json.end());
    for (const auto& item : entities_iter->second.items()) {
        const auto entity = interfaces::entity::create(item.key());
        const auto& value = item.value();
        if (const auto* names = find_member(value, "components")) {
            // Every entity is made with a transformation of its own; a
            // transformation component the document gives takes its place.
            const auto made_with = entity->get_component(interfaces::component_type::transformation);
            for (const auto& name : read_strings(*names)) {
                const auto component = find_by_name(m_components, name);
                if (component->get_component_type() == interfaces::component_type::transformation &&
                    entity->get_component(interfaces::component_type::transformation) == made_with) {
                    entity->remove_component(made_with);
                }
                entity->add_component(component);
            }
        }
        if (const auto* layer = find_member(value, "layer")) {
            entity->add_into_layer(find_by_name(m_layers, read_string(*layer)));
        } else if (const auto* layers = find_member(value, "layers")) {
            for (const auto& name : read_strings(*layers)) {
                entity->add_into_layer(find_by_name(m_layers, name));
            }
        }
        if (const auto* legacy = find_member(value, "add_to_legacy_entities_list")) {
            if (read_bool(*legacy)) {
                m_legacy_entities.push_back(entity);
            }
        }
        m_entities.emplace(item.key(), entity);
    }

    // Older effects: every on-face material draws through an entity of its
    // own, in the layer named after the material.
    constexpr std::string_view shaders_prefix = "shaders/";
    for (const auto& material : m_legacy_onface_materials) {
        const auto name = material->get_name();
        if (name.find("retouch") != std::string::npos) {
            continue;
        }
        const auto prefix = name.find(shaders_prefix);
        const auto layer_name = prefix == std::string::npos ? name : name.substr(prefix + shaders_prefix.size());
        const auto entity = interfaces::entity::create(name);
        entity->add_into_layer(find_by_name(m_layers, layer_name));
        m_entities.emplace(name, entity);
        m_legacy_onface_entities.push_back(entity);
    }
}

void scene_json_deserializer::get_hierarchy(const json_object& config_json)
{
    const auto& assets = config_json;
    const auto hierarchy_iter = assets.find("hierarchy");
    ZYK_ASSERT(hierarchy_iter != assets.end());
    for (const auto& parent : hierarchy_iter->second.items()) {
        for (const auto& child : as_array(parent.value())) {
            const auto child_name = read_string(child);
            if (parent.key() == "root") {
                m_scene->get_root()->add_child(find_by_name(m_entities, child_name));
            } else {
                const auto parent_entity = find_by_name(m_entities, parent.key());
                parent_entity->add_child(find_by_name(m_entities, child_name));
            }
        }
    }
    for (const auto& entity : m_legacy_onface_entities) {
        m_scene->get_root()->add_child(entity);
    }
}

void scene_json_deserializer::get_render_list(const json_object& config_json)
{
    const auto render_lists_iter = config_json.find("render_list");
    ZYK_ASSERT(render_lists_iter != config_json.end());
    for (const auto& item : render_lists_iter->second.items()) {
        const auto list = interfaces::render_list::create(item.key());
        for (const auto& task : as_array(item.value())) {
            std::optional<std::vector<std::string>> sub_geometries;
            if (const auto* names = find_member(task, "sub_geometries")) {
                sub_geometries = read_strings(*names);
            }
            const auto layer_name = read_string(at(task, "layer"));
            // Older effects: the on-face entities of the layer also draw
            // their "retouch" sub-geometry.
            for (const auto& entity : m_legacy_onface_entities) {
                if (sub_geometries && entity->get_name().find(layer_name) != std::string::npos) {
                    sub_geometries->emplace_back("retouch");
                }
            }
            const auto target = find_by_name(m_render_targets, read_string(at(task, "render_target")));
            const auto layer = find_by_name(m_layers, layer_name);
            list->add_task(layer, target, sub_geometries);
        }
        m_render_lists.push_back(list);
    }
}

void scene_json_deserializer::get_script(
    const json_object& config_json, script_engine_slot* script_engine, deferred_task_list* tasks)
{
    const auto script = config_json.find("script");
    if (script == config_json.end()) {
        return;
    }
    const auto type = script->second.find("type");
    ZYK_ASSERT_MSG(type != script->second.end(), "Unspecified type in script.");
    const auto entry_point = script->second.find("entry_point");
    ZYK_ASSERT_MSG(entry_point != script->second.end(), "Unspecified entry_point in script.");
    const auto type_name = read_string(*type);
    const auto path = resolve_file_name(read_string(*entry_point), "script entry_point");

    auto* scene = dynamic_cast<zyk::scene*>(m_scene.get());
    ZYK_ASSERT(scene != nullptr);
    parameter_list globals(scene->get_render_engine());
    if (const auto global_params = config_json.find("global_params"); global_params != config_json.end()) {
        for (const auto& name : read_strings(global_params->second)) {
            const auto parameter = interfaces::parameter::create(name);
            parameter->set_vector4({0, 0, 0, 0});
            globals.add(parameter);
        }
    }
    scene->add_parameters_block("tuvo_GLOBALS", std::move(globals));

    deferred_task task;
    if (type_name == "polyka" || type_name == "legacy") {
        task = [this, script_engine, path] { make_polyka_binding(script_engine, path); };
    } else if (type_name == "scene" || type_name == "latest") {
        task = [this, script_engine, path] { make_scene_binding(script_engine, path); };
    } else {
        ZYK_THROW(std::runtime_error, "invalid script type.");
    }
    ZYK_ASSERT(tasks != nullptr && script_engine != nullptr);
    tasks->insert(tasks->begin(), std::move(task));
}

void scene_json_deserializer::make_polyka_binding(script_engine_slot* script_engine, const std::string& entry_point)
{
    auto binding = std::make_unique<scripting::polyka_binding>(m_scene.get(), script_files());
    binding->set_legacy_entities(m_legacy_entities);
    binding->set_legacy_lists(m_legacy_onface_materials, m_legacy_onface_entities);
    binding->set_legacy_map(m_legacy_samplers);
    binding->set_base_path(m_folder);
    binding->set_time_limit(m_script_time_limit);
    binding->load_script(resource_manager::instance().read_text(entry_point));
    *script_engine = std::move(binding);
}

std::function<std::string(const std::string&, const std::string&, bool)> scene_json_deserializer::script_files() const
{
    // The script's loads and uploads read the effect's files as the scene's
    // entries do.
    return [folder = m_folder](const std::string& name, const std::string& method, bool builtin_kept) {
        const auto entry = "script call " + method;
        return builtin_kept ? resolve_asset_in(folder, name, entry) : resolve_file_in(folder, name, entry);
    };
}

void scene_json_deserializer::make_scene_binding(script_engine_slot* script_engine, const std::string& entry_point)
{
    *script_engine = std::make_unique<scripting::scene_js_binding>(m_scene, script_files());
    (*script_engine)->set_time_limit(m_script_time_limit);
    (*script_engine)->load_script(resource_manager::instance().read_text(entry_point));
}

} // namespace zyk
