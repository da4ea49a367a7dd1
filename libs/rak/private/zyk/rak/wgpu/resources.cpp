/*
 * Creates and updates the GPU objects behind a resource description: uniforms, render targets,
 * textures, vertex and index buffers, and the slots for pipelines. Descriptions are cumulative:
 * each one repeats what the device already holds, in the same order, and only the entries past the
 * current counts are created. The object lists therefore run parallel to the description's lists,
 * and an index means the same in both. Passes are handled before textures, because a pass may
 * create the image of a slot that the texture step would otherwise fill. Whatever replaces a
 * texture view or sampler must be followed by a rebuild of the bind groups that refer to it.
 */
#include <zyk/rak/wgpu/resources.hpp>

#include <zyk/rak/internal/checked_index.hpp>
#include <zyk/rak/internal/ktx.hpp>
#include <zyk/rak/wgpu/ktx.hpp>
#include <zyk/rak/wgpu/library.hpp>
#include <zyk/utils/memory_bounds.hpp>

#include <cstring>
#include <exception>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

namespace rak_wgpu {
namespace {

using namespace native;

// WebGPU requires the size of a buffer mapped at creation to be a multiple of 4. 6 bytes become 8,
// while 8 and 0 stay as they are.
constexpr std::uint64_t round_up_4(std::uint64_t size)
{
    return (size + 3) / 4 * 4;
}

// What a pipeline takes of a pass: its sample count, depth format (0 for
// none) and colour formats.
std::vector<std::uint32_t> pass_signature(const rak::pass_info& pass)
{
    // The format is shifted by one so that a depth format numbered 0 differs from having no depth.
    // One sample, no depth and a single colour format numbered 2 give {1, 0, 2}.
    std::vector<std::uint32_t> signature{
        pass.samples_, pass.depth_attachment_ ? static_cast<std::uint32_t>(pass.depth_attachment_->format_) + 1 : 0};
    for (const auto& attachment : pass.color_attachments_) {
        signature.push_back(static_cast<std::uint32_t>(attachment.format_));
    }
    return signature;
}

// What a pipeline takes of a vertex source: its dynamic attribute types,
// then a separator, then its static ones.
std::vector<std::uint32_t> layout_signature(const rak::vertex_source& source)
{
    std::vector<std::uint32_t> signature;
    for (const auto type : source.dynamic_attributes_) {
        signature.push_back(static_cast<std::uint32_t>(type));
    }
    // Without the separator, types 1 and 2 would give the same signature whether both are dynamic
    // or one is static. With it they are {1, 2, no_index} and {1, no_index, 2}.
    signature.push_back(rak::no_index);
    for (const auto type : source.static_attributes_) {
        signature.push_back(static_cast<std::uint32_t>(type));
    }
    return signature;
}

// The number of the signature in the table, given to it when it is new.
std::uint32_t kind_of(std::map<std::vector<std::uint32_t>, std::uint32_t>& kinds, std::vector<std::uint32_t> signature)
{
    // Numbers are handed out in order of first appearance: with two signatures in the table a new
    // one gets 2, and a known one keeps the number it had, as try_emplace leaves existing entries
    // alone. Pipelines are looked up by these numbers, so they must not change.
    const auto next = static_cast<std::uint32_t>(kinds.size());
    return kinds.try_emplace(std::move(signature), next).first->second;
}

} // namespace

vertex_buffer_pair create_vertex_buffers(device_t device, const rak::vertex_source& source)
{
    vertex_buffer_pair pair;
    // A part of size 0 gets no buffer; its handle stays null, which update_vertex_buffer tests
    // for.
    if (source.dynamic_vb_size_ != 0) {
        buffer_descriptor descriptor;
        descriptor.label = "dynamic_vertex_buf";
        descriptor.size = round_up_4(source.dynamic_vb_size_);
        descriptor.usage = buffer_usage::vertex | buffer_usage::copy_dst;
        pair.dynamic_buffer = wgpu_device_create_buffer(device, descriptor);
        pair.dynamic_size = source.dynamic_vb_size_;
    }
    if (!source.static_data_.empty()) {
        buffer_descriptor descriptor;
        descriptor.label = "static_vertex_buf";
        descriptor.size = round_up_4(source.static_data_.size());
        descriptor.usage = buffer_usage::vertex | buffer_usage::copy_dst;
        descriptor.mapped_at_creation = 1;
        pair.static_buffer = wgpu_device_create_buffer(device, descriptor);
        // The bytes must be copied while the buffer is still mapped; after the unmap the range is
        // gone and the GPU may use the buffer.
        std::memcpy(wgpu_buffer_get_mapped_range(pair.static_buffer.get(), 0, descriptor.size),
                    source.static_data_.data(), source.static_data_.size());
        wgpu_buffer_unmap(pair.static_buffer.get());
        // The real byte count is kept, without the padding added to the buffer.
        pair.static_size = source.static_data_.size();
    }
    return pair;
}

gpu_resources::gpu_resources(device_t device,
                             queue_t queue,
                             std::uint32_t width,
                             std::uint32_t height,
                             const rak::fx_resources& description)
    : uniforms(device, description.parameters_)
{
    buffer_descriptor empty;
    empty.label = "empty_index_buf";
    empty.size = 16;
    empty.usage = buffer_usage::index;
    empty_index_buffer = wgpu_device_create_buffer(device, empty);
    // The lists are still empty here, so add creates everything described; the parameters were
    // already taken when the uniforms were constructed.
    add(device, queue, width, height, description);
}

void gpu_resources::add(device_t device,
                        queue_t queue,
                        std::uint32_t width,
                        std::uint32_t height,
                        const rak::fx_resources& description)
{
    // Checked before anything is touched, so a description that lists less leaves the resources
    // unchanged. Past this point the counts held can serve as start positions in the description.
    if (description.parameters_.size() < uniforms.blocks().size() || description.textures_.size() < textures.size() ||
        description.passes_.size() < passes.size() || description.shaders_.size() < shaders.size() ||
        description.vertex_sources_.size() < vertex_sources.size() ||
        description.index_sources_.size() < index_sources.size() || description.drawables_.size() < drawables.size()) {
        ZYK_THROW(std::logic_error, "The resource description lists less than the device holds");
    }
    // A pass or texture that fails does not stop the rest. Only the first error is kept, and it is
    // thrown at the end, once every list is complete.
    std::exception_ptr error;
    const auto keep = [&error] {
        if (!error) {
            error = std::current_exception();
        }
    };
    uniforms.add_parameters(device, description.parameters_);

    // Slots below this index existed before the call. The new ones must be there before the passes
    // are built, since attachments index into them.
    const std::size_t first_texture = texture_slots.size();
    texture_slots.resize(description.textures_.size());
    view_dimensions.resize(texture_slots.size(), texture_view_dimension::d2);
    bool bind_groups_changed = false;
    for (std::size_t i = passes.size(); i < description.passes_.size(); ++i) {
        const auto& pass = description.passes_[i];
        try {
            // The size is checked against the limit before any image of that size is requested.
            const auto size = rak::pass_extent(pass, width, height);
            zyk::rak::internal::check_texture_size(
                size.width, size.height, zyk::memory_bounds::webgpu.largest_side, "A render target");
            render_targets.push_back(build_render_target(device, width, height, pass, texture_slots));
        } catch (...) {
            // Without attachments the target draws nothing.
            render_targets.emplace_back();
            keep();
        }
        passes.push_back(pass);
        // Pipelines are made for the sample count their pass really renders.
        passes.back().samples_ = render_targets.back().samples;
        pass_kinds.push_back(kind_of(m_pass_kinds, pass_signature(passes.back())));
        // A pass added later may render into a texture made before: its
        // sampler follows the new format.
        auto claimed = pass.color_attachments_;
        if (pass.depth_attachment_) {
            claimed.push_back(*pass.depth_attachment_);
        }
        for (const auto& attachment : claimed) {
            if (attachment.texture_idx_ < first_texture) {
                auto& slot = texture_slots[attachment.texture_idx_];
                slot.sampler = create_texture_sampler(device, textures[attachment.texture_idx_], slot.format);
                bind_groups_changed = true;
            }
        }
    }
    for (std::size_t j = first_texture; j < description.textures_.size(); ++j) {
        const auto& info = description.textures_[j];
        auto& slot = texture_slots[j];
        if (!info.data_.empty()) {
            try {
                // The header is read first so that an oversized image is refused before it is
                // loaded.
                const auto header = rak::read_ktx_header(info.data_.data(), info.data_.size());
                zyk::rak::internal::check_texture_size(
                    header.pixel_width, header.pixel_height, zyk::memory_bounds::webgpu.largest_side, "A texture");
                // Loading goes into a local object, so if it throws the slot is untouched and
                // still has no texture, which leads to the fallback below.
                auto ktx = load_ktx(device, queue, info.data_.data(), info.data_.size());
                slot.view = std::move(ktx.view);
                slot.texture = std::move(ktx.texture);
                slot.format = ktx.format;
                view_dimensions[j] = ktx.view_dimension;
            } catch (...) {
                keep();
            }
        }
        // A slot that a pass has filled is skipped here. Afterwards each new slot has a texture,
        // so bind groups can be made for it.
        if (!slot.texture) {
            // An unused texture, or one whose file could not be read: 1 x 1
            // transparent black.
            const std::uint8_t transparent[4] = {0, 0, 0, 0};
            update_texture_slot(slot, device, queue, rak::attachment_format::rgba8, 1, 1, transparent);
        }
        // The sampler depends on the slot's final format, so it is created after the image is
        // settled.
        slot.sampler = create_texture_sampler(device, info, slot.format);
        textures.push_back(info);
        // The file's bytes are no longer needed; the rest of the description is kept because the
        // sampler is created from it again when the format changes.
        textures.back().data_ = {};
    }
    // Samplers of the shaders there are may have gained candidates.
    for (std::size_t i = 0; i < shaders.size(); ++i) {
        auto& samplers = shaders[i].sampler_textures_;
        const auto& described = description.shaders_[i].sampler_textures_;
        for (std::size_t k = 0; k < samplers.size() && k < described.size(); ++k) {
            samplers[k].textures_ = described[k].textures_;
        }
        pipeline_slots[i].take_candidates(shaders[i]);
    }
    // Just the tail of the description is appended: with 3 shaders held and 5 described, entries 3
    // and 4 are copied.
    shaders.insert(shaders.end(), description.shaders_.begin() + static_cast<std::ptrdiff_t>(shaders.size()),
                   description.shaders_.end());
    pipeline_slots.resize(shaders.size());
    for (std::size_t i = vertex_sources.size(); i < description.vertex_sources_.size(); ++i) {
        const auto& source = description.vertex_sources_[i];
        vertex_buffers.push_back(create_vertex_buffers(device, source));
        vertex_sources.push_back(source);
        // The static bytes now live in the GPU buffer; pipelines still need the attribute types,
        // which stay.
        vertex_sources.back().static_data_ = {};
        layout_kinds.push_back(kind_of(m_layout_kinds, layout_signature(source)));
    }
    for (std::size_t i = index_sources.size(); i < description.index_sources_.size(); ++i) {
        const auto& source = description.index_sources_[i];
        buffer_descriptor descriptor;
        descriptor.label = "index_buf";
        descriptor.size = round_up_4(source.data_.size());
        descriptor.usage = buffer_usage::index | buffer_usage::copy_dst;
        descriptor.mapped_at_creation = 1;
        index_buffer indices;
        indices.buffer = wgpu_device_create_buffer(device, descriptor);
        // An empty source still gets a buffer and an entry, so that indices into the list stay
        // aligned; only the copy is left out.
        if (!source.data_.empty()) {
            std::memcpy(wgpu_buffer_get_mapped_range(indices.buffer.get(), 0, descriptor.size), source.data_.data(),
                        source.data_.size());
        }
        wgpu_buffer_unmap(indices.buffer.get());
        // Three 16-bit indices are 6 bytes in a buffer of 8, and the 6 is what is recorded here,
        // so the padding does not count as indices.
        indices.size = source.data_.size();
        indices.uint32 = source.uint32_;
        index_buffers.push_back(std::move(indices));
        index_sources.push_back({{}, source.uint32_});
    }
    drawables.insert(drawables.end(), description.drawables_.begin() + static_cast<std::ptrdiff_t>(drawables.size()),
                     description.drawables_.end());
    // Existing groups refer to the samplers replaced above. They are remade after all the lists
    // have grown, because the candidates may name new textures.
    if (bind_groups_changed) {
        rebuild_bind_groups(device);
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

void gpu_resources::rebuild_bind_groups(device_t device)
{
    for (auto& slot : pipeline_slots) {
        // A slot not built yet has no layout to make groups from; its groups are created with its
        // first pipeline. The rebuild is forced because a replaced view or sampler does not mark
        // the slot dirty.
        if (slot.built) {
            slot.refresh_bind_groups(device, texture_slots, true);
        }
    }
}

void gpu_resources::resize_targets(device_t device, std::uint32_t width, std::uint32_t height)
{
    for (auto& target : render_targets) {
        resize_render_target(target, device, width, height, texture_slots);
    }
    // Done once after all targets, since several may have replaced slot images that the groups
    // refer to.
    rebuild_bind_groups(device);
}

void gpu_resources::update_texture(device_t device,
                                   queue_t queue,
                                   std::uint32_t index,
                                   rak::attachment_format format,
                                   std::uint32_t width,
                                   std::uint32_t height,
                                   const std::uint8_t* pixels)
{
    zyk::rak::internal::check_index(index, texture_slots.size(), "texture");
    zyk::rak::internal::check_texture_size(width, height, zyk::memory_bounds::webgpu.largest_side, "A texture");
    auto& slot = texture_slots[index];
    // Read before the update, which may overwrite the slot's format.
    const auto previous_format = slot.format;
    // When the update reports false the existing groups are kept, which spares a rebuild for each
    // new set of pixels.
    if (!update_texture_slot(slot, device, queue, format, width, height, pixels)) {
        return;
    }
    if (slot.format != previous_format) {
        // Whether the format can be filtered decides the sampler.
        slot.sampler = create_texture_sampler(device, textures[index], slot.format);
    }
    rebuild_bind_groups(device);
}

void gpu_resources::update_vertex_buffer(queue_t queue, std::uint32_t index, const std::uint8_t* data)
{
    zyk::rak::internal::check_index(index, vertex_buffers.size(), "vertex source");
    const auto& pair = vertex_buffers[index];
    // A source without a dynamic part has nothing to write (the library
    // would be handed no buffer at all).
    if (!pair.dynamic_buffer) {
        return;
    }
    // The whole dynamic part is replaced from offset 0, so data must hold dynamic_size bytes.
    wgpu_queue_write_buffer(queue, pair.dynamic_buffer.get(), 0, data, pair.dynamic_size);
}

} // namespace rak_wgpu
