#pragma once

#include <zyk/scene/internal/assets/image.hpp>

#include <cstdint>
#include <string>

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
    // The name and path, the file's bytes twice (here and in the render
    // description) and the texture they make on the GPU, whose compressed
    // faces count as the plain pixels they decode to.
    [[nodiscard]] std::size_t held_bytes() const override;

    // Reads the file unless it is the one loaded last. The extension is not
    // checked, the header is: bytes that are no KTX file, or faces larger
    // than the GPU back end makes, are refused before they are kept.
    void load(const std::string& path) override;

    [[nodiscard]] const std::string& get_file_path() const noexcept { return m_file_path; }
    [[nodiscard]] const std::string& get_bytes() const noexcept { return m_bytes; }

private:
    std::string m_file_path;
    std::string m_bytes;
    std::uint64_t m_device_bytes = 0;
};

} // namespace zyk::assets
