#pragma once

#include <zyk/scene/internal/assets/image.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zyk::assets {

// A cube texture read from a KTX file and handed to the GPU unchanged; the
// six faces come from the file's own header.
class cubemap
    : public image
    , public interfaces::cubemap
    , public std::enable_shared_from_this<cubemap> {
public:
    using image::image;

    [[nodiscard]] interfaces::image_type get_type() override { return interfaces::image_type::cubemap; }
    [[nodiscard]] std::shared_ptr<interfaces::cubemap> as_cubemap() override { return shared_from_this(); }
    void build() override;
    // The name and path, the file's bytes twice (here, shared by the cube
    // maps of one file and counted with one of them, and in the render
    // description) and the texture they make on the GPU, whose compressed
    // faces count as the plain pixels they decode to.
    [[nodiscard]] std::size_t held_bytes() const override;

    // Reads the file unless it is the one loaded last. The extension is not
    // checked, the header is: bytes that are no KTX file, or faces larger
    // than the GPU back end makes, are refused before they are kept.
    void load(const std::string& path) override;

    [[nodiscard]] const std::string& get_file_path() const noexcept { return m_file_path; }
    // The file's bytes, empty until one was loaded.
    [[nodiscard]] std::string_view get_bytes() const noexcept;

private:
    std::string m_file_path;
    held_share<resource_manager::shared_bytes> m_file;
    std::uint64_t m_device_bytes = 0;
};

} // namespace zyk::assets
