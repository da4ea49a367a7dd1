#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zyk::interfaces {

class image;

// An off-screen target that render tasks draw into: up to three colour
// attachments and one depth attachment, a size and a scale.
class render_target {
public:
    virtual ~render_target() = default;

    [[nodiscard]] virtual std::string get_name() = 0;
    // Stored and returned only: every pass is drawn with one sample.
    virtual void set_samples_count(std::int32_t count) = 0;
    [[nodiscard]] virtual std::int32_t get_samples_count() = 0;
    virtual void set_extent(std::int32_t width, std::int32_t height) = 0;
    [[nodiscard]] virtual std::int32_t get_width() = 0;
    [[nodiscard]] virtual std::int32_t get_height() = 0;
    virtual void set_scale(float scale) = 0;
    [[nodiscard]] virtual float get_scale() = 0;
    // Only attachment images are accepted ("Bad asset cast" otherwise).
    virtual void add_attachment(const std::shared_ptr<image>& attachment) = 0;
    virtual void remove_attachment(const std::shared_ptr<image>& attachment) = 0;
    // The four slots in order (three colour, then depth), empty ones included.
    [[nodiscard]] virtual std::vector<std::shared_ptr<image>> get_attachments() = 0;
};

} // namespace zyk::interfaces
