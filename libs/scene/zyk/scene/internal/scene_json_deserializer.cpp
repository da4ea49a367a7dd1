#include <zyk/scene/internal/scene_json_deserializer.hpp>

#include <zyk/scene/interfaces/camera.hpp>
#include <zyk/scene/interfaces/image.hpp>
#include <zyk/scene/interfaces/layer.hpp>
#include <zyk/scene/interfaces/material.hpp>
#include <zyk/scene/interfaces/mesh.hpp>
#include <zyk/scene/interfaces/render_target.hpp>
#include <zyk/scene/interfaces/scene.hpp>
#include <zyk/scene/internal/asset_manager.hpp>
#include <zyk/scene/internal/assets/attachment.hpp>
#include <zyk/scene/internal/assets/camera_texture.hpp>
#include <zyk/scene/internal/assets/segmentation_masks/segmentation_mask.hpp>
#include <zyk/scene/internal/assets/texture.hpp>
#include <zyk/scene/internal/parameter.hpp>
#include <zyk/utils/error.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <string_view>
#include <type_traits>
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

namespace {

// True when the name is relative and none of its ".." parts climbs above
// the folder it is read from. "\\" counts as a separator too, so that names
// written on another system are judged the same way.
bool stays_inside_folder(const std::string& name)
{
    if (name.empty() || name.front() == '/' || name.front() == '\\') {
        return name.empty();
    }
    // "C:..." (a drive) or "file:..." (a scheme) before the first separator.
    const auto first_separator = name.find_first_of("/\\");
    if (name.substr(0, first_separator).find(':') != std::string::npos) {
        return false;
    }
    int depth = 0;
    std::size_t start = 0;
    while (start <= name.size()) {
        auto end = name.find_first_of("/\\", start);
        if (end == std::string::npos) {
            end = name.size();
        }
        const auto part = std::string_view(name).substr(start, end - start);
        if (part == "..") {
            if (--depth < 0) {
                return false;
            }
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

} // namespace

std::string scene_json_deserializer::resolve_file_name(const std::string& file_name, const std::string& entry) const
{
    if (!stays_inside_folder(file_name)) {
        ZYK_THROW(std::runtime_error,
            "file name \"" << file_name << "\" of " << entry << " is not inside the effect folder.");
    }
    return m_folder + file_name;
}

std::string scene_json_deserializer::resolve_asset_name(const std::string& name, const std::string& entry) const
{
    constexpr std::string_view builtin = "$builtin$";
    if (name.find(builtin) == std::string::npos) {
        return resolve_file_name(name, entry);
    }
    if (!name.starts_with(builtin)) {
        (void)resolve_file_name(name, entry);  // only the check: the name stays as it is
    }
    return name;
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
                // Checked like every file name, but handed on relative: the
                // text texture reads its font through the resource manager,
                // whose first base URL is the effect folder.
                const std::string font_name = read_string(*font);
                (void)resolve_file_name(font_name, entry_name);
                text->set_font(font_name);
            }
            if (const json* width = find_member(entry, "width")) {
                text->set_width(static_cast<std::int32_t>(read_u32(*width)));
            }
            if (const json* height = find_member(entry, "height")) {
                text->set_height(static_cast<std::int32_t>(read_u32(*height)));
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

void scene_json_deserializer::get_media(const json_object& /*config_json*/, deferred_task_list* /*tasks*/) {}

void scene_json_deserializer::get_materials(const json_object& config_json)
{
    const auto& assets = get_assets(config_json);
    const auto asset_manager = m_scene->get_asset_manager();
    const auto materials_iter = assets.find("materials");
    ZYK_ASSERT(materials_iter != assets.end());

    for (const auto& material : materials_iter->items()) {
        const std::string& name = material.key();
        const auto shaders = resolve_asset_name(name, "material " + name);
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

void scene_json_deserializer::get_faces(const json_object& /*config_json*/) {}

void scene_json_deserializer::get_morphs(const json_object& /*config_json*/) {}

void scene_json_deserializer::get_components(const json_object& /*config_json*/) {}

void scene_json_deserializer::get_entities(const json_object& /*config_json*/) {}

void scene_json_deserializer::get_hierarchy(const json_object& /*config_json*/) {}

void scene_json_deserializer::get_render_list(const json_object& /*config_json*/) {}

void scene_json_deserializer::get_script(
    const json_object& /*config_json*/, script_engine_slot* /*script_engine*/, deferred_task_list* /*tasks*/)
{
}

void scene_json_deserializer::make_polyka_binding(script_engine_slot* /*script_engine*/, const std::string& /*entry_point*/)
{
}

void scene_json_deserializer::make_scene_binding(script_engine_slot* /*script_engine*/, const std::string& /*entry_point*/)
{
}

} // namespace zyk
