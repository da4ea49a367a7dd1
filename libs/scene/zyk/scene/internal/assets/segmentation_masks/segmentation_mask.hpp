#pragma once

#include <zyk/scene/internal/assets/image.hpp>
#include <zyk/scene/internal/types.hpp>
#include <zyk/utils/data.hpp>

#include <array>
#include <cstdint>
#include <string>

namespace zyk {
class frame_data;
class gpu_parameter_writer;
class transformation;
struct rect;
} // namespace zyk

namespace zyk::assets {

// The name of a mask type ("hair", "left_eye", ...) and back; names and types
// outside the table raise.
[[nodiscard]] interfaces::segmentation_mask_type mask_type_from_name(const std::string& name);
[[nodiscard]] std::string mask_type_to_name(interfaces::segmentation_mask_type type);

// An image whose pixels come from the recognizer's mask of its type: every
// drawn frame it takes the newest mask (its bytes, or a GPU texture a feature
// holds) and writes two uniform blocks that tell shaders how to sample it:
// "<type>_nn_transform" (screen to mask coordinates) and "<type>_nn_meta"
// (width, height, channel, inverse flag).
class segmentation_mask
    : public image
    , public interfaces::segmentation_mask
    , public std::enable_shared_from_this<segmentation_mask> {
public:
    // Screen to mask coordinates: u = t0 x + t1 y + t2, v = t4 x + t5 y + t6.
    using transform = std::array<float, 8>;

    // The mask registers through `builder` and writes its blocks every frame
    // through `writer`.
    segmentation_mask(std::string name, gpu_asset_builder* builder, gpu_parameter_writer* writer);

    [[nodiscard]] interfaces::image_type get_type() override { return interfaces::image_type::segmentation_mask; }
    [[nodiscard]] std::shared_ptr<interfaces::segmentation_mask> as_segmentation_mask() override { return shared_from_this(); }
    // Registers an empty flat texture and the mask's parameter list.
    void build() override;

    // Takes the mask of this type from the frame (whose full image it needs)
    // or, without one, clears. `fx_size` is the size the effect draws at.
    virtual void update(const frame_data& frame, size fx_size) = 0;
    // Shows the 1 x 1 placeholder; writes no uniform.
    virtual void clear();
    // Mask pixels of `mask_transform` against the full image's frame, for an
    // effect drawn at `fx_size`.
    [[nodiscard]] virtual transform compute_transform(
        const rect& image_frame, const transformation& mask_transform, size fx_size) const;
    virtual void write_uniforms(const transform& t, std::int32_t channel, bool inverse);
    [[nodiscard]] virtual uniform_block_description get_uniform_block_description() const;
    [[nodiscard]] virtual texture_description get_texture_description() const;

    [[nodiscard]] interfaces::segmentation_mask_type get_mask_type() override { return m_mask_type; }
    void set_active(bool active) override { m_active = active; }
    [[nodiscard]] bool is_active() override { return m_active; }

    void set_mask_type(interfaces::segmentation_mask_type type) noexcept { m_mask_type = type; }
    [[nodiscard]] interfaces::segmentation_mask_type mask_type() const noexcept { return m_mask_type; }
    // 0: the texture's pixels are get_data(); 1: the texture is the GPU
    // texture get_texture_handle().
    [[nodiscard]] std::uint32_t get_storage_mode() const noexcept { return m_storage_mode; }
    [[nodiscard]] std::uint32_t get_width() const noexcept { return m_width; }
    [[nodiscard]] std::uint32_t get_height() const noexcept { return m_height; }
    [[nodiscard]] pixel_format_code get_format() const noexcept { return m_format; }
    [[nodiscard]] const data_t& get_data() const noexcept { return m_data; }
    [[nodiscard]] std::uint32_t get_texture_handle() const noexcept { return m_texture_handle; }
    [[nodiscard]] std::uint32_t get_params_id() const noexcept { return m_params_id; }
    // The name and the mask's texture, at least as large as the masks that
    // the recognizer's networks give.
    [[nodiscard]] std::size_t held_bytes() const override;

protected:
    // Shows mask bytes that stay owned by the frame's event.
    void show_bytes(const std::uint8_t* bytes, std::size_t size, std::int32_t width, std::int32_t height);
    // Shows a GPU texture a feature holds.
    void show_texture(std::uint32_t handle, std::int32_t width, std::int32_t height);
    // compute_transform and write_uniforms for the mask now shown.
    void place(const frame_data& frame, const transformation& mask_transform, size fx_size, std::int32_t channel,
        bool inverse);

    void write_block(std::uint32_t block, const float* values, std::size_t count);

private:
    gpu_parameter_writer* m_writer;
    std::uint32_t m_storage_mode = 0;
    interfaces::segmentation_mask_type m_mask_type = interfaces::segmentation_mask_type::background;
    // Masks are wanted until the effect says otherwise.
    bool m_active = true;
    pixel_format_code m_format = pixel_format_code::r8;
    std::uint32_t m_width = 1;
    std::uint32_t m_height = 1;
    data_t m_data;
    std::uint32_t m_texture_handle = invalid_id;
    std::uint32_t m_params_id = invalid_id;
};

// A mask of one recognizer feature, read from its bytes event or, when the
// feature keeps the mask on the GPU, its texture event (GpuEvent void: none).
template<typename BytesEvent, typename GpuEvent>
class common_mask : public segmentation_mask {
public:
    using segmentation_mask::segmentation_mask;

    void update(const frame_data& frame, size fx_size) override;
};

// The left or right half of the eyes' mask events, by the mask type.
class eyes_mask : public segmentation_mask {
public:
    using segmentation_mask::segmentation_mask;

    void update(const frame_data& frame, size fx_size) override;
};

// The lips without the mouth opening, with a third block
// "lips_shining_shine_params" of the two shine values.
class lips_shine_mask : public segmentation_mask {
public:
    using segmentation_mask::segmentation_mask;

    void update(const frame_data& frame, size fx_size) override;
    void write_uniforms(const transform& t, std::int32_t channel, bool inverse) override;
    [[nodiscard]] uniform_block_description get_uniform_block_description() const override;

    [[nodiscard]] std::array<float, 2> get_shine() const noexcept { return m_shine; }

private:
    std::array<float, 2> m_shine{0.0f, 0.0f};
};

// The mask class of `type` with that type stored; empty for a type outside
// the table.
[[nodiscard]] std::shared_ptr<segmentation_mask> make_segmentation_mask(const std::string& name,
    interfaces::segmentation_mask_type type, gpu_asset_builder* builder, gpu_parameter_writer* writer);

} // namespace zyk::assets
