/*
 * Shows the recognizer's masks as textures and tells the shaders where each lies on the screen.
 * Every frame a mask's update looks for its event, takes over the pixels or the texture handle,
 * then computes the placement and writes it to the mask's parameter block; without an event the
 * mask becomes a 1 x 1 placeholder. Size and pixels must be set before the placement, which
 * divides by the mask size. The mask type must be set before build and update, as it names the
 * uniforms and selects the eye.
 */
#include <zyk/scene/internal/assets/segmentation_masks/segmentation_mask.hpp>

#include <zyk/scene/internal/gpu_asset_builder.hpp>
#include <zyk/scene/internal/parameter.hpp>
#include <zyk/types/events.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/results/face.hpp>
#include <zyk/types/results/kinds.hpp>
#include <zyk/types/transformation.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/static_tables.hpp>

#include <algorithm>
#include <cstddef>
#include <span>
#include <stdexcept>

namespace zyk::assets {

namespace {

using type = interfaces::segmentation_mask_type;

// The recognizer's mask events.
using occlusion_mask = occlusion_mask_event;
using lips_mask = lips_mask_event;
using body_mask = body_mask_event;
using hair_mask = hair_mask_event;
using hair_strand_mask = hair_strands_mask_event;
using background_mask = background_mask_event;
using skin_mask = skin_mask_event;
using background_mask_gpu = background_mask_gpu_event;
using hair_mask_gpu = hair_mask_gpu_event;
using skin_mask_gpu = skin_mask_gpu_event;
using lips_mask_gpu = lips_mask_gpu_event;

// A 1 x 1 mask of nothing.
constexpr std::array<std::uint8_t, 4> placeholder{};

} // namespace

// An unknown type throws, so a mask without a valid type cannot describe its uniforms.
std::string mask_type_to_name(interfaces::segmentation_mask_type mask_type)
{
    // The name table is the one the utilities keep for every library.
    const auto& names = segmentation_mask_names();
    const auto found = names.find(static_cast<std::int32_t>(mask_type));
    if (found == names.end()) {
        ZYK_THROW(std::runtime_error, "Unknown segmentation mask type.");
    }
    return found->second;
}

// The reverse lookup, which also throws for a name not in its table.
interfaces::segmentation_mask_type mask_type_from_name(const std::string& name)
{
    const auto& types = segmentation_mask_types();
    const auto found = types.find(name);
    if (found == types.end()) {
        ZYK_THROW(std::runtime_error, "Unknown segmentation mask name.");
    }
    return static_cast<interfaces::segmentation_mask_type>(found->second);
}

// --- segmentation_mask -------------------------------------------------------

segmentation_mask::segmentation_mask(std::string name, gpu_asset_builder* builder, gpu_parameter_writer* writer)
    : image(std::move(name), builder)
    , m_writer(writer)
    , m_data(data_t::create_non_owning(placeholder.data(), placeholder.size()))
{
}

std::size_t segmentation_mask::held_bytes() const
{
    // One byte a pixel; the networks' masks are 256 by 256.
    constexpr std::size_t network_mask = std::size_t{256} * 256;
    // The network size is a lower limit: a cleared 1 x 1 mask still counts 65536 bytes, while a
    // 512 by 512 one counts 262144. One side is widened first so that the product is not cut to 32
    // bits.
    return image::held_bytes() + std::max(std::size_t{m_width} * m_height, network_mask);
}

void segmentation_mask::build()
{
    register_texture(get_texture_description());
    // Until this id is set write_block drops all writes, so updates before build change the pixels
    // but send no uniforms.
    m_params_id = m_builder->build_parameters(get_uniform_block_description());
}

texture_description segmentation_mask::get_texture_description() const
{
    auto description = basic_description();
    description.filtering = interfaces::texture_filtering_mode::linear;
    return description;
}

uniform_block_description segmentation_mask::get_uniform_block_description() const
{
    // The block is named after the mask but its members after the mask's type. Their order
    // matters: write_block addresses them by position, 0 for the transform and 1 for the meta
    // vector.
    const auto prefix = mask_type_to_name(m_mask_type);
    uniform_block_description description;
    description.name = m_name;
    description.members = {{prefix + "_nn_transform", parameter::type::mat4x4}, {prefix + "_nn_meta", parameter::type::vec4}};
    return description;
}

// Drops the frame's mask but writes no uniforms, so the parameter block keeps the values of the
// last placement.
void segmentation_mask::clear()
{
    m_texture_handle = invalid_id;
    // The placeholder has static storage, so this view of it stays valid.
    m_data = data_t::create_non_owning(placeholder.data(), placeholder.size());
    m_storage_mode = 0;
    m_width = 1;
    m_height = 1;
    m_format = pixel_format_code::r8;
}

void segmentation_mask::show_bytes(const std::uint8_t* bytes, std::size_t size, std::int32_t width, std::int32_t height)
{
    // Only a view: the bytes belong to the caller, here the frame's event, and must outlive every
    // use of m_data. Storage mode 0 stands for bytes, 1 for a texture handle.
    m_data = data_t::create_non_owning(bytes, size);
    m_storage_mode = 0;
    m_width = static_cast<std::uint32_t>(width);
    m_height = static_cast<std::uint32_t>(height);
    m_format = pixel_format_code::r8;
}

void segmentation_mask::show_texture(std::uint32_t handle, std::int32_t width, std::int32_t height)
{
    // The mask holds only the handle and takes no ownership of the texture.
    m_texture_handle = handle;
    m_width = static_cast<std::uint32_t>(width);
    m_height = static_cast<std::uint32_t>(height);
    m_storage_mode = 1;
    m_format = pixel_format_code::r8;
}

// Must follow show_bytes or show_texture for the same event, because both the transform and the
// meta vector use the size those set.
void segmentation_mask::place(
    const frame_data& frame, const transformation& mask_transform, size fx_size, std::int32_t channel, bool inverse)
{
    const auto& picture = frame.get_event<full_image_t>();
    write_uniforms(compute_transform(picture.frame_rect, mask_transform, fx_size), channel, inverse);
}

// Returns the first two rows of a matrix that takes normalised screen coordinates to mask
// coordinates, where 1 is the full width or height of the mask.
segmentation_mask::transform segmentation_mask::compute_transform(
    const rect& image_frame, const transformation& mask_transform, size fx_size) const
{
    // The middle part of the picture with the effect's aspect ratio.
    const auto w = static_cast<std::uint32_t>(image_frame.width);
    const auto h = static_cast<std::uint32_t>(image_frame.height);
    // Without an effect height there is no aspect ratio: the whole picture.
    const auto d = fx_size.height == 0
        ? w
        : static_cast<std::uint32_t>((std::uint64_t{h} * fx_size.width) / fx_size.height);
    // For a 1280 by 720 picture and a 720 by 1280 effect, d = 720 * 720 / 1280 = 405 and the part
    // starts at 640 - 202 = 438. If the effect is wider than the picture, d exceeds w and the
    // offset is negative, which is why the halves are made signed before subtracting.
    const rect middle{image_frame.x + (static_cast<std::int32_t>(w / 2) - static_cast<std::int32_t>(d / 2)),
        image_frame.y, static_cast<std::int32_t>(d), image_frame.height};
    const transformation to_middle(image_frame, middle);
    const transformation to_screen(middle, rect{-1, -1, 2, 2}, 0, false, true);

    // Mask pixels to normalised screen coordinates, and back.
    const auto to_mask = (mask_transform.inverse() * to_middle * to_screen).inverse();
    // Three points are enough to read off the map: the image of the origin is the offset, and the
    // differences to the images of (1, 0) and (0, 1) are its columns. If x goes to 100x + 128,
    // p0.x is 128, p1.x is 228 and the column entry is 100.
    const auto p0 = to_mask.transform_point({0.0f, 0.0f});
    const auto p1 = to_mask.transform_point({1.0f, 0.0f});
    const auto p2 = to_mask.transform_point({0.0f, 1.0f});

    // The cropped part's share of the picture's width, 405 / 1280 = 0.316 in the example above; it
    // scales the x column alone.
    const float a = static_cast<float>(d) / static_cast<float>(w);
    const auto mw = static_cast<float>(m_width);
    const auto mh = static_cast<float>(m_height);
    // Dividing by the mask size turns mask pixels into fractions: an offset of 128 in a mask 256
    // wide becomes 0.5.
    return {a * (p1.x - p0.x) / mw, (p2.x - p0.x) / mw, p0.x / mw, 0.0f, a * (p1.y - p0.y) / mh, (p2.y - p0.y) / mh,
        p0.y / mh, 0.0f};
}

void segmentation_mask::write_block(std::uint32_t block, const float* values, std::size_t count)
{
    // A mask not built yet has no blocks to write.
    if (m_writer == nullptr || m_params_id == invalid_id) {
        return;
    }
    // The count is in floats but the writer takes bytes: the 16 floats of the matrix become 64
    // bytes.
    m_writer->update_parameters(m_params_id, block,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(values), count * sizeof(float)));
}

void segmentation_mask::write_uniforms(const transform& t, std::int32_t channel, bool inverse)
{
    // The transform fills the first eight floats; the rest stay zero to make up the size of the
    // mat4x4 member.
    std::array<float, 16> matrix{};
    std::copy(t.begin(), t.end(), matrix.begin());
    write_block(0, matrix.data(), matrix.size());
    // Width, height, channel and the inverse flag as 0 or 1, in the order of the vector's
    // components.
    const std::array<float, 4> meta{static_cast<float>(m_width), static_cast<float>(m_height),
        static_cast<float>(channel), inverse ? 1.0f : 0.0f};
    write_block(1, meta.data(), meta.size());
}

// --- the mask classes --------------------------------------------------------

template<typename BytesEvent, typename GpuEvent>
void common_mask<BytesEvent, GpuEvent>::update(const frame_data& frame, size fx_size)
{
    (void)frame.get_event<full_image_t>();
    // Bytes win over a GPU texture when a frame carries both events.
    if (const auto* event = frame.find_event<BytesEvent>()) {
        show_bytes(event->mask.data(), event->mask.size(), event->width, event->height);
        place(frame, event->basis_transform, fx_size, event->channel, event->inverse);
        return;
    }
    // Masks without a GPU event use void here, and the branch must not be compiled for them, since
    // there is no event to look up or read.
    if constexpr (!std::is_void_v<GpuEvent>) {
        if (const auto* event = frame.find_event<GpuEvent>()) {
            show_texture(event->mask, event->width, event->height);
            place(frame, event->basis_transform, fx_size, event->channel, event->inverse);
            return;
        }
    }
    clear();
}

void eyes_mask::update(const frame_data& frame, size fx_size)
{
    (void)frame.get_event<full_image_t>();
    // The event carries both eyes, and the type alone tells which half belongs to this mask; with
    // any other type it shows the placeholder.
    const auto own_type = mask_type();
    if (own_type != type::left_eye && own_type != type::right_eye) {
        clear();
        return;
    }
    const bool left = own_type == type::left_eye;
    // The namespace is spelled out because the class eyes_mask of this namespace would otherwise
    // hide the event of the same name.
    if (const auto* event = frame.find_event<zyk::eyes_mask>()) {
        const auto& half = left ? event->left : event->right;
        show_bytes(half.mask.data(), half.mask.size(), half.width, half.height);
        place(frame, half.basis_transform, fx_size, half.channel, half.inverse);
    } else if (const auto* gpu = frame.find_event<eyes_mask_gpu>()) {
        const auto& half = left ? gpu->left : gpu->right;
        show_texture(half.mask, half.width, half.height);
        place(frame, half.basis_transform, fx_size, half.channel, half.inverse);
    } else {
        clear();
    }
}

void lips_shine_mask::update(const frame_data& frame, size fx_size)
{
    (void)frame.get_event<full_image_t>();
    const auto* event = frame.find_event<zyk::lips_shine_mask>();
    if (event == nullptr) {
        clear();
        return;
    }
    show_bytes(event->mask.data(), event->mask.size(), event->width, event->height);
    // Set before place, because the uniforms written from there include these values.
    m_shine = {event->min_brightness, event->max_brightness};
    place(frame, event->basis_transform, fx_size, event->channel, event->inverse);
}

void lips_shine_mask::write_uniforms(const transform& t, std::int32_t channel, bool inverse)
{
    // The base writes members 0 and 1; the shine vector follows as member 2.
    segmentation_mask::write_uniforms(t, channel, inverse);
    const std::array<float, 4> shine{m_shine[0], m_shine[1], 0.0f, 0.0f};
    write_block(2, shine.data(), shine.size());
}

uniform_block_description lips_shine_mask::get_uniform_block_description() const
{
    auto description = segmentation_mask::get_uniform_block_description();
    // Appended after the base's two members, which gives it the position 2 that write_uniforms
    // uses.
    description.members.push_back({mask_type_to_name(mask_type()) + "_shine_params", parameter::type::vec4});
    return description;
}

// The template's update is defined in this source file, so a new pair of events needs its own line
// here to be usable from elsewhere.
template class common_mask<background_mask, background_mask_gpu>;
template class common_mask<hair_mask, hair_mask_gpu>;
template class common_mask<skin_mask, skin_mask_gpu>;
template class common_mask<lips_mask, lips_mask_gpu>;
template class common_mask<occlusion_mask, void>;
template class common_mask<body_mask, void>;
template class common_mask<hair_strand_mask, void>;

// Chooses the class by mask type; the caller must expect null for a type without a case.
std::shared_ptr<segmentation_mask> make_segmentation_mask(const std::string& name,
    interfaces::segmentation_mask_type mask_type, gpu_asset_builder* builder, gpu_parameter_writer* writer)
{
    std::shared_ptr<segmentation_mask> mask;
    switch (mask_type) {
    case type::background:
        mask = std::make_shared<common_mask<background_mask, background_mask_gpu>>(name, builder, writer);
        break;
    case type::hair:
        mask = std::make_shared<common_mask<hair_mask, hair_mask_gpu>>(name, builder, writer);
        break;
    case type::skin:
        mask = std::make_shared<common_mask<skin_mask, skin_mask_gpu>>(name, builder, writer);
        break;
    case type::lips:
        mask = std::make_shared<common_mask<lips_mask, lips_mask_gpu>>(name, builder, writer);
        break;
    case type::left_eye:
    case type::right_eye:
        // One class serves both eyes, which differ only in the type set below.
        mask = std::make_shared<eyes_mask>(name, builder, writer);
        break;
    case type::lips_shining:
        mask = std::make_shared<lips_shine_mask>(name, builder, writer);
        break;
    case type::occlusion:
        mask = std::make_shared<common_mask<occlusion_mask, void>>(name, builder, writer);
        break;
    case type::body:
        mask = std::make_shared<common_mask<body_mask, void>>(name, builder, writer);
        break;
    case type::hair_strand:
        mask = std::make_shared<common_mask<hair_strand_mask, void>>(name, builder, writer);
        break;
    default:
        return nullptr;
    }
    // Must come before the mask is handed out: build takes the uniform names from the type, and an
    // eye mask without its type would only clear itself.
    mask->set_mask_type(mask_type);
    return mask;
}

} // namespace zyk::assets
