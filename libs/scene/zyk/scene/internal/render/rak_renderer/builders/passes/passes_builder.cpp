#include <zyk/scene/internal/render/rak_renderer/builders/passes/passes_builder.hpp>

#include <zyk/scene/internal/render/rak_renderer/backend_context.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/rak_resources_manager.hpp>
#include <zyk/scene/internal/render/rak_renderer/misc/rak_enums_cast.hpp>
#include <zyk/utils/error.hpp>

#include <stdexcept>

namespace zyk {

passes_builder::passes_builder(::rak::fx_resources& resources, rak_resources_manager& manager,
    backend_context& context)
    : logged_object("passes_builder")
    , m_resources(&resources)
    , m_manager(&manager)
    , m_context(&context)
{
}

// Converts one attachment and claims its texture for the pass.
//
// A texture is written by one pass only: the frame's passes run in the order
// the encoders append them, and a second writer would overwrite (or be
// overwritten by) the first one's picture depending on that order, so a
// render target that samples the texture could see either. Attachments
// without a texture (invalid_id) give storage that nobody samples and never
// conflict. A texture stays claimed for the life of the builder, also when
// the pass that claimed it fails later on.
::rak::attachment_info passes_builder::convert(const attachment_description& attachment,
    std::uint32_t gpu_pass_index)
{
    ::rak::attachment_info converted;
    converted.format_ = to_rak_attachment_format(attachment.format);
    converted.load_op_ = to_rak_load_op(attachment.load_operation);
    converted.store_op_ = to_rak_store_op(attachment.store_operation);
    for (std::size_t i = 0; i < attachment.clear_color.size(); ++i) {
        converted.clear_value_[i] = attachment.clear_color[i];
    }
    converted.texture_idx_ = attachment.texture_id;
    if (attachment.texture_id != invalid_id) {
        // Two passes writing one texture would race in the frame's order.
        if (m_attachment_owners.contains(attachment.texture_id)) {
            ZYK_THROW(std::runtime_error, "shared attachment is not allowed.");
        }
        m_attachment_owners.emplace(attachment.texture_id, gpu_pass_index);
    }
    return converted;
}

std::uint32_t passes_builder::build(const pass_description& description)
{
    auto& passes = m_resources->passes_;
    passes.emplace_back();
    const auto gpu_pass_index = static_cast<std::uint32_t>(passes.size() - 1);
    {
        auto& pass = passes.back();
        pass.width_ = description.width;
        pass.height_ = description.height;
        pass.scale_ = description.scale;
        pass.samples_ = description.samples;
    }
    for (const auto& attachment : description.color_attachments) {
        auto converted = convert(attachment, gpu_pass_index);
        passes[gpu_pass_index].color_attachments_.push_back(converted);
    }
    if (description.depth_attachment) {
        auto converted = convert(*description.depth_attachment, gpu_pass_index);
        // WebGL 1 renders depth into 16-bit storage only.
        if (m_context->get_type() == backend_context_type::wgl1) {
            converted.format_ = ::rak::attachment_format::depth16;
        }
        passes[gpu_pass_index].depth_attachment_ = converted;
    }

    ZYK_LOG_INFO(get_logger()) << " pass " << description.name
                               << " rak resources created. pass id: " << gpu_pass_index;
    return m_manager->add_pass(pass_record{description.name, gpu_pass_index, ~std::uint64_t{0}});
}

} // namespace zyk
