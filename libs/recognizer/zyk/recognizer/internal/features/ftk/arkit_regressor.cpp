/*
 * Builds a face result from the face meshes supplied by the host. For each external face the mesh
 * is reduced to key points, these are regressed to shape coefficients, and the head model of that
 * shape is fitted onto the key points. The fit is then chained with the host's matrices to give
 * the camera record, and the model's landmark vertices are projected through it into the picture.
 * The fits are remembered from frame to frame, so a face whose points cannot be solved reuses an
 * earlier one. The camera has to be updated for the picture size before faces are regressed.
 */
#include <zyk/recognizer/internal/features/ftk/arkit_regressor.hpp>

#include <zyk/recognizer/internal/algorithms/landmark_geometry.hpp>
#include <zyk/recognizer/internal/features/ftk/face_frames.hpp>
#include <zyk/recognizer/internal/features/ftk/ftk_stage.hpp>

#include <zyk/ftk_engine/face_mesh.hpp>
#include <zyk/ftk_engine/head_model.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/results/external_faces.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/logging.hpp>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zyk::features {

namespace {

// Only the first 68 key points take part in the affine fit; the other 18 serve the regression
// alone.
constexpr std::size_t fitted_points = 68;

// Placeholder: the key points past the first five until a trained map
// exists; each is a fixed blend of three host vertices spread over the mesh.
std::array<arkit_key_point, arkit_key_point_count> make_key_point_map()
{
    std::array<arkit_key_point, arkit_key_point_count> map{};
    // The weights of each entry add up to 1, so a key point moves and scales with the mesh. The
    // last of these five simply picks vertex 462.
    map[0] = {{467, 57, 945}, {0.9f, 0.1f, 0.0f}};
    map[1] = {{57, 376, 1023}, {0.4f, 0.6f, 0.0f}};
    map[2] = {{295, 208, 931}, {0.7f, 0.3f, 0.0f}};
    map[3] = {{904, 905, 928}, {0.65f, 0.35f, 0.0f}};
    map[4] = {{926, 927, 462}, {0.0f, 0.0f, 1.0f}};
    // Spread evenly up to the last vertex of the host's 1,217.
    for (std::size_t k = 5; k < arkit_key_point_count; ++k) {
        // k = 5 starts at vertex 0, k = 6 at 1214 / 80 = 15, and k = 85 at 1214, whose third
        // vertex is 1216.
        const auto v = static_cast<std::int32_t>((k - 5) * 1214 / (arkit_key_point_count - 6));
        map[k] = {{v, v + 1, v + 2}, {0.5f, 0.3f, 0.2f}};
    }
    return map;
}

// Placeholder: no trained regression yet, so the weights are 0 and the
// shape follows the biases (the first five are the known ones).
arkit_regression make_placeholder_regression()
{
    arkit_regression regression;
    // The resize fills the new rows with zeros, and the biases not listed below are zero too. With
    // this regression the coefficients are the same for any face.
    regression.weights.resize(arkit_coefficient_count);
    regression.biases = {11.31523f, -28.78239f, -5.866609f, -0.14552583f, 0.5159328f};
    return regression;
}

severity_logger& arkit_logger()
{
    static severity_logger logger = make_severity_logger("arkit_regressor");
    return logger;
}

// a x b for column-major 4 x 4 matrices.
std::array<float, 16> multiply(std::span<const float> a, std::span<const float> b)
{
    std::array<float, 16> out{};
    for (std::size_t c = 0; c < 4; ++c) {
        for (std::size_t r = 0; r < 4; ++r) {
            float sum = 0.0f;
            for (std::size_t k = 0; k < 4; ++k) {
                // Element (r, c) is stored at c * 4 + r. The product applies b to a point first
                // and a second.
                sum += a[k * 4 + r] * b[c * 4 + k];
            }
            out[c * 4 + r] = sum;
        }
    }
    return out;
}

// Returns a view into the caller's vector, which must outlive it. Values past the sixteenth are
// ignored.
std::span<const float> matrix_of(const std::vector<float>& values, const char* what)
{
    if (values.size() < 16) {
        ZYK_THROW(std::runtime_error, "The external face's " << what << " holds " << values.size()
                                                             << " values, 16 are needed");
    }
    return std::span<const float>(values).first(16);
}

} // namespace

const std::array<arkit_key_point, arkit_key_point_count>& arkit_key_point_map()
{
    static const auto map = make_key_point_map();
    return map;
}

const arkit_regression& arkit_default_regression()
{
    static const auto regression = make_placeholder_regression();
    return regression;
}

std::vector<std::array<float, 3>> arkit_key_points(std::span<const float> host_vertices)
{
    const auto& map = arkit_key_point_map();
    std::int32_t needed = 0;
    for (const auto& entry : map) {
        // The highest index in the map is 1216, so 1,217 vertices, or 3,651 floats, are needed.
        // Checking once here keeps the reads below in bounds.
        needed = std::max(needed, *std::max_element(entry.vertices.begin(), entry.vertices.end()) + 1);
    }
    if (host_vertices.size() < 3 * static_cast<std::size_t>(needed)) {
        ZYK_THROW(std::runtime_error, "The external face mesh has " << host_vertices.size() / 3 << " vertices, "
                                                                    << needed << " are needed");
    }
    // The points start at zero, which the sums below rely on.
    std::vector<std::array<float, 3>> points(arkit_key_point_count);
    for (std::size_t k = 0; k < arkit_key_point_count; ++k) {
        for (std::size_t i = 0; i < 3; ++i) {
            const auto v = static_cast<std::size_t>(map[k].vertices[i]);
            for (std::size_t c = 0; c < 3; ++c) {
                points[k][c] += map[k].weights[i] * host_vertices[3 * v + c];
            }
        }
    }
    return points;
}

std::array<float, arkit_coefficient_count> arkit_coefficients(
    std::span<const std::array<float, 3>> key_points, const arkit_regression& regression)
{
    ZYK_ASSERT(key_points.size() == arkit_key_point_count);
    ZYK_ASSERT(regression.weights.size() == arkit_coefficient_count);
    const auto mid = [&](std::size_t a, std::size_t b) {
        return std::array<float, 2>{
            (key_points[a][0] + key_points[b][0]) / 2.0f, (key_points[a][1] + key_points[b][1]) / 2.0f};
    };
    const auto left = mid(36, 39);
    const auto right = mid(42, 45);
    const float d = std::hypot(left[0] - right[0], left[1] - right[1]);
    // Written as a negation so that a NaN distance is refused along with zero.
    if (!(d > 0.0f)) {
        ZYK_THROW(std::runtime_error, "The external face's eyes are " << d << " apart");
    }
    // Scales the points so that the eye centres lie about 65.33 apart in x and y, which makes the
    // features independent of the host mesh's units. Only the scale is normalised; the position is
    // kept, and z is not used.
    const float factor = std::sqrt(2.0f) * 46.197929f / d;
    std::array<float, 2 * arkit_key_point_count> features{};
    for (std::size_t k = 0; k < arkit_key_point_count; ++k) {
        features[2 * k] = key_points[k][0] * factor;
        features[2 * k + 1] = key_points[k][1] * factor;
    }
    std::array<float, arkit_coefficient_count> c = regression.biases;
    const auto& weights = regression.weights;
    for (std::size_t j = 0; j < arkit_coefficient_count; ++j) {
        for (std::size_t k = 0; k < features.size(); ++k) {
            c[j] += weights[j][k] * features[k];
        }
    }
    return c;
}

// Solves the normal equations: `normal` sums p * p^T and `moments` sums m * p^T over the pairs of
// model point p and measured point m, and the map is moments * normal^-1. The fourth value of a
// model point is not read; 1 takes its place.
std::optional<std::array<float, 16>> arkit_affine_fit(
    std::span<const std::array<float, 4>> model, std::span<const std::array<float, 3>> measured)
{
    ZYK_ASSERT(model.size() == measured.size());
    cv::Matx44d normal = cv::Matx44d::zeros();
    cv::Matx<double, 3, 4> moments = cv::Matx<double, 3, 4>::zeros();
    for (std::size_t i = 0; i < model.size(); ++i) {
        const std::array<double, 4> p{model[i][0], model[i][1], model[i][2], 1.0};
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                normal(r, c) += p[r] * p[c];
            }
        }
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 4; ++c) {
                moments(r, c) += measured[i][r] * p[c];
            }
        }
    }
    double scale = 0.0;
    for (int i = 0; i < 16; ++i) {
        scale = std::max(scale, std::abs(normal.val[i]));
    }
    const double det = cv::determinant(normal);
    // The determinant of a 4 x 4 matrix grows with the fourth power of its entries, so the limit
    // does as well. Coplanar model points or fewer than four pairs give a singular matrix. With no
    // pairs both sides are 0, which is why the comparison includes equality.
    if (!std::isfinite(det) || std::abs(det) <= 1e-12 * scale * scale * scale * scale) {
        return std::nullopt;
    }
    const cv::Matx<double, 3, 4> fit = moments * normal.inv(cv::DECOMP_LU);
    std::array<float, 16> out{};
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 3; ++r) {
            out[static_cast<std::size_t>(c * 4 + r)] = static_cast<float>(fit(r, c));
        }
    }
    // The rest of the bottom row is still zero from the initialisation.
    out[15] = 1.0f;
    return out;
}

arkit_regressor::arkit_regressor()
    : arkit_regressor(head_model_holder::load("MoMoFTK"))
{
}

arkit_regressor::arkit_regressor(head_model_holder model, const arkit_regression& regression)
    : base(rule)
    , m_model(std::make_unique<head_model_holder>(std::move(model)))
    , m_regression(regression)
{
    ZYK_ASSERT(m_regression.weights.size() == arkit_coefficient_count);
}

void arkit_regressor::process_impl(zyk::frame_data& frame)
{
    auto result = allocate_unique<ftk_recognition_result>();
    const auto* external = frame.find_event<external_faces_data>();
    if (external != nullptr && !external->faces.empty()) {
        const auto& image = frame.get_event<full_image_t>();
        place_result(*result, image, coordinate_frame::host);
        const rect& r = result->frame_rect;
        // regress_face reads the camera's size and model, so they must match this picture first.
        // The size comes from the frame_rect of the result placed just above.
        m_model->update_camera(static_cast<std::uint64_t>(r.width), static_cast<std::uint64_t>(r.height));
        result->faces.resize(external->faces.size());
        // The list only grows, so a fit survives frames with fewer faces. A fit belongs to a
        // position in the host's list.
        m_fits.resize(std::max(m_fits.size(), external->faces.size()));
        for (std::size_t i = 0; i < external->faces.size(); ++i) {
            regress_face(external->faces[i], i, *result);
        }
    }
    // The result is added even when there are no external faces; its face list is then empty.
    frame.add_event(std::move(result));
}

void arkit_regressor::regress_face(const external_face& host, std::size_t index, ftk_recognition_result& result)
{
    ZYK_ASSERT(m_model->camera_model != nullptr);
    const ftk_camera_model& camera = *m_model->camera_model;
    face_data& face = result.faces[index];
    face.landmarks.assign(2 * landmark_count, 0.0f);
    face.latents.assign(latent_count, 0.0f);
    face.vertices.assign(3 * lbf::head_vertex_count, 0.0f);
    // These two belong to the result, not to the face, so each face resets and refills them.
    result.aux_vector.assign(2 * lbf::head_vertex_count, 0.0f);
    result.triangles.assign(3 * lbf::head_triangle_count, 0);

    const auto key_points = arkit_key_points(host.vertices);
    const auto c = arkit_coefficients(key_points, m_regression);

    const auto model_points
        = ftk_model_points(m_model->head_model->mesh(), lbf::reference_landmark_vertices, std::span<const float>(c));
    // The fit leads from head-model space to the space of the host's mesh. Both lists must hold at
    // least 68 points in the same landmark order.
    std::optional<std::array<float, 16>> fit = arkit_affine_fit(
        std::span(model_points).first(fitted_points), std::span(key_points).first(fitted_points));
    if (fit) {
        m_fits[index] = fit;
    } else {
        ZYK_LOG(arkit_logger(), severity_level::warning)
            << "The key points of external face " << index << " give no fit: the face keeps its last pose";
        fit = m_fits[index];
        // No earlier fit exists for this position, so the face is marked invalid and its
        // landmarks, latents and vertices stay zero.
        if (!fit) {
            face.face_rect.valid = 0;
            return;
        }
    }

    // Read from right to left: the fit takes a model point into the host's mesh space, then the
    // host's model matrix and view matrix are applied.
    std::array<float, 16> mv = multiply(
        multiply(matrix_of(host.view_matrix, "second matrix"), matrix_of(host.model_matrix, "first matrix")), *fit);
    for (float& v : mv) {
        v *= 999.99994f;
    }
    // Scaling multiplied the corner element too. Left that way, the homogeneous division would
    // cancel the scaling.
    mv[15] = 1.0f;
    const auto source_projection = matrix_of(host.projection_matrix, "third matrix");
    std::array<float, 16> projection{};
    std::copy(source_projection.begin(), source_projection.end(), projection.begin());
    // The camera looks along negative z, so this is the distance to the model's origin. At z = 400
    // the planes lie at 230.266 and 569.734; at z = 100 the near plane is held at 1, since it must
    // stay in front of the camera.
    const float z = -mv[14];
    const float far = z + 169.734f;
    const float near = std::max(z - 169.734f, 1.0f);
    // Only the two depth entries of the host's projection are replaced. The landmarks below use
    // clip x, y and w, so this does not move them.
    projection[10] = (far + near) / (near - far);
    projection[14] = 2.0f * near * far / (near - far);

    camera_pos_t record;
    record.engine_values = face.camera_pos.engine_values;
    // The record's own range is fixed; the planes worked out above appear only in its projection
    // matrix.
    record.z_near = -1000.0f;
    record.z_far = 1000.0f;
    std::copy(mv.begin(), mv.end(), record.model_view.begin());
    std::copy(projection.begin(), projection.end(), record.projection.begin());
    record.valid = 1;

    // The first six latents stay zero and the 30 coefficients fill indices 6 to 35.
    std::copy(c.begin(), c.end(), face.latents.begin() + 6);
    // Must run before the landmark loop, which reads the face's vertices.
    ftk_face_mesh_fill(camera, c, face.vertices, result.aux_vector, result.triangles);

    const std::array<float, 16> clip_from_model = multiply(projection, mv);
    const auto half_w = static_cast<float>(m_model->camera->width / 2);
    const auto half_h = static_cast<float>(m_model->camera->height / 2);
    nn::helpers::landmarks points;
    for (std::size_t l = 0; l < landmark_count; ++l) {
        const auto v = static_cast<std::size_t>(m_model->landmark_vertices[l]);
        const std::array<float, 4> p{face.vertices[3 * v], face.vertices[3 * v + 1], face.vertices[3 * v + 2], 1.0f};
        std::array<float, 4> clip{};
        for (std::size_t r = 0; r < 4; ++r) {
            for (std::size_t k = 0; k < 4; ++k) {
                clip[r] += clip_from_model[k * 4 + r] * p[k];
            }
        }
        // Maps -1..1 to pixels: with half_w = 320, a clip x / w of 0.5 lands at 480. The y line is
        // negated because picture rows count downwards.
        face.landmarks[2 * l] = half_w * clip[0] / clip[3] + half_w;
        face.landmarks[2 * l + 1] = -half_h * clip[1] / clip[3] + half_h;
        points.push_back({face.landmarks[2 * l], face.landmarks[2 * l + 1]});
    }
    face.camera_pos = record;
    face.face_rect = to_face_box(nn::helpers::make_face_box(nn::helpers::points_bounding_rect(points)));
    // This kind makes decide_trigger judge the face by its action units instead of its latents.
    face.model_kind = face_model_kind::head_model;
}

constinit const feature_rule arkit_regressor::rule = feature_rule::of<arkit_regressor>({
    .name = "arkit_regressor",
});

} // namespace zyk::features
