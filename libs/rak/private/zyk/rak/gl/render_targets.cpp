/*
 * Builds the framebuffers that passes draw into, follows frame size changes and brackets each pass
 * with its clears and invalidations. create_target turns a pass description into a render_target
 * that keeps the formats, clear values and packed load and store flags, so resizing, beginning and
 * ending need no pass description. Texture attachments are also entered in the shared slots, where
 * a non-zero bound_name marks a slot as taken. The GL bindings are shared state: the helpers
 * attach and clear whatever is bound to GL_DRAW_FRAMEBUFFER. Creating and resizing unbind at the
 * end, while begin_pass leaves the target bound for the draws and for end_pass.
 */
#include <zyk/rak/gl/render_targets.hpp>

#include <zyk/rak/gl/formats.hpp>

#include <algorithm>
#include <stdexcept>

using namespace zyk::gl;

namespace rak_gl {
namespace {

// Works on the texture bound to GL_TEXTURE_2D. Throws when mipmaps are asked for, so the caller
// must already have given the texture name an owner.
void set_attachment_sampling(const rak::texture_info& info)
{
    if (info.mipmaps_) {
        throw std::runtime_error("Mipmap generation for render pass attachment textures not supported");
    }
    const GLint mag = info.mag_filter_ == rak::filter::linear ? GL_LINEAR : GL_NEAREST;
    const GLint min = info.min_filter_ == rak::filter::linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, info.wrap_s_ != 0 ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, info.wrap_t_ != 0 ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    // Level 0 is the only level an attachment allocates, so sampling is pinned to it.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
}

void renderbuffer_storage(GLenum internal_format, std::uint32_t samples, std::uint32_t width, std::uint32_t height)
{
    const auto w = static_cast<GLsizei>(width);
    const auto h = static_cast<GLsizei>(height);
    // Sample counts 0 and 1 both mean plain storage; multisampled storage starts at 2.
    if (samples < 2) {
        glRenderbufferStorage(GL_RENDERBUFFER, internal_format, w, h);
    } else {
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, static_cast<GLsizei>(samples), internal_format, w, h);
    }
}

// Attaches to the framebuffer bound for drawing, so create_target binds its own before calling
// this. The returned handle owns the renderbuffer; the framebuffer only refers to it.
renderbuffer_handle make_renderbuffer(GLenum internal_format, const render_target& target, GLenum attachment)
{
    GLuint name = 0;
    glGenRenderbuffers(1, &name);
    renderbuffer_handle rb(name);
    glBindRenderbuffer(GL_RENDERBUFFER, name);
    renderbuffer_storage(internal_format, target.samples, target.width, target.height);
    glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, attachment, GL_RENDERBUFFER, name);
    return rb;
}

// A texture to render into; fixed-size targets get immutable storage, the
// others storage that a resize can replace.
texture_handle make_attachment_texture(const gl_format& format,
                                       const render_target& target,
                                       const rak::texture_info& info,
                                       GLenum attachment,
                                       bool depth)
{
    GLuint name = 0;
    glGenTextures(1, &name);
    // Owned at once, because set_attachment_sampling below can throw and the name would otherwise
    // leak.
    texture_handle tex(name);
    glBindTexture(GL_TEXTURE_2D, name);
    const auto w = static_cast<GLsizei>(target.width);
    const auto h = static_cast<GLsizei>(target.height);
    // Both rules must be non-zero to count as fixed: a width rule of 512 with a height rule of 0
    // still takes the glTexImage2D path. Storage from glTexStorage2D cannot be specified again,
    // which is what resize_target does.
    if (target.width_rule != 0 && target.height_rule != 0) {
        glTexStorage2D(GL_TEXTURE_2D, 1, format.internal_format, w, h);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format.internal_format), w, h, 0, format.allocation_format,
                     format.allocation_type, nullptr);
    }
    set_attachment_sampling(info);
    // Depth attachments are set up for shadow samplers: a lookup compares instead of returning the
    // depth. With 0.3 stored, a reference of 0.5 passes the GL_GREATER test and gives 1, while 0.2
    // gives 0.
    if (depth) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_GREATER);
    }
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, attachment, GL_TEXTURE_2D, name, 0);
    return tex;
}

// Must run before the slot is filled. Samples must be exactly 1, so 0 is refused here although a
// renderbuffer accepts it. The at() call also raises std::out_of_range for an index beyond the
// slots, which lets create_target index them unchecked afterwards.
void check_texture_attachment(const render_target& target, const rak::attachment_info& a, const std::vector<texture>& slots)
{
    if (target.samples != 1) {
        throw std::runtime_error("MSAA not supported for texture attachments");
    }
    if (slots.at(a.texture_idx_).bound_name != 0) {
        throw std::runtime_error("Non-unique texture used as render pass attachment");
    }
}

void unbind_all()
{
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// The index given to glClearBufferfv counts draw buffers, not attachments; the two agree because
// create_target maps draw buffer i to colour attachment i. The target must be bound for drawing
// and the colour mask open.
void clear_color(const render_target& target, std::size_t i)
{
    glClearBufferfv(GL_COLOR, static_cast<GLint>(i), target.clear_colors[i].data());
}

void clear_depth(const render_target& target)
{
    glClearBufferfv(GL_DEPTH, 0, &target.clear_depth);
}

} // namespace

// Expects slots and textures to be indexed alike, since one texture_idx_ is used for both. It has
// to run before fx_gpu::create_textures, which gives a texture of its own to any slot without data
// that has no name yet.
void create_target(render_target& target,
                   std::uint32_t frame_width,
                   std::uint32_t frame_height,
                   const rak::pass_info& pass,
                   const std::vector<rak::texture_info>& textures,
                   std::vector<texture>& slots)
{
    // Starts from an empty target because pass_flags is only ORed into below and resize_target
    // reads color_formats up to the first zero; leftovers of an earlier pass would count as
    // attachments or clears.
    target = render_target{};
    target.width_rule = pass.width_;
    target.height_rule = pass.height_;
    target.scale = pass.scale_;
    target.samples = pass.samples_;
    // The per-attachment arrays have four entries and are indexed unchecked in the loop, so this
    // must come first. Thrown before the framebuffer exists, it leaves a target that resize_target
    // skips.
    if (pass.color_attachments_.size() > max_color_attachments) {
        throw std::runtime_error("Too many color attachments for render pass");
    }
    const auto size = rak::pass_extent(pass, frame_width, frame_height);
    target.width = size.width;
    target.height = size.height;

    GLuint fb = 0;
    glGenFramebuffers(1, &fb);
    target.framebuffer.reset(fb);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fb);

    for (std::size_t i = 0; i < pass.color_attachments_.size(); ++i) {
        const auto& a = pass.color_attachments_[i];
        const auto format = attachment_gl_format(a.format_);
        const GLenum attachment = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
        if (a.texture_idx_ == rak::no_index) {
            target.color_renderbuffers[i] = make_renderbuffer(format.internal_format, target, attachment);
        } else {
            check_texture_attachment(target, a, slots);
            target.color_textures[i] =
                make_attachment_texture(format, target, textures.at(a.texture_idx_), attachment, false);
            // The slot only borrows the name: the handle in the target owns the texture, and
            // slot.owned stays empty. The name also makes check_texture_attachment refuse a second
            // attachment that uses this slot.
            slots[a.texture_idx_].target = GL_TEXTURE_2D;
            slots[a.texture_idx_].bound_name = target.color_textures[i].get();
        }
        // Every load operation except load becomes a clear. Attachment 2 that clears and discards
        // sets bit 2 (4) here and bit 7 (32 << 2 = 128) below. With i at most 3 the two groups end
        // at bits 3 and 8, clear of the depth flags at 4 and 9.
        if (a.load_op_ != rak::load_op::load) {
            target.pass_flags |= 1u << i;
        }
        if (a.store_op_ == rak::store_op::discard) {
            target.pass_flags |= pass_flag::invalidate_color0 << i;
        }
        // A non-zero format also marks the attachment as present. Colour formats are filled from 0
        // without gaps, so the loops in resize_target can stop at the first zero.
        target.color_formats[i] = format.internal_format;
        std::copy(std::begin(a.clear_value_), std::end(a.clear_value_), target.clear_colors[i].begin());
    }

    if (pass.depth_attachment_) {
        const auto& a = *pass.depth_attachment_;
        const auto format = attachment_gl_format(a.format_);
        if (a.texture_idx_ == rak::no_index) {
            target.depth_renderbuffer = make_renderbuffer(format.internal_format, target, GL_DEPTH_ATTACHMENT);
        } else {
            check_texture_attachment(target, a, slots);
            target.depth_texture =
                make_attachment_texture(format, target, textures.at(a.texture_idx_), GL_DEPTH_ATTACHMENT, true);
            slots[a.texture_idx_].target = GL_TEXTURE_2D;
            slots[a.texture_idx_].bound_name = target.depth_texture.get();
        }
        if (a.load_op_ != rak::load_op::load) {
            target.pass_flags |= pass_flag::clear_depth;
        }
        if (a.store_op_ == rak::store_op::discard) {
            target.pass_flags |= pass_flag::invalidate_depth;
        }
        target.depth_format = format.internal_format;
        // Depth uses only the first component of the clear value.
        target.clear_depth = a.clear_value_[0];
    }

    const auto color_count = pass.color_attachments_.size();
    // A new framebuffer object draws to colour attachment 0 alone, so the mapping is needed only
    // from the second attachment on. Without it, output and clears for the others would be
    // dropped.
    if (color_count > 1) {
        static constexpr GLenum buffers[max_color_attachments] = {
            GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2, GL_COLOR_ATTACHMENT3};
        glDrawBuffers(static_cast<GLsizei>(color_count), buffers);
    }
    // The clears must not depend on the write masks the last draw left.
    for (std::size_t i = 0; i < color_count; ++i) {
        // Every attachment is cleared whatever its load operation, because new storage has
        // undefined contents and a first pass that loads would read them.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        clear_color(target, i);
    }
    if (pass.depth_attachment_) {
        glDepthMask(GL_TRUE);
        clear_depth(target);
    }
    unbind_all();
}

std::vector<std::uint32_t> texture_attachments(const rak::pass_info& pass)
{
    std::vector<std::uint32_t> indices;
    for (const auto& a : pass.color_attachments_) {
        if (a.texture_idx_ != rak::no_index) {
            indices.push_back(a.texture_idx_);
        }
    }
    if (pass.depth_attachment_ && pass.depth_attachment_->texture_idx_ != rak::no_index) {
        indices.push_back(pass.depth_attachment_->texture_idx_);
    }
    return indices;
}

// Renderbuffers are not compared: their names are a separate namespace and can equal a texture's
// number.
bool makes_texture(const render_target& target, GLuint name)
{
    return name == target.depth_texture.get() ||
           std::any_of(target.color_textures.begin(), target.color_textures.end(),
                       [name](const texture_handle& t) { return t.get() == name; });
}

// Storage is specified again under the same names, so the framebuffer attachments and the
// bound_name copies in the texture slots stay valid and nothing has to be attached again.
void resize_target(render_target& target, std::uint32_t frame_width, std::uint32_t frame_height)
{
    if (!target.framebuffer) {
        return; // a target that could not be made
    }
    // The size rules are read from a pass_info, so a temporary one carries the three values that
    // create_target saved.
    rak::pass_info rules;
    rules.width_ = target.width_rule;
    rules.height_ = target.height_rule;
    rules.scale_ = target.scale;
    const auto size = rak::resized_extent(rules, {target.width, target.height}, frame_width, frame_height);
    // No result means nothing to do: storage and contents are left as they are.
    if (!size) {
        return;
    }
    target.width = size->width;
    target.height = size->height;
    const auto w = static_cast<GLsizei>(size->width);
    const auto h = static_cast<GLsizei>(size->height);

    for (std::size_t i = 0; i < max_color_attachments && target.color_formats[i] != 0; ++i) {
        if (target.color_renderbuffers[i]) {
            glBindRenderbuffer(GL_RENDERBUFFER, target.color_renderbuffers[i].get());
            renderbuffer_storage(target.color_formats[i], target.samples, target.width, target.height);
        } else if (target.color_textures[i]) {
            // Only the internal format is stored, but glTexImage2D wants a matching pixel format
            // and type even with no data, so they are looked up again. This needs the replaceable
            // storage that make_attachment_texture chooses when a size rule is 0.
            const auto format = gl_format_of_internal(target.color_formats[i]);
            glBindTexture(GL_TEXTURE_2D, target.color_textures[i].get());
            glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format.internal_format), w, h, 0,
                         format.allocation_format, format.allocation_type, nullptr);
        }
    }
    if (target.depth_format != 0) {
        if (target.depth_renderbuffer) {
            glBindRenderbuffer(GL_RENDERBUFFER, target.depth_renderbuffer.get());
            renderbuffer_storage(target.depth_format, target.samples, target.width, target.height);
        } else if (target.depth_texture) {
            glBindTexture(GL_TEXTURE_2D, target.depth_texture.get());
            const auto format = gl_format_of_internal(target.depth_format);
            glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format.internal_format), w, h, 0,
                         format.allocation_format, format.allocation_type, nullptr);
        }
    }

    // The new storage is undefined, so all attachments are cleared here, including those whose
    // pass loads and would not clear them itself.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target.framebuffer.get());
    for (std::size_t i = 0; i < max_color_attachments && target.color_formats[i] != 0; ++i) {
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        clear_color(target, i);
    }
    if (target.depth_format != 0) {
        glDepthMask(GL_TRUE);
        clear_depth(target);
    }
    unbind_all();
}

// Leaves the framebuffer bound, and the colour and depth masks open where it cleared, so a draw
// that wants other masks must set them itself.
void begin_pass(const render_target& target)
{
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target.framebuffer.get());
    glViewport(0, 0, static_cast<GLsizei>(target.width), static_cast<GLsizei>(target.height));
    for (std::size_t i = 0; i < max_color_attachments; ++i) {
        // Flags are set only for attachments the pass has, so all four bits can be tested without
        // knowing the count.
        if ((target.pass_flags & (1u << i)) != 0) {
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            clear_color(target, i);
        }
    }
    if ((target.pass_flags & pass_flag::clear_depth) != 0) {
        glDepthMask(GL_TRUE);
        clear_depth(target);
    }
}

// Does not bind anything: target supplies only the flags, and the invalidation hits whatever
// framebuffer is bound for drawing. Call it before another one is bound.
void end_pass(const render_target& target)
{
    for (std::size_t i = 0; i < max_color_attachments; ++i) {
        if ((target.pass_flags & (pass_flag::invalidate_color0 << i)) != 0) {
            const GLenum attachment = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
            // The contents are undefined from here on, so discard suits only attachments that
            // nothing reads after the pass.
            glInvalidateFramebuffer(GL_DRAW_FRAMEBUFFER, 1, &attachment);
        }
    }
    if ((target.pass_flags & pass_flag::invalidate_depth) != 0) {
        const GLenum attachment = GL_DEPTH_ATTACHMENT;
        glInvalidateFramebuffer(GL_DRAW_FRAMEBUFFER, 1, &attachment);
    }
}

} // namespace rak_gl
