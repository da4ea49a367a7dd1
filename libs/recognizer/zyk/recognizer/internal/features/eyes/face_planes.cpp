/*
 * Carries points of a face result into the engine or upright frame and reads plane bytes under
 * engine-frame points. The mapping classes decide once, at construction, which transformation
 * applies, and hold none where points pass unchanged. Both plane readers share plane_cell for the
 * bounds check and the turn from point to row and column.
 */
#include <zyk/recognizer/internal/features/eyes/face_planes.hpp>
#include <zyk/recognizer/internal/features/ftk/face_frames.hpp>

#include <algorithm>
#include <cmath>

namespace zyk::features {

namespace {

// Plane row and column of an engine-frame point; empty when either is not a
// finite number inside the plane.
std::optional<std::array<int, 2>> plane_cell(point2d p) noexcept
{
    // The finite test comes first because a NaN would slip through the comparisons, and converting
    // it to int is undefined. An x between -1 and 0 truncates to 0 and is accepted: x = -0.5 and x
    // = 0.9 both give row 479.
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || p.x <= -1.0f || p.x >= static_cast<float>(plane_rows)
        || p.y < 0.0f || p.y >= static_cast<float>(plane_columns)) {
        return std::nullopt;
    }
    const int row = plane_rows - 1 - static_cast<int>(p.x);
    const int column = static_cast<int>(p.y);
    if (row < 0 || row >= plane_rows) {
        return std::nullopt;
    }
    return std::array<int, 2>{row, column};
}

} // namespace

const face_data* first_face_record(const frame_data& frame)
{
    const auto* result = frame.find_event<ftk_recognition_result>();
    // The pointer refers into the frame's own event and is valid only as long as that event is.
    return result == nullptr || result->faces.empty() ? nullptr : &result->faces.front();
}

engine_frame_mapping::engine_frame_mapping(const frame_data& frame, const ftk_recognition_result& result)
{
    const auto* image = frame.find_event<full_image_t>();
    // The kind of the first face decides for the whole result, and the empty test has to precede
    // front().
    if (image == nullptr || result.faces.empty() || result.faces.front().model_kind == face_model_kind::engine) {
        return;
    }
    m_to_engine = result_to(result, *image, coordinate_frame::engine);
}

engine_frame_mapping::engine_frame_mapping(const transformation& to_engine)
    : m_to_engine(to_engine)
{
}

point2d engine_frame_mapping::operator()(point2d p) const
{
    return m_to_engine ? m_to_engine->transform_point(p) : p;
}

std::array<point2d, 2> engine_frame_mapping::bounds(point2d a, point2d b) const
{
    if (!m_to_engine) {
        return {a, b};
    }
    // All four corners are mapped because a rotation can exchange which of them are extreme. If
    // (x, y) goes to (10 - y, x), the corners (0, 0) and (4, 2) map to (10, 0) and (8, 4), and the
    // bounds become (8, 0) and (10, 4).
    const point2d corners[] = {(*this)(a), (*this)(b), (*this)({a.x, b.y}), (*this)({b.x, a.y})};
    point2d lo = corners[0];
    point2d hi = corners[0];
    for (const point2d& c : corners) {
        lo = {std::min(lo.x, c.x), std::min(lo.y, c.y)};
        hi = {std::max(hi.x, c.x), std::max(hi.y, c.y)};
    }
    // Keep the order of the corners: a's coordinates stay the smaller ones
    // where they were.
    return {point2d{a.x <= b.x ? lo.x : hi.x, a.y <= b.y ? lo.y : hi.y},
        point2d{a.x <= b.x ? hi.x : lo.x, a.y <= b.y ? hi.y : lo.y}};
}

upright_face_mapping::upright_face_mapping(const frame_data& frame, const ftk_recognition_result& result)
{
    const auto* image = frame.find_event<full_image_t>();
    if (image == nullptr) {
        return;
    }
    // The engine's faces are in the engine frame, as engine_frame_mapping
    // takes them.
    const bool engine_faces = !result.faces.empty() && result.faces.front().model_kind == face_model_kind::engine;
    m_to_upright = engine_faces ? frame_map(*image, coordinate_frame::engine, coordinate_frame::upright)
                                : result_to_upright(result);
    m_to_engine = engine_frame_mapping(from_upright(*image, coordinate_frame::engine));
}

point2d upright_face_mapping::to_upright(point2d p) const
{
    return m_to_upright ? m_to_upright->transform_point(p) : p;
}

std::optional<std::uint8_t> luma_at(const ftk_y_plane& plane, point2d engine_point) noexcept
{
    const auto cell = plane_cell(engine_point);
    if (!cell) {
        return std::nullopt;
    }
    const auto [row, column] = *cell;
    // Luminance is read at even columns, so columns 32 and 33 share a byte. The point (100.7,
    // 33.2) gives row 379, column 33 and index 379 * 640 + 32 = 242592.
    return plane.bytes[static_cast<std::size_t>(row) * plane_columns + static_cast<std::size_t>(column & ~1)];
}

std::optional<std::array<std::uint8_t, 2>> chroma_at(const ftk_uv_plane& plane, point2d engine_point) noexcept
{
    const auto cell = plane_cell(engine_point);
    if (!cell) {
        return std::nullopt;
    }
    const auto [row, column] = *cell;
    // One chroma row serves two plane rows, with U and V side by side. Rounding the column down to
    // even puts `at` on a U byte and keeps at + 1 within the row: column 639 reads bytes 638 and
    // 639.
    const std::size_t at = static_cast<std::size_t>(row / 2) * plane_columns + static_cast<std::size_t>(column & ~1);
    return std::array<std::uint8_t, 2>{plane.bytes[at], plane.bytes[at + 1]};
}

} // namespace zyk::features
