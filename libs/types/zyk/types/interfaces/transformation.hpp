#pragma once

#include <zyk/types/rect.hpp>

#include <memory>
#include <vector>

namespace zyk::interfaces {

// The public face of a transformation. Operations that hand out a new
// transformation give a shared pointer to this interface.
class transformation {
public:
    virtual ~transformation() = default;

    // This transformation first, then `other`.
    [[nodiscard]] virtual std::shared_ptr<transformation> chain(const std::shared_ptr<transformation>& other) const = 0;
    [[nodiscard]] virtual point2d transform_point(point2d p) const = 0;
    // The rectangle spanned by the images of the corners (x, y) and
    // (x + width, y + height).
    [[nodiscard]] virtual rect transform_rect(const rect& r) const = 0;
    // All nine values equal as floats.
    [[nodiscard]] virtual bool equals(const transformation& other) const = 0;

    // Throws std::logic_error for a singular matrix.
    [[nodiscard]] std::shared_ptr<transformation> inverse() const { return inverse_shared(); }

protected:
    // Behind inverse(), so that the implementation can also offer an
    // inverse by value under the same name. Declared here so that it keeps
    // the inverse's place in the table, between equals and clone: hosts
    // built against this interface call through that slot.
    [[nodiscard]] virtual std::shared_ptr<transformation> inverse_shared() const = 0;

public:
    [[nodiscard]] virtual std::shared_ptr<transformation> clone() const = 0;
    // The nine values in row order.
    [[nodiscard]] virtual std::vector<float> get_matrix() const = 0;
};

} // namespace zyk::interfaces
