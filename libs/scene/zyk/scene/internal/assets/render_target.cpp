/*
 * Keeps up to three colour attachments and one depth attachment in fixed slots and describes them
 * to the asset builder as a render pass. Colour slots are filled from the front without gaps, and
 * the colour count is also the index of the next free one; adding and removing both keep to this.
 * Changes to size, scale or attachments reach a pass only when build runs after them.
 */
#include <zyk/scene/internal/assets/render_target.hpp>

#include <zyk/scene/internal/assets/attachment.hpp>
#include <zyk/scene/internal/gpu_asset_builder.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/memory_bounds.hpp>

#include <algorithm>

namespace zyk::assets {

render_target::render_target(float scale, std::uint32_t width, std::uint32_t height, extent current_size,
    extent base_size, std::string name, gpu_asset_builder* builder)
    : m_name(std::move(name))
    , m_scale(scale)
    , m_width(static_cast<std::int32_t>(width))
    , m_height(static_cast<std::int32_t>(height))
    , m_current_size(current_size)
    , m_base_size(base_size)
    , m_builder(builder)
{
}

std::string render_target::get_name()
{
    return m_name;
}

void render_target::set_extent(std::int32_t width, std::int32_t height)
{
    m_width = width;
    m_height = height;
}

void render_target::add_attachment(const image_ptr& attachment)
{
    ZYK_ASSERT(attachment != nullptr);
    // Adding the same image again changes nothing, so an image takes at most one slot.
    if (std::find(m_attachments.begin(), m_attachments.end(), attachment) != m_attachments.end()) {
        return;
    }
    // Any other kind of image is refused here with "Bad asset cast".
    switch (attachment->as_attachment()->get_attachment_type()) {
    case interfaces::attachment_type::color:
        ZYK_ASSERT(m_color_attachments < zyk::max_color_attachments);
        // With two colours present the new one goes to slot 2 and the count becomes 3, after which
        // the assertion above fails for another.
        m_attachments[m_color_attachments++] = attachment;
        break;
    case interfaces::attachment_type::depth:
        ZYK_ASSERT(m_depth_attachments < zyk::max_depth_attachments);
        m_attachments[depth_slot] = attachment;
        m_depth_attachments = 1;
        break;
    default:
        break;
    }
}

void render_target::remove_attachment(const image_ptr& attachment)
{
    ZYK_ASSERT(attachment != nullptr);
    switch (attachment->as_attachment()->get_attachment_type()) {
    case interfaces::attachment_type::color: {
        const auto colors_end = m_attachments.begin() + depth_slot;
        // Closes the gap and keeps the order: removing B from A, B, C leaves A, C and one slot to
        // clear. The range ends before the depth slot, which must not move.
        const auto kept_end = std::remove(m_attachments.begin(), colors_end, attachment);
        const auto removed = static_cast<std::uint32_t>(colors_end - kept_end);
        // Needed even when nothing was shifted: after removing the last colour its slot would
        // otherwise still hold the image.
        std::fill(kept_end, colors_end, nullptr);
        // An image that is not attached gives removed = 0; the minimum keeps the unsigned count
        // from going below zero.
        m_color_attachments -= std::min(removed, m_color_attachments);
        break;
    }
    case interfaces::attachment_type::depth:
        if (m_attachments[depth_slot] == attachment) {
            m_attachments[depth_slot] = nullptr;
            m_depth_attachments = 0;
        }
        break;
    default:
        break;
    }
}

std::vector<render_target::image_ptr> render_target::get_attachments()
{
    // Returns all four slots, so unused ones appear as null and the depth attachment is the last
    // entry.
    return {m_attachments.begin(), m_attachments.end()};
}

std::size_t render_target::held_bytes() const noexcept
{
    // A side of 0 or less follows the surface.
    const auto side = [](std::int32_t set, std::uint32_t current) {
        return set > 0 ? static_cast<std::size_t>(set) : std::size_t{current};
    };
    const std::size_t width = side(m_width, m_current_size.first);
    const std::size_t height = side(m_height, m_current_size.second);
    const std::size_t largest = memory_bounds::opengl.largest_side;
    // The sides are compared before they are multiplied, so an oversized value never enters the
    // product.
    const std::size_t pixels = width <= largest && height <= largest ? width * height : 0;
    // Each colour attachment and the depth buffer, at most four bytes a pixel.
    const std::size_t surfaces = std::max<std::size_t>(1, std::size_t{m_color_attachments} + m_depth_attachments);
    // A 1000 by 500 target with two colours and depth counts 500000 * 4 * 3 = 6000000 bytes plus
    // its name; without attachments it counts one surface. The scale does not enter.
    return m_name.size() + pixels * memory_bounds::texture_bytes_per_pixel * surfaces;
}

void render_target::build()
{
    pass_description description;
    description.name = m_name;
    description.width = static_cast<std::uint32_t>(m_width);
    description.height = static_cast<std::uint32_t>(m_height);
    description.scale = m_scale;
    description.samples = 1;
    for (std::size_t slot = 0; slot < m_attachments.size(); ++slot) {
        if (!m_attachments[slot]) {
            continue;
        }
        auto* source = dynamic_cast<attachment*>(m_attachments[slot].get());
        ZYK_ASSERT(source != nullptr);
        const auto& operations = source->get_operations();
        attachment_description entry;
        entry.name = source->get_name();
        entry.format = operations.format;
        entry.load_operation = operations.load;
        entry.store_operation = operations.store;
        entry.clear_color = operations.clear_color;
        // Copied as it is now: a texture id the attachment gets later is not in this pass.
        entry.texture_id = static_cast<std::uint32_t>(source->get_texture_id());
        // Depth has a field of its own, while colours are appended in slot order, so their
        // position in the pass equals their slot.
        if (slot == depth_slot) {
            description.depth_attachment = std::move(entry);
        } else {
            description.color_attachments.push_back(std::move(entry));
        }
    }
    m_pass_id = m_builder->build_pass(description);
}

} // namespace zyk::assets
