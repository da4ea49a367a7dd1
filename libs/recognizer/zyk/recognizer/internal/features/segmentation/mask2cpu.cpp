/*
 * Turns one component of a texture into a byte mask: the texture is attached to a private
 * framebuffer, read as RGBA floats into a reused buffer, and every fourth value is kept. The
 * framebuffer follows the context's state through a listener, and a name of 0 means there is none
 * to read with. The helpers and read() put back the host's texture binding, pack settings and read
 * framebuffer. The rules at the end tie each read-back feature to the feature that makes its mask.
 */
#include <zyk/recognizer/internal/features/segmentation/mask2cpu.hpp>

#include <zyk/recognizer/internal/features/segmentation/background_hair.hpp>
#include <zyk/recognizer/internal/features/segmentation/lips.hpp>
#include <zyk/recognizer/internal/features/placeholders.hpp>

#include <zyk/renderer_common/gl/gl_functions.hpp>
#include <zyk/utils/error.hpp>

#include <boost/numeric/conversion/cast.hpp>

#include <array>
#include <cstddef>
#include <ios>

namespace zyk::features {

using namespace zyk::gl;

namespace {

// The OpenGL entry points, fetched for the current context the first time.
void load_entry_points()
{
    // One null pointer stands for the whole set not being loaded yet, so later calls cost a single
    // comparison.
    if (glReadPixels == nullptr) {
        static_cast<void>(load_gl());
    }
}

// Width and height of level 0 of a 2D texture; 0 x 0 for a name that is no
// texture. The texture binding is left as it was.
std::array<GLint, 2> texture_size(GLuint name)
{
    std::array<GLint, 2> size{0, 0};
    // Asked before binding, because binding an unused name could create a texture under it. Name 0
    // is no texture either.
    if (glIsTexture(name) == GL_FALSE) {
        return size;
    }
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, name);
    // A texture made for another target does not bind here: its size then
    // stays 0 x 0.
    GLint now = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &now);
    if (static_cast<GLuint>(now) == name) {
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &size[0]);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &size[1]);
    }
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    return size;
}

// The pixel-pack settings that decide where glReadPixels writes.
struct pack_state {
    // While a buffer is bound here, glReadPixels takes its data pointer as an offset into that
    // buffer, not as a client address.
    GLint buffer = 0;
    // 0 means that a row is as long as the width being read.
    GLint row_length = 0;
    GLint skip_rows = 0;
    GLint skip_pixels = 0;
};

// Sets rows without gaps into client memory and returns what was set.
pack_state tight_packing()
{
    // The pack alignment needs no saving: an RGBA float pixel takes 16 bytes, a multiple of the
    // largest alignment, 8, so it never adds padding to a row.
    pack_state host;
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &host.buffer);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &host.row_length);
    glGetIntegerv(GL_PACK_SKIP_ROWS, &host.skip_rows);
    glGetIntegerv(GL_PACK_SKIP_PIXELS, &host.skip_pixels);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    return host;
}

// Counterpart of tight_packing(), to be called with its result once the pixels are read.
void restore_packing(const pack_state& host)
{
    glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(host.buffer));
    glPixelStorei(GL_PACK_ROW_LENGTH, host.row_length);
    glPixelStorei(GL_PACK_SKIP_ROWS, host.skip_rows);
    glPixelStorei(GL_PACK_SKIP_PIXELS, host.skip_pixels);
}

} // namespace

// The listener captures `this`, which is one reason the object can be neither copied nor moved. It
// can fire only after it is added in the body, when the members are already set.
mask2cpu_impl::mask2cpu_impl(egl_context& context)
    : m_listener(std::make_shared<egl_context::state_listener>([this](egl_context::state_t s) { on_state(s); }))
    , m_context(&context)
{
    m_context->add_state_listener(m_listener);
    if (m_context->has_context()) {
        m_context->ensure_current();
        make_framebuffer();
        m_context->ensure_current();
    }
}

mask2cpu_impl::~mask2cpu_impl()
{
    // Removed first, so that no later state change calls on_state() on a destroyed object.
    m_context->remove_state_listener(m_listener.get());
    if (m_framebuffer != 0) {
        glDeleteFramebuffers(1, &m_framebuffer);
    }
}

// Does nothing when a framebuffer exists, so the constructor and the listener may both call it
// without leaking a name.
void mask2cpu_impl::make_framebuffer()
{
    if (m_framebuffer == 0) {
        load_entry_points();
        glGenFramebuffers(1, &m_framebuffer);
    }
}

// State 0 makes the framebuffer and every other state deletes it. Zeroing the name lets the next
// state 0 make a new one, and until then read() fails with "Invalid FBO".
void mask2cpu_impl::on_state(egl_context::state_t state)
{
    if (state == 0) {
        make_framebuffer();
    } else if (m_framebuffer != 0) {
        glDeleteFramebuffers(1, &m_framebuffer);
        m_framebuffer = 0;
    }
}

// The cheap checks come before any GL call. The host's bindings are restored before the
// framebuffer status is reported and before the conversion to bytes, so an error from either
// leaves them as they were.
transformed_mask<byte_vector> mask2cpu_impl::read(const transformed_mask<std::uint32_t>& texture)
{
    if (texture.mask == invalid_texture) {
        ZYK_THROW_DOMAIN("masks2cpu", "Invalid texture ID");
    }
    if (!m_context->has_context()) {
        ZYK_THROW_DOMAIN("masks2cpu", "Invalid egl context");
    }
    if (m_framebuffer == 0) {
        ZYK_THROW_DOMAIN("masks2cpu", "Invalid FBO");
    }
    // Negative values must stop here: the casts to size_t below would turn them into huge ones.
    // The channel picks one of four RGBA components, hence 0 to 3. A zero side passes and leads to
    // an empty mask.
    if (texture.width < 0 || texture.height < 0 || texture.channel < 0 || texture.channel > 3) {
        ZYK_THROW_DOMAIN("masks2cpu",
            "Invalid mask " << texture.width << "x" << texture.height << " channel " << texture.channel);
    }
    m_context->ensure_current();
    // The size the mask declares is the host's word; the buffer is sized
    // only once the texture is known to hold that many pixels.
    const std::array<GLint, 2> real = texture_size(texture.mask);
    // A mask smaller than its texture is accepted: 100x50 declared on a 128x64 texture reads the
    // 100x50 corner that starts at texel (0, 0).
    if (texture.width > real[0] || texture.height > real[1]) {
        ZYK_THROW_DOMAIN("masks2cpu",
            "The mask declares " << texture.width << "x" << texture.height << " but its texture " << texture.mask
                                 << " holds " << real[0] << "x" << real[1]);
    }
    // Widened before multiplying: 50000 x 50000 is 2.5 billion, too much for a 32-bit int.
    const std::size_t pixels = static_cast<std::size_t>(texture.width) * static_cast<std::size_t>(texture.height);
    // Four floats per pixel, so a 256x256 mask takes 262144 of them. Masks of equal size, one
    // after the other, reuse the buffer.
    if (m_readback.size() != 4 * pixels) {
        m_readback.resize(4 * pixels);
    }
    // Only the read target is rebound; the host's draw framebuffer stays in place.
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_framebuffer);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.mask, 0);
    const GLenum status = glCheckFramebufferStatus(GL_READ_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE) {
        // Rows packed tightly into our buffer, whatever the host left set.
        const pack_state host = tight_packing();
        // The read buffer is state of the bound framebuffer, here our own, so there is nothing of
        // the host's to restore.
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glReadPixels(0, 0, texture.width, texture.height, GL_RGBA, GL_FLOAT, m_readback.data());
        restore_packing(host);
    }
    // Detached so that our framebuffer does not keep the texture's storage alive after the host
    // deletes it.
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        ZYK_THROW_DOMAIN("masks2cpu", "The texture " << texture.mask << " cannot be read (framebuffer status 0x"
                                                     << std::hex << status << ")");
    }

    transformed_mask<byte_vector> result;
    result.width = texture.width;
    result.height = texture.height;
    // One component per pixel is left, so the copy's channel is 0 whichever channel was read.
    result.channel = 0;
    // The flag is only passed on; the values themselves are not inverted.
    result.inverse = texture.inverse;
    result.basis_transform = texture.basis_transform;
    result.mask.resize(pixels);
    const auto channel = static_cast<std::size_t>(texture.channel);
    for (std::size_t i = 0; i < pixels; ++i) {
        // With channel 2, pixel 3 comes from float 2 + 4 * 3 = 14; a value of 0.5 there gives
        // 127.5 and is stored as 127.
        result.mask[i] = boost::numeric_cast<std::uint8_t>(m_readback[channel + 4 * i] * 255.0f);
    }
    m_context->ensure_current();
    return result;
}

namespace {

// The read-back of the GPU mask E that `producer` makes.
template<typename E>
constexpr feature_rule read_back_rule(const feature_rule& producer) noexcept
{
    // The dependency is kept as an address, so `producer` must be an object of static storage, as
    // all the rules passed below are.
    return feature_rule::of<mask2cpu<E>>({
        .name = "Masks2Cpu",
        .deps = {&producer},
        .run_mode = run_mode::heavy,
        .reads_back_mask = true,
    });
}

} // namespace

// constinit makes the compiler build the rule, so it does not depend on the order in which source
// files initialize their globals.
template<>
constinit const feature_rule mask2cpu<eyes_mask_gpu>::rule
    = read_back_rule<eyes_mask_gpu>(placeholders::eye_segmentation);
template<>
constinit const feature_rule mask2cpu<hair_mask_gpu_event>::rule
    = read_back_rule<hair_mask_gpu_event>(hair_segmentation::rule);
template<>
constinit const feature_rule mask2cpu<background_mask_gpu_event>::rule
    = read_back_rule<background_mask_gpu_event>(background::rule);
// Like the eyes, skin names its producer through placeholders; hair, background and lips name the
// rule of the feature class itself.
template<>
constinit const feature_rule mask2cpu<skin_mask_gpu_event>::rule
    = read_back_rule<skin_mask_gpu_event>(placeholders::skin_segm);
template<>
constinit const feature_rule mask2cpu<lips_mask_gpu_event>::rule
    = read_back_rule<lips_mask_gpu_event>(lips_segm::rule);

} // namespace zyk::features
