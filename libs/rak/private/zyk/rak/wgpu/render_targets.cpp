/*
 * Turns a pass description into the images, load and store settings and sample count of one WebGPU
 * render pass, and keeps them in step with the frame size. Building settles the sample count
 * first, then creates an image for each attachment that has none yet, either in a shared texture
 * slot or owned by the target. Attachments hold borrowed views, so they must be attached again
 * whenever a slot's image is replaced. Both building and resizing end by attaching without a
 * framebuffer view; the real one has to be supplied through another attach before a pass that
 * draws to the framebuffer is begun.
 */
#include <zyk/rak/wgpu/render_targets.hpp>

#include <zyk/rak/wgpu/library.hpp>

#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>

namespace rak_wgpu {
namespace {

using namespace native;

// Slot images are rendered into, sampled by shaders and copied from, so they need all three
// usages; a texture without the binding usage could not be put into a bind group.
constexpr std::uint64_t slot_attachment_usage =
    texture_usage::render_attachment | texture_usage::texture_binding | texture_usage::copy_src;

// Whether the device renders `samples` samples into images of `format`,
// tried once per device, format and count with a small image: what an
// adapter offers differs by its feature level (at the compatibility level
// RGBA16F cannot be multisampled) and the library offers no query for it.
bool renders_samples(device_t device, texture_format format, std::uint32_t samples, texture_aspect aspect)
{
    // The table outlives the call and is shared by all devices and threads. The lock also covers
    // the probe itself, so two threads asking for the same combination do not both try it.
    static std::mutex guard;
    static std::map<std::tuple<device_t, texture_format, std::uint32_t>, bool> known;
    const std::lock_guard lock(guard);
    // The aspect is not part of the key: the callers below pass depth_only with depth formats and
    // all with colour formats, so the format already implies it.
    const auto key = std::make_tuple(device, format, samples);
    if (const auto found = known.find(key); found != known.end()) {
        return found->second;
    }
    // The scope catches the validation error of a refused sample count, which makes the failure an
    // answer here instead of an uncaptured device error.
    wgpu_device_push_error_scope(device);
    {
        // The probe images live only inside this block and are released before the scope is
        // popped.
        texture_handle texture;
        texture_view_handle view;
        create_texture_image(device,
                             {"msaa_probe_tex", "msaa_probe_texview", format, 4, 4, samples,
                              texture_usage::render_attachment, aspect},
                             texture, view);
    }
    const bool renders = wgpu_device_pop_error_scope(device).empty();
    known.emplace(key, renders);
    return renders;
}

// WebGPU knows just load and clear, so whatever is not a load starts from the clear value.
load_op load_of(rak::load_op op)
{
    return op == rak::load_op::load ? load_op::load : load_op::clear;
}

store_op store_of(rak::store_op op)
{
    return op == rak::store_op::store ? store_op::store : store_op::discard;
}

// The image of a colour attachment that renders into texture slot `slot`.
void create_color_slot_image(device_t device, texture_slot& slot, texture_format format, std::uint32_t width,
                             std::uint32_t height)
{
    // The slot's main image is single-sampled even for a multisampled pass: it is the one that
    // shaders sample and that the multisampled image resolves into.
    create_texture_image(device, {"rpass_color_tex", "rpass_color_texview", format, width, height, 1, slot_attachment_usage},
                         slot.texture, slot.view);
    // Format and size are recorded because the multisampled image copies them and resizing
    // compares against them.
    slot.format = format;
    slot.width = width;
    slot.height = height;
}

// Takes format and size from the slot, so the slot's main image must exist first; a resolve needs
// both images to agree in them. This image is only rendered into, hence the single usage.
void create_msaa_pair(device_t device, texture_slot& slot, std::uint32_t samples)
{
    create_texture_image(device,
                         {"rpass_color_tex_msaa", "rpass_color_texview_msaa", slot.format, slot.width, slot.height,
                          samples, texture_usage::render_attachment},
                         slot.msaa_texture, slot.msaa_view);
}

// The view covers the depth aspect alone and there is no multisampled partner, as depth
// attachments linked to a slot are limited to one sample.
void create_depth_slot_image(device_t device, texture_slot& slot, texture_format format, std::uint32_t width,
                             std::uint32_t height)
{
    create_texture_image(device,
                         {"rpass_depth_tex", "rpass_depth_texview", format, width, height, 1, slot_attachment_usage,
                          texture_aspect::depth_only},
                         slot.texture, slot.view);
    slot.format = format;
    slot.width = width;
    slot.height = height;
}


} // namespace

std::uint32_t supported_sample_count(device_t device, const rak::pass_info& pass)
{
    // 0 counts as single-sampled, as on OpenGL.
    const std::uint32_t samples = pass.samples_ == 0 ? 1 : pass.samples_;
    if (samples == 1) {
        return 1;
    }
    // The attachments of a WebGPU pass must share one sample count, so a single refusing format
    // lowers the whole pass. With 4 samples asked for, an RGBA8 attachment that passes and an
    // RGBA16F one that is refused, the result is 1.
    for (const auto& info : pass.color_attachments_) {
        if (info.format_ != rak::attachment_format::swapchain &&
            !renders_samples(device, attachment_color_format(info.format_), samples, texture_aspect::all)) {
            return 1;
        }
    }
    if (pass.depth_attachment_ && !renders_samples(device, attachment_depth_format(pass.depth_attachment_->format_),
                                                   samples, texture_aspect::depth_only)) {
        return 1;
    }
    return samples;
}

void render_target::attach(const std::vector<texture_slot>& textures, texture_view_t framebuffer_view)
{
    for (std::size_t k = 0; k < color_attachments.size(); ++k) {
        auto& attachment = color_attachments[k];
        // Without a framebuffer attachment the index is rak::no_index, which no k reaches, so this
        // branch is not taken.
        if (k == framebuffer_attachment) {
            attachment.view = framebuffer_view;
            attachment.resolve_target = nullptr;
            continue;
        }
        const auto index = color_texture_indices[k];
        // Images owned by the target got their view when they were created or resized, and nobody
        // else replaces them.
        if (index == rak::no_index) {
            continue;
        }
        const auto& slot = textures[index];
        // With 4 samples the pass draws into the multisampled image and resolves into the slot's
        // main image at its end, so samplers read the resolved result. With 1 sample it draws into
        // the main image directly and must have no resolve target.
        if (samples != 1 && slot.msaa_view) {
            attachment.view = slot.msaa_view.get();
            attachment.resolve_target = slot.view.get();
        } else {
            attachment.view = slot.view.get();
            attachment.resolve_target = nullptr;
        }
    }
    // WebGPU has no resolve target for depth, so the slot's own view is used directly. An owned
    // depth image keeps the view it was given.
    if (has_depth && depth_texture_index != rak::no_index) {
        depth_attachment.view = textures[depth_texture_index].view.get();
    }
}

render_pass_descriptor render_target::descriptor() const
{
    // The descriptor points into the target instead of copying: the colour pointer refers to the
    // vector's storage, the depth pointer to a member, so moving the target invalidates it too.
    render_pass_descriptor d;
    d.color_attachment_count = color_attachments.size();
    d.color_attachments = color_attachments.data();
    d.depth_stencil_attachment = has_depth ? &depth_attachment : nullptr;
    return d;
}

render_target build_render_target(device_t device,
                                  std::uint32_t frame_width,
                                  std::uint32_t frame_height,
                                  const rak::pass_info& pass,
                                  std::vector<texture_slot>& textures)
{
    render_target target;
    target.pass_width = pass.width_;
    target.pass_height = pass.height_;
    target.scale = pass.scale_;
    // The count is settled before any image is made and is kept for later resizes; it may be lower
    // than the description's.
    target.samples = supported_sample_count(device, pass);
    const auto size = rak::pass_extent(pass, frame_width, frame_height);
    target.width = size.width;
    target.height = size.height;

    for (std::size_t k = 0; k < pass.color_attachments_.size(); ++k) {
        const auto& info = pass.color_attachments_[k];
        const auto format = attachment_color_format(info.format_);
        // Formats, texture indices and attachments each gain one entry per colour attachment, so
        // the same k addresses all three in attach and resize.
        target.color_formats.push_back(format);
        render_pass_color_attachment attachment;
        attachment.load_op = load_of(info.load_op_);
        attachment.store_op = store_of(info.store_op_);
        attachment.clear_value = {info.clear_value_[0], info.clear_value_[1], info.clear_value_[2],
                                  info.clear_value_[3]};
        if (info.format_ == rak::attachment_format::swapchain) {
            // Both sizes 0 and a scale of 1 describe a pass exactly as large as the frame. A scale
            // of 0.5, for instance, would not match the main draw texture and is refused, as is a
            // texture slot.
            if (pass.width_ != 0 || pass.height_ != 0 || pass.scale_ != 1.f || info.texture_idx_ != rak::no_index) {
                throw std::runtime_error("swapchain attachment allowed only in framebuffer-sized render passes");
            }
            target.framebuffer_attachment = static_cast<std::uint32_t>(k);
            target.color_texture_indices.push_back(rak::no_index);
        } else if (info.texture_idx_ == rak::no_index) {
            texture_handle texture;
            texture_view_handle view;
            create_texture_image(device,
                                 {"rpass_color_tex", "rpass_color_texview", format, target.width, target.height,
                                  target.samples, texture_usage::render_attachment},
                                 texture, view);
            // Moving the handle below hands over ownership without changing the native view, so
            // the borrowed pointer remains valid.
            attachment.view = view.get();
            target.own_textures.push_back(std::move(texture));
            target.own_views.push_back(std::move(view));
            target.color_texture_indices.push_back(rak::no_index);
        } else {
            auto& slot = textures[info.texture_idx_];
            // A slot another pass made keeps its image whatever its size.
            if (!slot.texture) {
                create_color_slot_image(device, slot, format, target.width, target.height);
            }
            // This comes after the slot's main image is in place, because the multisampled one
            // takes its size and format from it.
            if (target.samples != 1 && !slot.msaa_texture) {
                create_msaa_pair(device, slot, target.samples);
            }
            target.color_texture_indices.push_back(info.texture_idx_);
        }
        target.color_attachments.push_back(attachment);
    }

    if (pass.depth_attachment_) {
        const auto& info = *pass.depth_attachment_;
        target.has_depth = true;
        target.depth_format = attachment_depth_format(info.format_);
        target.depth_texture_index = info.texture_idx_;
        auto& attachment = target.depth_attachment;
        attachment.depth_load_op = load_of(info.load_op_);
        attachment.depth_store_op = store_of(info.store_op_);
        // Depth is cleared to the first component of the clear value; the other three are not
        // read.
        attachment.depth_clear_value = info.clear_value_[0];
        attachment.depth_read_only = 0;
        // The depth formats have no stencil aspect: its operations stay
        // undefined, as the library requires.
        attachment.stencil_clear_value = 0;
        attachment.stencil_read_only = 0;
        if (info.texture_idx_ == rak::no_index) {
            texture_handle texture;
            texture_view_handle view;
            create_texture_image(device,
                                 {"rpass_depth_tex", "rpass_depth_texview", target.depth_format, target.width,
                                  target.height, target.samples, texture_usage::render_attachment,
                                  texture_aspect::depth_only},
                                 texture, view);
            attachment.view = view.get();
            // An owned depth image comes after all the owned colour images, and resizing relies on
            // finding it there.
            target.own_textures.push_back(std::move(texture));
            target.own_views.push_back(std::move(view));
        } else {
            // Depth cannot be resolved into a slot's single-sampled image. The test uses the
            // settled count, so a pass asking for 4 samples that was lowered to 1 gets through.
            if (target.samples != 1) {
                throw std::runtime_error("Can't use MSAA for depth attachments linked to textures");
            }
            auto& slot = textures[info.texture_idx_];
            if (!slot.texture) {
                create_depth_slot_image(device, slot, target.depth_format, target.width, target.height);
            }
        }
    }
    // Slot views are filled in here; a framebuffer attachment stays without a view for now.
    target.attach(textures, nullptr);
    return target;
}

void resize_render_target(render_target& target,
                          device_t device,
                          std::uint32_t frame_width,
                          std::uint32_t frame_height,
                          std::vector<texture_slot>& textures)
{
    // The target keeps just these three fields of its description, which are enough to work out a
    // new size.
    rak::pass_info pass;
    pass.width_ = target.pass_width;
    pass.height_ = target.pass_height;
    pass.scale_ = target.scale;
    const auto size = rak::resized_extent(pass, {target.width, target.height}, frame_width, frame_height);
    // No size means there is nothing to change: the images and views stay as they are.
    if (!size) {
        return;
    }
    target.width = size->width;
    target.height = size->height;

    // Counts through the owned images in the order they were built. For attachments slot, own,
    // framebuffer, own and an owned depth image, the two colour images are 0 and 1 and depth is 2.
    std::size_t own = 0;
    for (std::size_t k = 0; k < target.color_attachments.size(); ++k) {
        const auto index = target.color_texture_indices[k];
        if (k == target.framebuffer_attachment) {
            continue;
        }
        if (index != rak::no_index) {
            auto& slot = textures[index];
            // Several passes may render into one slot. The first to be resized replaces the image;
            // a later one of the same size finds it fitting and merely picks up the new view.
            if (slot.width != target.width || slot.height != target.height) {
                create_color_slot_image(device, slot, target.color_formats[k], target.width, target.height);
                // The multisampled image is remade along with the main one, since a resolve needs
                // equal sizes.
                if (target.samples != 1) {
                    create_msaa_pair(device, slot, target.samples);
                }
            }
            continue;
        }
        create_texture_image(device,
                             {"rpass_color_tex", "rpass_color_texview", target.color_formats[k], target.width,
                              target.height, target.samples, texture_usage::render_attachment},
                             target.own_textures[own], target.own_views[own]);
        target.color_attachments[k].view = target.own_views[own].get();
        ++own;
    }
    if (target.has_depth) {
        if (target.depth_texture_index == rak::no_index) {
            create_texture_image(device,
                                 {"rpass_depth_tex", "rpass_depth_texview", target.depth_format, target.width,
                                  target.height, target.samples, texture_usage::render_attachment,
                                  texture_aspect::depth_only},
                                 target.own_textures[own], target.own_views[own]);
            target.depth_attachment.view = target.own_views[own].get();
        } else {
            auto& slot = textures[target.depth_texture_index];
            if (slot.width != target.width || slot.height != target.height) {
                create_depth_slot_image(device, slot, target.depth_format, target.width, target.height);
            }
        }
    }
    // Replaced slot images have new views, so the attachments are pointed at them again.
    target.attach(textures, nullptr);
}


} // namespace rak_wgpu
