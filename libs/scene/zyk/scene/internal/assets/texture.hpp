#pragma once

#include <zyk/scene/internal/assets/image.hpp>
#include <zyk/scene/internal/io/texture_file.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace zyk::assets {

// A picture file of the effect: a KTX file handed to the GPU unchanged, or a
// PNG or JPEG picture decoded to 8-bit pixels.
class texture
    : public image
    , public interfaces::texture
    , public std::enable_shared_from_this<texture> {
public:
    // KTX bytes, or decoded pixels.
    using data_variant = std::variant<std::string, io::texture_data>;

    using image::image;

    [[nodiscard]] interfaces::image_type get_type() override { return interfaces::image_type::texture; }
    [[nodiscard]] std::shared_ptr<interfaces::texture> as_texture() override { return shared_from_this(); }
    void build() override;
    // The name and path, the file's bytes or decoded pixels, and the
    // texture they make (a KTX file's bytes twice: here and in the render
    // description).
    [[nodiscard]] std::size_t held_bytes() const override;

    // Reads the file unless it is the one loaded last. The path is kept only
    // once the load succeeded, so a failed load can be tried again.
    // Textures of one file, under any name, read it once and share what it
    // gives (read_once.hpp) until each has handed its pixels to the GPU;
    // what a texture takes so is asked of the thread's load budget as a
    // read of its own would be, and counted as if it held it alone.
    void load(const std::string& path) override;
    [[nodiscard]] std::int32_t get_width() override { return static_cast<std::int32_t>(m_width); }
    [[nodiscard]] std::int32_t get_height() override { return static_cast<std::int32_t>(m_height); }
    [[nodiscard]] std::int32_t get_layers() override { return static_cast<std::int32_t>(m_layers); }
    void set_mips(bool mips) override { m_no_mips = mips ? 0 : 1; }
    [[nodiscard]] bool has_mips() override { return m_no_mips == 0; }
    void set_tiling(bool tiling) override { m_tiling = tiling; }
    [[nodiscard]] bool get_tiling() override { return m_tiling; }
    void set_filtering(interfaces::texture_filtering_mode mode) override { m_filtering = mode; }
    [[nodiscard]] interfaces::texture_filtering_mode get_filtering_mode() override { return m_filtering; }

    // Decoded pixels wait for the images updater while this is set.
    [[nodiscard]] bool is_updated() const noexcept { return m_updated; }
    void set_updated(bool updated) noexcept { m_updated = updated; }
    [[nodiscard]] pixel_format_code get_pixel_format() const noexcept { return m_pixel_format; }
    [[nodiscard]] const std::string& get_file_path() const noexcept { return m_file_path; }
    // The KTX bytes or the decoded pixels; empty KTX bytes before a load.
    [[nodiscard]] const data_variant& get_data() const noexcept;
    // Data of its own in place of what it holds (flags stay as they are).
    void set_data(data_variant data);
    // The images updater handed the decoded pixels to the GPU: they are let
    // go (their size stays).
    void pixels_uploaded();

    // What a texture takes from its file: KTX bytes, or decoded pixels.
    struct file_contents {
        data_variant data;
        // The picture's or the KTX file's faces' sides.
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        // What the texture of a KTX file takes on the device.
        std::uint64_t ktx_device_bytes = 0;
    };

private:
    // What the texture holds from `file`, beside its name and kind.
    [[nodiscard]] static std::size_t held_of(const file_contents& file) noexcept;

    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    std::uint32_t m_layers = 0;
    std::string m_file_path;
    // Format of the decoded pixels.
    pixel_format_code m_pixel_format = pixel_format_code::rgba8;
    std::uint8_t m_no_mips = 0;
    bool m_tiling = false;
    bool m_updated = false;
    interfaces::texture_filtering_mode m_filtering = interfaces::texture_filtering_mode::linear;
    // Null before a load.
    std::shared_ptr<const file_contents> m_file;
};

} // namespace zyk::assets
