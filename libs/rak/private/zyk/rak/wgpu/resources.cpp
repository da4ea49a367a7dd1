#include <zyk/rak/wgpu/resources.hpp>

#include <zyk/rak/wgpu/ktx.hpp>
#include <zyk/rak/wgpu/library.hpp>

#include <cstring>
#include <stdexcept>

namespace rak_wgpu {
namespace {

using namespace native;

constexpr std::uint64_t round_up_4(std::uint64_t size)
{
    return (size + 3) / 4 * 4;
}

} // namespace

vertex_buffer_pair create_vertex_buffers(device_t device, const rak::vertex_source& source)
{
    vertex_buffer_pair pair;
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
        std::memcpy(wgpu_buffer_get_mapped_range(pair.static_buffer.get(), 0, descriptor.size),
                    source.static_data_.data(), source.static_data_.size());
        wgpu_buffer_unmap(pair.static_buffer.get());
        pair.static_size = source.static_data_.size();
    }
    return pair;
}

gpu_resources::gpu_resources(device_t device,
                             queue_t queue,
                             std::uint32_t width,
                             std::uint32_t height,
                             const rak::fx_resources& description)
{
    uniforms = global_uniforms(device, description.parameters_);
    texture_slots.resize(description.textures_.size());
    for (const auto& pass : description.passes_) {
        render_targets.push_back(build_render_target(device, width, height, pass, texture_slots));
    }
    view_dimensions.assign(texture_slots.size(), texture_view_dimension::d2);
    for (std::size_t j = 0; j < description.textures_.size(); ++j) {
        const auto& info = description.textures_[j];
        auto& slot = texture_slots[j];
        if (info.data_.empty()) {
            if (!slot.texture) {
                // An unused texture: 1 x 1 transparent black.
                const std::uint8_t transparent[4] = {0, 0, 0, 0};
                update_texture_slot(slot, device, queue, rak::attachment_format::rgba8, 1, 1, transparent);
            }
        } else {
            auto ktx = load_ktx(device, queue, info.data_.data(), info.data_.size());
            slot.view = std::move(ktx.view);
            slot.texture = std::move(ktx.texture);
            slot.format = ktx.format;
            view_dimensions[j] = ktx.view_dimension;
        }
        slot.sampler = create_texture_sampler(device, info, slot.format);
        textures.push_back(info);
        textures.back().data_ = {};
    }
    passes = description.passes_;
    // Pipelines are made for the sample count their pass really renders.
    for (std::size_t i = 0; i < passes.size(); ++i) {
        passes[i].samples_ = render_targets[i].samples;
    }
    shaders = description.shaders_;
    for (const auto& source : description.vertex_sources_) {
        vertex_sources.push_back(source);
        vertex_sources.back().static_data_ = {};
    }
    for (const auto& source : description.index_sources_) {
        index_sources.push_back({{}, source.uint32_});
    }
    pipeline_slots.resize(shaders.size());
    for (const auto& source : description.vertex_sources_) {
        vertex_buffers.push_back(create_vertex_buffers(device, source));
    }
    for (const auto& source : description.index_sources_) {
        buffer_descriptor descriptor;
        descriptor.label = "index_buf";
        descriptor.size = round_up_4(source.data_.size());
        descriptor.usage = buffer_usage::index | buffer_usage::copy_dst;
        descriptor.mapped_at_creation = 1;
        index_buffer indices;
        indices.buffer = wgpu_device_create_buffer(device, descriptor);
        if (!source.data_.empty()) {
            std::memcpy(wgpu_buffer_get_mapped_range(indices.buffer.get(), 0, descriptor.size), source.data_.data(),
                        source.data_.size());
        }
        wgpu_buffer_unmap(indices.buffer.get());
        indices.size = source.data_.size();
        indices.uint32 = source.uint32_;
        index_buffers.push_back(std::move(indices));
    }
    buffer_descriptor empty;
    empty.label = "empty_index_buf";
    empty.size = 16;
    empty.usage = buffer_usage::index;
    empty_index_buffer = wgpu_device_create_buffer(device, empty);
    drawables = description.drawables_;
}

void gpu_resources::rebuild_bind_groups(device_t device)
{
    for (auto& slot : pipeline_slots) {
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
    auto& slot = texture_slots[index];
    const auto previous_format = slot.format;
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
    const auto& pair = vertex_buffers[index];
    // A source without a dynamic part has nothing to write (the library
    // would be handed no buffer at all).
    if (!pair.dynamic_buffer) {
        return;
    }
    wgpu_queue_write_buffer(queue, pair.dynamic_buffer.get(), 0, data, pair.dynamic_size);
}

} // namespace rak_wgpu
