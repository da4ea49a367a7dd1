/*
 * Drives a GPU device from a scene. Set-up runs in order: create_updaters numbers the entities and
 * registers the uniform blocks, then build makes the device from the assets builder's description.
 * After that, each draw has the builder encode the render list into commands for the device, while
 * the update calls turn scene ids into the device's own indices. The device is absent until build,
 * so the methods that feed or draw with it do nothing on the GPU before then. Assets registered
 * later reach it through update_gpu_resources.
 */
#include <zyk/scene/internal/render/rak_renderer/rak_render_engine.hpp>

#include <zyk/rak/zyk_fx_gpu.hpp>
#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/scene/interfaces/face_morphing.hpp>
#include <zyk/scene/interfaces/face_tracker.hpp>
#include <zyk/scene/interfaces/mesh_instance.hpp>
#include <zyk/scene/internal/assets/face.hpp>
#include <zyk/scene/internal/assets/material.hpp>
#include <zyk/scene/internal/assets/mesh.hpp>
#include <zyk/scene/internal/assets/morphing.hpp>
#include <zyk/scene/internal/entity.hpp>
#include <zyk/scene/internal/render/rak_renderer/misc/rak_enums_cast.hpp>
#include <zyk/scene/internal/render/rak_renderer/rak_updaters.hpp>
#include <zyk/scene/internal/render_list.hpp>
#include <zyk/scene/internal/scene.hpp>
#include <zyk/utils/error.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace zyk {

namespace {

// The one place where the host's numbering of the back ends
// (interfaces::render_backend_type) meets that of the backend contexts.
constexpr std::array<std::pair<interfaces::render_backend_type, backend_context_type>, 3> back_ends{{
    {interfaces::render_backend_type::opengl, backend_context_type::gl},
    {interfaces::render_backend_type::webgl1, backend_context_type::wgl1},
    {interfaces::render_backend_type::wgpu, backend_context_type::wgpu},
}};

// Searches the table forwards; a backend value with no row gives an empty optional, which
// render_engine::create turns into its error.
std::optional<backend_context_type> context_type_of(interfaces::render_backend_type backend)
{
    const auto found =
        std::find_if(back_ends.begin(), back_ends.end(), [&](const auto& b) { return b.first == backend; });
    return found != back_ends.end() ? std::optional(found->second) : std::nullopt;
}

// The same table read backwards. It takes an optional so that a builder without a context needs no
// separate case: an empty optional equals no row and comes back empty.
std::optional<interfaces::render_backend_type> render_backend_of(std::optional<backend_context_type> type)
{
    const auto found =
        std::find_if(back_ends.begin(), back_ends.end(), [&](const auto& b) { return b.second == type; });
    return found != back_ends.end() ? std::optional(found->first) : std::nullopt;
}

// The builder's backend-context type, raised as the engine's error when it
// has no context (or one of no known type).
backend_context_type context_type_checked(assets_builder& builder)
{
    const std::optional<backend_context_type> type = builder.get_backend_type();
    if (!type || !render_backend_of(type)) {
        ZYK_THROW(std::runtime_error, "Tried to create rak render engine with invalid render backend type.");
    }
    return *type;
}

// The GPU device type that draws for a backend context: WebGL 1 has none.
zyk::rak::gapi_type device_type_of(backend_context_type type)
{
    // A WebGL 1 context passes the constructor's check but has no device type, so an engine over
    // one is refused here, when build asks for its device.
    switch (type) {
    case backend_context_type::gl:
        return zyk::rak::gapi_type::opengl;
    case backend_context_type::wgpu:
        return zyk::rak::gapi_type::wgpu;
    case backend_context_type::wgl1:
        break;
    }
    ZYK_THROW(std::runtime_error, "Unsupported gapi type");
}

using face_texture = std::uint32_t face_view::*;

// Sampler names that take a texture of the tracked face.
const std::unordered_map<std::string, face_texture>& face_samplers()
{
    static const std::unordered_map<std::string, face_texture> table{
        {"zyk_STATICPOS", &face_view::static_position_texture},
        {"zyk_UVMORPH", &face_view::uv_morph_texture},
        {"zyk_MORPH", &face_view::auto_morph_texture},
        {"zyk_UVMORPH_FISHEYE", &face_view::fisheye_texture},
    };
    return table;
}

// The length of each list of the description.
std::array<std::size_t, 7> list_lengths(const ::rak::fx_resources& r)
{
    // Textures must stay first: update_gpu_resources reads element 0 as the number of textures the
    // device already knows.
    return {r.textures_.size(), r.passes_.size(), r.shaders_.size(), r.vertex_sources_.size(),
        r.index_sources_.size(), r.drawables_.size(), r.parameters_.size()};
}

} // namespace

std::unique_ptr<render_engine> render_engine::create(
    size fx_size, size surface_size, interfaces::render_backend_type backend)
{
    if (backend == interfaces::render_backend_type::webgl1) {
        ZYK_THROW(std::runtime_error, "cannot create WebGL1 backend on current platfrorm.");
    }
    const std::optional<backend_context_type> type = context_type_of(backend);
    if (!type) {
        ZYK_THROW(std::runtime_error, "unsupported render backend " << static_cast<std::int32_t>(backend) << ".");
    }
    return rak_render_engine::create(fx_size, surface_size, *type);
}

std::unique_ptr<rak_render_engine> rak_render_engine::create(size fx_size, size surface_size, backend_context_type type)
{
    return std::make_unique<rak_render_engine>(fx_size, surface_size, common_assets_builder::create(type));
}

// The initializers run in the order the header declares the members: the context type is read and
// checked through builder before builder is moved into its member. The check also guarantees that
// render_backend_of finds a row, so the optional dereferenced for m_gapi holds a value.
rak_render_engine::rak_render_engine(size fx_size, size surface_size, std::shared_ptr<assets_builder> builder)
    : render_engine(fx_size, surface_size)
    , m_backend(context_type_checked(*builder))
    , m_gapi(*render_backend_of(m_backend))
    , m_assets_builder(std::move(builder))
{
}

// Defined here because the header only forward-declares the device class, and destroying its
// unique_ptr needs the complete type. The engine's share of the builder is given up before the
// device is destroyed; another holder of the shared pointer can keep the builder alive.
rak_render_engine::~rak_render_engine()
{
    m_assets_builder.reset();
    m_gpu.reset();
}

void rak_render_engine::set_fx_size(size fx_size)
{
    if (fx_size.width == 0 || fx_size.height == 0) {
        return;  // ignored, as by every render engine
    }
    // The device is resized first, so if that throws, the stored size still matches what the
    // device last accepted.
    if (m_gpu) {
        m_gpu->resize(fx_size.width, fx_size.height);
    }
    render_engine::set_fx_size(fx_size);
}

void rak_render_engine::draw(render_list* list)
{
    try {
        // The viewport covers the surface, not the effect size, and is set even when there is no
        // device or no list to draw. The pointer test covers GL entry points that have not been
        // loaded; wgpu has no such global state.
        if (m_gapi != interfaces::render_backend_type::wgpu && gl::glViewport != nullptr) {
            const size surface = get_surface_size();
            gl::glViewport(0, 0, static_cast<GLsizei>(surface.width), static_cast<GLsizei>(surface.height));
        }
        if (!m_gpu || list == nullptr) {
            return;
        }
        auto& out = m_draw_commands;
        // Clearing keeps the vector's capacity, so a steady scene stops allocating after its first
        // frames. Without it the commands of the previous frame would be drawn again.
        out.clear();
        m_assets_builder->encode_commands(*list, out);
        m_gpu->draw(out, m_draw_mask, m_present);
    } catch (const std::exception& e) {
        ZYK_LOG_ERROR(get_logger()) << e.what();
        throw;
    } catch (...) {
        ZYK_LOG_ERROR(get_logger()) << "UNKNOWN ERROR.";
        throw;
    }
}

void rak_render_engine::draw_and_read_pixels(render_list* list, std::uint8_t* destination)
{
    // A failed draw reaches the caller: pixels of a frame that was never
    // drawn must not pass for a picture.
    try {
        // With no device or no list the destination is left exactly as the caller passed it.
        if (!m_gpu || list == nullptr) {
            return;
        }
        auto& out = m_read_back_commands;
        out.clear();
        m_assets_builder->encode_commands(*list, out);
        m_gpu->draw_and_read_pixels(out, m_draw_mask, destination);
    } catch (const std::exception& e) {
        ZYK_LOG_ERROR(get_logger()) << e.what();
        throw;
    } catch (...) {
        ZYK_LOG_ERROR(get_logger()) << "UNKNOWN ERROR.";
        throw;
    }
}

void rak_render_engine::present_to_framebuffer(std::uint32_t width, std::uint32_t height)
{
    if (m_gapi == interfaces::render_backend_type::wgpu || !m_gpu) {
        return;
    }
    // The target is whatever framebuffer GL reports at this moment, so the caller's current
    // binding decides where the picture goes.
    GLint framebuffer = 0;
    gl::glGetIntegerv(0x8CA6, &framebuffer);
    m_gpu->present_to_framebuffer(static_cast<std::uint32_t>(framebuffer), width, height);
}

void rak_render_engine::read_pixels(data_t& destination)
{
    if (!m_gpu) {
        return;
    }
    const size fx = get_fx_size();
    // Four bytes per pixel of the effect size, not of the surface: 640 by 480 needs 1,228,800
    // bytes.
    const std::uint32_t needed = fx.width * fx.height * 4;
    // The buffer only ever grows. One that is already large enough is reused as it is, so its size
    // may exceed the picture and the caller must go by the effect size.
    if (destination.size() < needed) {
        auto* block = static_cast<std::uint8_t*>(std::calloc(needed, 1));
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        // The block comes from calloc, so the deleter has to be free; delete[] would not match it.
        destination = data_t(block, needed, [](std::uint8_t* bytes) { std::free(bytes); });
    }
    m_gpu->read_pixels(destination.data());
}

void rak_render_engine::create_updaters(scene& scene)
{
    render_engine::create_updaters(scene);

    // Numbers run from 0 in walk order, and the updaters use them as positions in the zyk_MV_ and
    // zyk_ANIM_ arrays. With three entities the numbers are 0, 1 and 2 and both arrays have length
    // 3. Counting must therefore finish before the lengths are set below.
    std::int32_t count = 0;
    walk_below(static_cast<entity&>(*scene.get_root()), [&count](entity& item) { item.set_index(count++); });

    uniform_block_description mv;
    mv.name = "zyk_MV_";
    mv.is_array = true;
    mv.element_type = parameter::type::mat4x4;
    mv.array_length = static_cast<std::uint64_t>(count);
    uniform_block_description anim;
    anim.name = "zyk_ANIM_";
    anim.is_array = true;
    anim.element_type = parameter::type::vec4;
    anim.array_length = static_cast<std::uint64_t>(count);
    uniform_block_description globals;
    globals.name = "zyk_GLOBALS_";
    // The order of these members is a contract with the updaters, which write them by position: 0
    // for the screen size, 1 for the rotation, 2 for the projection.
    globals.members = {{"zyk_SCREEN", parameter::type::vec4}, {"zyk_QUAT", parameter::type::vec4},
        {"zyk_PROJ", parameter::type::mat4x4}};
    for (const auto* block : {&mv, &anim, &globals}) {
        scene.set_uniform_block_id(block->name, m_assets_builder->build_parameters(*block));
    }

    // Appended behind whatever the base class has already put in the list.
    auto& updaters = get_updaters(scene);
    for (auto& updater : make_rak_updaters(m_gapi)) {
        updaters.push_back(std::move(updater));
    }
}

void rak_render_engine::build(void* native_surface, scene& scene)
{
    auto* list = scene.get_render_list();
    if (list != nullptr) {
        m_assets_builder->assign_draw_bits(*list, m_draw_mask);
    }
    // Sets all 64 bits, so from here on the mask given to the device excludes no draw bit.
    m_draw_mask = ~std::uint64_t{0};
    try {
        const size fx = get_fx_size();
        m_gpu = zyk::rak::fx_gpu::create(
            device_type_of(m_backend), fx.width, fx.height, m_assets_builder->get_resources(), native_surface);
        // Remembers what the device was made from, so that update_gpu_resources can tell later
        // growth from what is already there.
        m_gpu_lists = list_lengths(m_assets_builder->get_resources());
        if (m_gapi == interfaces::render_backend_type::wgpu) {
            // On wgpu one frame is drawn right away without presenting it. The flag is put back on
            // both paths, since a throw that left it false would keep later frames from being
            // presented.
            m_present = false;
            try {
                draw(list);
            } catch (...) {
                m_present = true;
                throw;
            }
            m_present = true;
        }
    } catch (const std::exception& e) {
        ZYK_LOG_ERROR(get_logger()) << e.what();
        throw;
    }
}

void rak_render_engine::update_gpu_resources()
{
    if (!m_gpu) {
        return;
    }
    const auto lists = list_lengths(m_assets_builder->get_resources());
    // Only lengths are compared, so an entry changed in place does not count as new; equal lengths
    // make this call cheap enough to repeat.
    if (lists == m_gpu_lists) {
        return;
    }
    // Passes the old texture count as the first new id: if the device held 5 textures and there
    // are now 8, candidates start at 5. This must come before m_gpu_lists is overwritten and
    // before the device reads the description.
    m_assets_builder->add_texture_candidates(static_cast<std::uint32_t>(m_gpu_lists[0]));
    // Recorded before the attempt, so entries the device fails to make are not tried and logged
    // again until a list changes length once more.
    m_gpu_lists = lists;
    try {
        m_gpu->add_resources(m_assets_builder->get_resources());
    } catch (const std::exception& e) {
        // What could be made was; the rest draws nothing.
        ZYK_LOG_ERROR(get_logger()) << e.what();
    }
}

void rak_render_engine::bind_face_textures(entity& item, std::uint32_t face_id)
{
    const face_view face = m_assets_builder->get_face(face_id);
    if (item.has_component(interfaces::component_type::mesh_instance)) {
        const auto instance = item.get_component(interfaces::component_type::mesh_instance)->as_mesh_instance();
        const auto mesh = instance->get_mesh();
        // An entity without a mesh gives an empty list, so the loop body is skipped.
        for (const auto& name : mesh ? mesh->get_sub_geometries() : std::vector<std::string>{}) {
            const auto material = std::dynamic_pointer_cast<assets::material>(instance->get_sub_geometry_material(name));
            if (!material) {
                continue;
            }
            const auto& bindings = material->get_sampler_bindings();
            for (std::size_t i = 0; i < bindings.size(); ++i) {
                const auto found = face_samplers().find(bindings[i].first);
                if (found != face_samplers().end()) {
                    for (const std::uint32_t program : material->get_program_ids()) {
                        // The position of the binding in the material is the sampler index in each
                        // of its programs; the table entry is a pointer to member that picks the
                        // matching texture id from the face.
                        set_shader_texture(program, static_cast<std::uint32_t>(i), face.*(found->second));
                    }
                }
            }
        }
    }
    if (item.has_component(interfaces::component_type::face_morphing)) {
        const auto morphing = item.get_component(interfaces::component_type::face_morphing)->as_face_morphing();
        const auto asset = std::dynamic_pointer_cast<assets::morphing>(morphing->get_morphing());
        if (asset && asset->get_type() == interfaces::morphing_type::mesh) {
            // The shaders of a mesh morph are bound by fixed position instead of by name: sampler
            // 0 takes the UV morph, sampler 1 the static positions.
            for (const std::uint32_t shader : m_assets_builder->get_morph(asset->get_morph_id()).shader_ids) {
                set_shader_texture(shader, 0, face.uv_morph_texture);
                set_shader_texture(shader, 1, face.static_position_texture);
            }
        }
    }
}

void rak_render_engine::postprocess(scene& scene)
{
    // Each entity takes the face textures of the nearest tracker above it
    // that follows a face, handed down the walk.
    walk_below(static_cast<entity&>(*scene.get_root()), std::optional<std::uint32_t>{},
        [this](entity& item, const std::optional<std::uint32_t>& above) -> std::optional<std::uint32_t> {
            // Binding uses only what came from above, before the entity's own tracker is looked
            // at, so a tracker affects the entities below it and not itself. A tracker without a
            // face hands on the one above: under tracker A, a faceless tracker B still gives its
            // children A's textures.
            if (above) {
                bind_face_textures(item, *above);
            }
            if (!item.has_component(interfaces::component_type::face_tracker)) {
                return above;
            }
            const auto face = std::dynamic_pointer_cast<assets::face>(
                item.get_component(interfaces::component_type::face_tracker)->as_face_tracker()->get_face());
            return face ? std::optional(face->get_face_id()) : above;
        });
}

void rak_render_engine::set_native_texture(std::uint32_t texture_id, std::uint32_t native_texture)
{
    if (m_gpu) {
        m_gpu->set_native_texture(texture_id, native_texture);
    }
}

void rak_render_engine::update_texture(
    std::uint32_t texture_id, const extent& extent, pixel_format_code format, const data_t& data)
{
    if (data.empty() || !m_gpu) {
        return;
    }
    try {
        // The format conversion sits inside the try as well, so a format with no counterpart is
        // treated like refused pixels. Success erases the id, which lets a later refusal be logged
        // again.
        m_gpu->update_texture(texture_id, to_rak_attachment_format(format), extent[0], extent[1], data.data());
        m_refused_textures.erase(texture_id);
    } catch (const std::exception& e) {
        // Pixels the device cannot take (a picture larger than it holds)
        // leave the texture as it was; the frame draws on. Said once until
        // the texture takes pixels again.
        if (m_refused_textures.insert(texture_id).second) {
            ZYK_LOG_ERROR(get_logger()) << "texture " << texture_id << ": " << e.what();
        }
    }
}

void rak_render_engine::update_parameters(
    std::uint32_t params_list_id, std::uint32_t block_index, std::span<const std::uint8_t> bytes)
{
    const params_list_record& list = m_assets_builder->get_params_list(params_list_id);
    // The scene addresses a block by its list and its position in that list; the device wants the
    // block's own id. A position past the end throws std::out_of_range, with or without a device.
    const std::uint32_t parameter = list.entries.at(block_index).first;
    if (m_gpu) {
        // Only the pointer is passed on, so bytes must cover the whole block as the device knows
        // it.
        m_gpu->update_parameters(parameter, bytes.data());
    }
}

void rak_render_engine::set_shader_texture(std::uint32_t shader_id, std::uint32_t sampler_index, std::uint32_t texture_id)
{
    const auto& shaders = m_assets_builder->get_resources().shaders_;
    const std::uint32_t shader_handler = shader_id;
    ZYK_ASSERT(shader_handler < m_assets_builder->get_resources().shaders_.size());
    const auto& shader = shaders[shader_handler];
    ZYK_ASSERT(sampler_index < shader.sampler_textures_.size());
    const auto& candidates = shader.sampler_textures_[sampler_index].textures_;
    // The device selects by position among the sampler's candidates, not by texture id: with
    // candidates 4, 7 and 9, texture 7 is sent as 1. A texture that is not a candidate leaves the
    // current selection in place.
    const auto found = std::find(candidates.begin(), candidates.end(), texture_id);
    if (found == candidates.end()) {
        ZYK_LOG_WARNING(get_logger()) << "cannot find texture " << texture_id << " in sampler " << sampler_index
                                      << " textures  list.";
        return;
    }
    if (m_gpu) {
        m_gpu->set_shader_texture(shader_id, sampler_index, static_cast<std::uint32_t>(found - candidates.begin()));
    }
}

void rak_render_engine::update_vertex_buffer(std::uint32_t mesh_id, const data_t& data)
{
    if (data.empty()) {
        return;
    }
    const std::uint32_t source = m_assets_builder->get_mesh(mesh_id).vertex_source_id;
    const auto& v_source = m_assets_builder->get_resources().vertex_sources_.at(source);
    // Only the pointer reaches the device, so the size must match the dynamic buffer exactly;
    // partial updates are refused, even before there is a device.
    if (data.size() != v_source.dynamic_vb_size_) {
        ZYK_THROW(std::logic_error, "invalid update buffer size.: data.size == v_source.dynamic_vb_size_");
    }
    if (m_gpu) {
        m_gpu->update_vertex_buffer(source, data.data());
    }
}

} // namespace zyk
