/*
 * Turns the raw bytes of a head model into a checked mesh, then poses, projects and exports it.
 * Both factories fill the mesh and end in finish(), which measures the neutral face once;
 * InitialPose later compares face rectangles with that reference box. Evaluation runs from
 * parameters through HeadMesh::synthesize to vertex positions, and from a quaternion, shift and
 * scale through a camera record to one 4 x 4 matrix that maps those positions to pixels.
 * BuildLandmarkSubmodel is optional: once it has run, EvaluateLandmarks works on the small mesh,
 * while ExportMesh keeps using the full one.
 */
#include <zyk/ftk_engine/head_model.hpp>

#include <zyk/ftk_engine/model_files.hpp>
#include <zyk/ftk_engine/shape_model.hpp>
#include <zyk/utils/error.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace lbf {

// The position in this table is the landmark number. The largest entry is 3297, below the 3308
// vertices that build() demands, so only from_mesh() has to test the entries against its mesh.
const std::array<std::int32_t, 86> reference_landmark_vertices{
    3297, 3287, 3254, 3203, 3112, 2961, 2689, 2278, 1617, 1029, 618,  346,  195,  104,  53,   20,   10,
    3101, 3013, 2832, 2544, 2122, 1139, 755,  465,  295,  206,  1678, 1674, 1671, 1666, 2257, 1965, 1658,
    1342, 1050, 2932, 2795, 2596, 2305, 2635, 2831, 1051, 711,  512,  383,  476,  672,  2532, 2206, 1940,
    1648, 1367, 1101, 775,  1037, 1354, 1630, 1953, 2270, 2431, 1886, 1641, 1421, 878,  1416, 1639, 1891,
    2492, 2570, 815,  737,  2606, 2672, 701,  635,  3157, 3062, 2849, 458,  245,  150,  2057, 2187, 1250, 1120,
};

namespace {

constexpr std::size_t V = head_vertex_count;
constexpr float pi_f = 3.1415927F;

// Slots of HeadModelPaths. Slots 3 and 4 have no name here because their contents are not used.
enum file_index : std::size_t { base_file = 0, triangle_file = 1, pair_file = 2, blendshape_file = 5, mean_file = 6 };

// Guards the memcpy calls in build(), which copy a fixed count and do not look at the length
// themselves. Longer files pass, and their tail is ignored.
void require_size(std::span<const std::uint8_t> bytes, std::size_t needed, const std::string& name, const char* what)
{
    if (bytes.size() < needed) {
        ZYK_THROW(std::runtime_error, "Head model file " << name << " is too short for " << what << ": " << bytes.size()
                                                         << " bytes, " << needed << " needed");
    }
}

// The caller must have made sure that `bytes` holds `count` floats. Copying with memcpy avoids any
// demand on the alignment of the bytes, and a count of 0 skips the copy because both pointers may
// then be null.
std::vector<float> read_floats(std::span<const std::uint8_t> bytes, std::size_t count)
{
    std::vector<float> values(count);
    if (count > 0) {
        std::memcpy(values.data(), bytes.data(), count * sizeof(float));
    }
    return values;
}

std::array<float, 3> sub(const float* a, const float* b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

// A zero vector, such as the normal of a triangle without area, stays zero instead of becoming
// NaN.
void normalize_in_place(std::array<float, 3>& v)
{
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0.0F) {
        v = {v[0] / length, v[1] / length, v[2] / length};
    }
}

// Applies rows 0, 1 and 3 of the matrix; row 2 holds no image coordinate and is left out. With a
// matrix from ProjectionMatrix, w is the distance in front of the camera, so points must not lie
// in the camera plane, where w is 0.
std::array<float, 2> project(const Matrix4& m, float x, float y, float z)
{
    const float w = m[12] * x + m[13] * y + m[14] * z + m[15];
    return {(m[0] * x + m[1] * y + m[2] * z + m[3]) / w, (m[4] * x + m[5] * y + m[6] * z + m[7]) / w};
}

// Allocates a caller-owned buffer of `count` elements unless the caller's
// count already matches.
template<typename T>
T* caller_buffer(int* count, T** buffer, std::size_t wanted)
{
    // A null `count` gives nothing to compare with, so the buffer is then replaced on every call.
    // The old buffer must come from malloc or be null, since it is passed to free.
    if (count == nullptr || *count != static_cast<int>(wanted) || *buffer == nullptr) {
        std::free(*buffer);
        *buffer = static_cast<T*>(std::malloc(std::max<std::size_t>(wanted, 1) * sizeof(T)));
        if (*buffer == nullptr) {
            throw std::bad_alloc();
        }
        if (count != nullptr) {
            *count = static_cast<int>(wanted);
        }
    }
    return *buffer;
}

} // namespace

void HeadMesh::synthesize(std::span<const float> p, std::vector<float>& out) const
{
    // Starts from the neutral shape, so the loop below only has to add the weighted blendshapes.
    out = base_and_mean;
    const std::size_t used = std::min(p.size(), K);
    // With all parameters 0, or none given, the neutral shape is already the answer and the pass
    // over all rows is saved.
    if (std::all_of(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(used), [](float v) { return v == 0.0F; })) {
        return;
    }
    for (std::size_t row = 0; row < out.size(); ++row) {
        // Each coordinate owns K neighbouring weights: with K = 50, the y of vertex 2 is row 7 and
        // starts at weight 350.
        const float* weights = blendshapes.data() + row * K;
        float sum = 0.0F;
        for (std::size_t k = 0; k < used; ++k) {
            sum += weights[k] * p[k];
        }
        out[row] += sum;
    }
}

std::vector<std::array<float, 3>> vertex_normals(std::span<const float> positions,
                                                 std::span<const std::array<std::int32_t, 3>> triangles)
{
    std::vector<std::array<float, 3>> normals(positions.size() / 3, std::array<float, 3>{});
    for (const auto& t : triangles) {
        const float* a = positions.data() + 3 * static_cast<std::size_t>(t[0]);
        const float* b = positions.data() + 3 * static_cast<std::size_t>(t[1]);
        const float* c = positions.data() + 3 * static_cast<std::size_t>(t[2]);
        const auto u = sub(b, a);
        const auto v = sub(c, a);
        // Cross product of two edges, so the order of the corners decides which side the normal
        // points to. Scaling it to unit length before summing gives small and large triangles the
        // same say in a vertex normal.
        std::array<float, 3> n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        normalize_in_place(n);
        for (const auto index : t) {
            auto& sum = normals[static_cast<std::size_t>(index)];
            sum = {sum[0] + n[0], sum[1] + n[1], sum[2] + n[2]};
        }
    }
    for (auto& n : normals) {
        normalize_in_place(n);
    }
    return normals;
}

std::unique_ptr<HeadModel> HeadModel::build(int image_width, int image_height, float fov_degrees,
                                            const std::array<std::span<const std::uint8_t>, head_model_file_count>& files,
                                            const HeadModelPaths& names)
{
    if (image_width <= 0 || image_height <= 0) {
        ZYK_THROW(std::runtime_error,
                  "Head model image plane " << image_width << " x " << image_height << " has no area");
    }
    std::unique_ptr<HeadModel> model(new HeadModel());
    model->m_image_width = image_width;
    model->m_image_height = image_height;

    auto& mesh = model->m_mesh;
    require_size(files[base_file], 3 * V * sizeof(float), names[base_file], "the base vertex positions");
    mesh.base = read_floats(files[base_file], 3 * V);

    require_size(files[triangle_file], 3 * head_triangle_count * sizeof(std::int32_t), names[triangle_file],
                 "the triangles");
    mesh.triangles.resize(head_triangle_count);
    std::memcpy(mesh.triangles.data(), files[triangle_file].data(), head_triangle_count * 3 * sizeof(std::int32_t));
    // Indices are tested once here because vertex_normals later uses them to address memory
    // without a test.
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
        for (const auto index : mesh.triangles[t]) {
            if (index < 0 || static_cast<std::size_t>(index) >= V) {
                ZYK_THROW(std::runtime_error, "Head model file " << names[triangle_file] << ": triangle " << t
                                                                 << " names vertex " << index << " outside the "
                                                                 << V << " vertices");
            }
        }
    }

    require_size(files[pair_file], 2 * V * sizeof(float), names[pair_file], "the per-vertex pairs");
    mesh.pairs.resize(V);
    std::memcpy(mesh.pairs.data(), files[pair_file].data(), V * 2 * sizeof(float));

    require_size(files[mean_file], 3 * V * sizeof(float), names[mean_file], "the mean shape");
    mesh.mean = read_floats(files[mean_file], 3 * V);

    // One blendshape after another in the file; kept row by row here.
    mesh.K = files[blendshape_file].size() / (V * 12);
    const auto columns = read_floats(files[blendshape_file], mesh.K * 3 * V);
    mesh.blendshapes.resize(3 * V * mesh.K);
    for (std::size_t k = 0; k < mesh.K; ++k) {
        for (std::size_t row = 0; row < 3 * V; ++row) {
            // Transposes from one column per blendshape to one row per coordinate, the layout that
            // synthesize() and BuildLandmarkSubmodel index.
            mesh.blendshapes[row * mesh.K + k] = columns[k * 3 * V + row];
        }
    }
    mesh.base_and_mean.resize(3 * V);
    for (std::size_t i = 0; i < 3 * V; ++i) {
        mesh.base_and_mean[i] = mesh.base[i] + mesh.mean[i];
    }

    model->m_fov_degrees = fov_degrees;
    // Must come last: finish() needs the image size, the field of view and base_and_mean in place.
    model->finish(names[base_file]);
    return model;
}

std::unique_ptr<HeadModel> HeadModel::from_mesh(int image_width, int image_height, float fov_degrees, HeadMesh mesh,
                                                const std::string& name)
{
    if (image_width <= 0 || image_height <= 0) {
        ZYK_THROW(std::runtime_error,
                  "Head model image plane " << image_width << " x " << image_height << " has no area");
    }
    // finish() reads each of these vertices without a test of its own. It reads them from
    // base_and_mean, so the mesh has to arrive with that array filled.
    for (const auto vertex : reference_landmark_vertices) {
        if (static_cast<std::size_t>(vertex) >= mesh.vertex_count()) {
            ZYK_THROW(std::runtime_error, "Head model " << name << ": its " << mesh.vertex_count()
                                                        << " vertices do not hold the landmark vertex " << vertex);
        }
    }
    std::unique_ptr<HeadModel> model(new HeadModel());
    model->m_image_width = image_width;
    model->m_image_height = image_height;
    model->m_fov_degrees = fov_degrees;
    model->m_mesh = std::move(mesh);
    model->finish(name);
    return model;
}

void HeadModel::finish(const std::string& name)
{
    auto& mesh = m_mesh;
    const float fov_degrees = m_fov_degrees;
    // CameraFromAngles takes the field of view from the member, so the default is swapped in for
    // the measurement and the model's own value is put back at the end. If the measurement throws,
    // the factory discards the half-built model.
    m_fov_degrees = default_fov_degrees;
    // The reference box comes from the neutral model seen head-on through
    // the default field of view, whatever the classifier holds.
    const auto camera = CameraFromAngles(0, 0, 0, 0, 0, 0);
    const auto m = ProjectionMatrix(camera);
    std::vector<float> points;
    points.reserve(2 * reference_landmark_vertices.size());
    for (const auto vertex : reference_landmark_vertices) {
        const float* p = mesh.base_and_mean.data() + 3 * static_cast<std::size_t>(vertex);
        const auto image = project(m, p[0], p[1], p[2]);
        points.push_back(image[0]);
        points.push_back(image[1]);
    }
    face_box_from_landmarks(points, m_reference_box);
    // The third entry is the box width, by which InitialPose divides.
    if (m_reference_box[2] <= 0) {
        ZYK_THROW(std::runtime_error, "Head model " << name
                                                    << ": the neutral landmarks give an empty reference box");
    }
    m_loaded = true;
    m_fov_degrees = fov_degrees;
}

void HeadModel::BuildLandmarkSubmodel(std::span<const std::int32_t> vertex_indices)
{
    // All indices are tested before anything is changed, so a bad list leaves the model as it was.
    for (const auto index : vertex_indices) {
        if (index < 0 || static_cast<std::size_t>(index) >= m_mesh.vertex_count()) {
            ZYK_THROW(std::runtime_error, "Landmark vertex " << index << " lies outside the head model's "
                                                             << m_mesh.vertex_count() << " vertices");
        }
    }
    HeadMesh sub;
    sub.K = m_mesh.K;
    for (const auto index : vertex_indices) {
        for (std::size_t c = 0; c < 3; ++c) {
            // Coordinate c of a vertex is one row of the full mesh. Its base, mean and K weights
            // are copied together, so synthesize() works on the submodel unchanged; triangles and
            // pairs stay empty there.
            const auto row = 3 * static_cast<std::size_t>(index) + c;
            sub.base.push_back(m_mesh.base[row]);
            sub.mean.push_back(m_mesh.mean[row]);
            sub.base_and_mean.push_back(m_mesh.base_and_mean[row]);
            sub.blendshapes.insert(sub.blendshapes.end(), m_mesh.blendshapes.begin() + static_cast<std::ptrdiff_t>(row * m_mesh.K),
                                   m_mesh.blendshapes.begin() + static_cast<std::ptrdiff_t>((row + 1) * m_mesh.K));
        }
    }
    // Normals need the surrounding triangles, so they are taken from the full mesh before it is
    // cut down. They are not recomputed for other model parameters.
    const auto normals = vertex_normals(m_mesh.base, m_mesh.triangles);
    m_landmark_normals.clear();
    for (const auto index : vertex_indices) {
        m_landmark_normals.push_back(normals[static_cast<std::size_t>(index)]);
    }
    m_landmark_submodel = std::move(sub);
    m_has_landmark_submodel = true;
}

CameraRecord camera_from_quaternion(int image_width, int image_height, float fov_degrees, const Quaternion& q, float tx,
                                    float ty, float log_scale)
{
    CameraRecord camera;
    ftk_identity_transform(camera);
    const float h = head_half_size;
    // The lower bound keeps the tangent above 0, as it is a divisor below.
    const float fov = std::max(fov_degrees, 0.0001F) * pi_f / 180.0F;
    const float t = std::tan(fov / 2);
    const float s = std::exp(log_scale);
    // At scale 1 the head's half size just fills half the field of view; a larger scale brings it
    // nearer. At 55 degrees that is about 271.7 units, and scale 2 would give 135.9, which the
    // floor raises to 183.9. The floor keeps the near plane, 1.2 half sizes closer, at no less
    // than 0.1 half sizes in front of the camera.
    const float distance = std::max(h / t / s, 1.3F * h);
    camera.R = quaternion_to_matrix(q);
    camera.T = {h * tx, h * ty, -distance};
    camera.near_plane = distance - 1.2F * h;
    camera.far_plane = distance + 1.2F * h;
    // The field of view spans the longer image side and the shorter one gets its share. For 640 x
    // 480, aw = 1 and ah = 0.75, so 320 * fx and 240 * fy both equal 320 / t and pixels stay
    // square.
    const float largest = static_cast<float>(std::max(image_width, image_height));
    const float aw = static_cast<float>(image_width) / largest;
    const float ah = static_cast<float>(image_height) / largest;
    camera.left = -aw * camera.near_plane * t;
    camera.right = aw * camera.near_plane * t;
    camera.bottom = -ah * camera.near_plane * t;
    camera.top = ah * camera.near_plane * t;
    camera.fx = 1 / (aw * t);
    camera.fy = 1 / (ah * t);
    return camera;
}

CameraRecord HeadModel::CameraFromQuaternion(const Quaternion& q, float tx, float ty, float log_scale) const
{
    return camera_from_quaternion(m_image_width, m_image_height, m_fov_degrees, q, tx, ty, log_scale);
}

CameraRecord HeadModel::CameraFromAngles(float theta, float phi, float psi, float tx, float ty, float log_scale) const
{
    // Reading the product from the right, a vertex is pitched first, then turned by theta, and
    // rolled in the image plane last.
    const auto q = quaternion_multiply(quaternion_multiply(quaternion_z(psi), quaternion_y(theta)), quaternion_x(phi));
    return CameraFromQuaternion(q, tx, ty, log_scale);
}

Matrix4 HeadModel::ProjectionMatrix(const CameraRecord& camera) const
{
    const float w2 = static_cast<float>(m_image_width) / 2;
    const float h2 = static_cast<float>(m_image_height) / 2;
    const Matrix4 viewport{w2 * camera.fx, 0, 0, w2 * (1 + camera.cx), //
                           0, h2 * camera.fy, 0, h2 * (1 + camera.cy), //
                           0, 0, 1, 0, //
                           0, 0, 0, 1};
    // Flips y, since image rows grow downwards, and moves -z into w, so project() divides by the
    // distance to the camera. With zero shifts the head origin lands in the image centre.
    const Matrix4 axes{1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0};
    const auto& r = camera.R;
    const Matrix4 pose{r[0], r[1], r[2], camera.T[0], r[3], r[4], r[5], camera.T[1],
                       r[6], r[7], r[8], camera.T[2], 0,    0,    0,    1};
    Matrix4 m{};
    ftk_transform_points4(m, viewport, axes);
    ftk_transform_points4(m, m, pose);
    return m;
}

// Inverts the camera for a face rectangle: finds the shift and scale that put the neutral face on
// it. Only the width sets the scale; the height just helps locate the centre. `w` must be above 0,
// as its ratio is a divisor and goes into a logarithm. The reference box itself at angle 0 gives
// log scale 0 and ty 0.
InitialPoseRecord HeadModel::InitialPose(float x, float y, float w, float h, float angle) const
{
    const double ry = m_reference_box[1];
    const double rw = m_reference_box[2];
    const double rh = m_reference_box[3];
    const double W = m_image_width;
    const double H = m_image_height;
    const double Mx = std::max(W, H);
    const double psi = angle;
    const double s = w / rw;
    const double t = std::tan(static_cast<double>(m_fov_degrees) / 180.0 * 3.14159265 * 0.5);
    const double r = 141.445053 / t / s - 67.44641876220703;
    // The neutral face box is not centred on the model origin. This is its vertical offset from
    // the image centre at the new scale, which the next lines turn by the roll angle before
    // removing it.
    const double u = (H / 2 - ry - rh / 2) * s;
    // Pixels are measured from the image centre relative to half the longer side. The last
    // division matches camera_from_quaternion, which multiplies the shift by the head's half size.
    const double tx = W / Mx * t * r * ((u * std::sin(psi) + x + w / 2.0 - W / 2) * 2 / Mx) / 141.445053;
    const double ty = H / Mx * t * r * ((H / 2 - (y + h / 2.0 + u * std::cos(psi))) * 2 / Mx) / 141.445053;
    return {0.0F, 0.0F, angle, static_cast<float>(tx), static_cast<float>(ty), static_cast<float>(std::log(s))};
}

std::array<float, 44> pose_block(int image_width, int image_height, float fov_degrees, const Quaternion& q, float tx,
                                 float ty, float log_scale)
{
    const auto camera = camera_from_quaternion(image_width, image_height, fov_degrees, q, tx, ty, log_scale);
    std::array<float, 44> block{};
    block[0] = camera.left;
    block[1] = camera.right;
    // Top comes before bottom here, unlike the member order in CameraRecord.
    block[2] = camera.top;
    block[3] = camera.bottom;
    block[4] = camera.near_plane;
    block[5] = camera.far_plane;
    block[6] = quaternion_angle_x(q);
    block[7] = quaternion_angle_y(q);
    block[8] = quaternion_angle_z(q);
    block[9] = camera.T[0];
    block[10] = camera.T[1];
    block[11] = camera.T[2];
    const auto& r = camera.R;
    // The plain pose, without the viewport and axis change that ProjectionMatrix folds in for
    // pixel positions.
    const Matrix4 model_view{r[0], r[1], r[2], camera.T[0], r[3], r[4], r[5], camera.T[1],
                             r[6], r[7], r[8], camera.T[2], 0,    0,    0,    1};
    const auto projection = ftk_projection_matrix(camera);
    for (int c = 0; c < 4; ++c) {
        for (int row = 0; row < 4; ++row) {
            // Swaps rows and columns, as the block is column-major: the translation, column 3 of
            // the model-view matrix, lands in entries 24 to 26.
            block[static_cast<std::size_t>(12 + c * 4 + row)] = model_view[static_cast<std::size_t>(row * 4 + c)];
            block[static_cast<std::size_t>(28 + c * 4 + row)] = projection[static_cast<std::size_t>(row * 4 + c)];
        }
    }
    return block;
}

std::array<float, 44> HeadModel::PoseBlock(const Quaternion& q, float tx, float ty, float log_scale) const
{
    return pose_block(m_image_width, m_image_height, m_fov_degrees, q, tx, ty, log_scale);
}

std::vector<float> HeadModel::EvaluateLandmarks(std::span<const float> model_params, const Quaternion& q, float tx,
                                                float ty, float scale, std::span<const std::int32_t> vertex_indices,
                                                bool sparse) const
{
    // `scale` is linear and must be above 0; the camera takes its logarithm and undoes it with
    // exp.
    const auto camera = CameraFromQuaternion(q, tx, ty, std::log(scale));
    const auto m = ProjectionMatrix(camera);
    const std::size_t n = vertex_indices.size();

    // Landmark vertex positions in list order.
    std::vector<float> synthesized;
    std::vector<float> positions;
    // The submodel already holds its vertices in list order, so only the length of
    // `vertex_indices` matters in this branch. The caller has to pass the list the submodel was
    // built from.
    if (m_has_landmark_submodel) {
        m_landmark_submodel.synthesize(model_params, positions);
    } else {
        m_mesh.synthesize(model_params, synthesized);
        positions.reserve(3 * n);
        for (const auto index : vertex_indices) {
            const float* p = synthesized.data() + 3 * static_cast<std::size_t>(index);
            positions.insert(positions.end(), p, p + 3);
        }
    }
    const std::size_t available = positions.size() / 3;

    std::vector<float> out;
    out.reserve(sparse ? 3 * n : 2 * n + 14);
    for (std::size_t i = 0; i < n; ++i) {
        // Entries beyond the submodel's vertices are written as (0, 0), so the output length
        // depends on the list alone.
        const auto image = i < available ? project(m, positions[3 * i], positions[3 * i + 1], positions[3 * i + 2])
                                         : std::array<float, 2>{};
        out.push_back(image[0]);
        out.push_back(image[1]);
    }
    if (sparse) {
        std::vector<std::array<float, 3>> normals;
        if (m_has_landmark_submodel) {
            normals = m_landmark_normals;
        } else {
            // Without a submodel the normals follow the synthesised shape; the stored ones come
            // from the base shape.
            const auto all = vertex_normals(synthesized, m_mesh.triangles);
            for (const auto index : vertex_indices) {
                normals.push_back(all[static_cast<std::size_t>(index)]);
            }
        }
        const auto& r = camera.R;
        for (std::size_t i = 0; i < n; ++i) {
            const auto& v = i < normals.size() ? normals[i] : std::array<float, 3>{};
            // Only the z part of the rotated normal is needed. The camera looks down -z, so a
            // positive value points back towards it.
            out.push_back(r[6] * v[0] + r[7] * v[1] + r[8] * v[2]);
        }
        return out;
    }
    const auto origin = project(m, 0, 0, 0);
    out.push_back(origin[0]);
    out.push_back(origin[1]);
    // Landmark 25 is read below, so 26 positions are needed. A shorter list gets zeros for the six
    // reference points and keeps the promised length.
    if (available < 26) {
        out.resize(2 * n + 14, 0.0F);
        return out;
    }
    const float* a = positions.data() + 3 * 18;
    const float* b = positions.data() + 3 * 25;
    // The distance between landmarks 18 and 25 sets the offset of the six points, so they grow
    // with the face. Each is one of the two landmarks moved by d along -y, -z or both.
    const float d = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
    const std::array<std::array<float, 3>, 6> references{{
        {b[0], b[1] - d, b[2]},
        {a[0], a[1] - d, a[2]},
        {a[0], a[1], a[2] - d},
        {b[0], b[1], b[2] - d},
        {b[0], b[1] - d, b[2] - d},
        {a[0], a[1] - d, a[2] - d},
    }};
    for (const auto& p : references) {
        const auto image = project(m, p[0], p[1], p[2]);
        out.push_back(image[0]);
        out.push_back(image[1]);
    }
    return out;
}

void HeadModel::ExportMesh(std::span<const float> model_params, int* vertex_count, float** vertices, int* pair_count,
                           float** pairs, int* triangle_count, int** triangles) const
{
    // Tested first because caller_buffer dereferences the buffer pointer.
    if (vertices == nullptr) {
        return;
    }
    std::vector<float> positions;
    m_mesh.synthesize(model_params, positions);
    // Counts are in single values, not vertices: a mesh from build() gives 3 * 3308 = 9924 floats
    // here, 6616 for the pairs and 19308 triangle indices.
    float* out = caller_buffer(vertex_count, vertices, positions.size());
    std::copy(positions.begin(), positions.end(), out);
    if (pairs != nullptr) {
        float* p = caller_buffer(pair_count, pairs, 2 * m_mesh.pairs.size());
        for (const auto& pair : m_mesh.pairs) {
            *p++ = pair[0];
            *p++ = pair[1];
        }
    }
    if (triangles != nullptr) {
        int* t = caller_buffer(triangle_count, triangles, 3 * m_mesh.triangles.size());
        for (const auto& triangle : m_mesh.triangles) {
            *t++ = triangle[0];
            *t++ = triangle[1];
            *t++ = triangle[2];
        }
    }
}

} // namespace lbf

std::unique_ptr<lbf::HeadModel> ftk_build_head_model(int image_width, int image_height, float fov_degrees,
                                                     const lbf::HeadModelPaths& paths)
{
    // The index is unsigned, so it is compared before it is lowered; testing i >= 0 would not end
    // the loop.
    for (auto i = paths.size(); i-- > 0;) {
        ftk_require_file(paths[i]);
    }
    std::array<std::vector<std::uint8_t>, lbf::head_model_file_count> contents;
    std::array<std::span<const std::uint8_t>, lbf::head_model_file_count> files;
    // Files 3 and 4 were only checked above, and their spans stay empty. `contents` owns the bytes
    // the spans point to and must live until build() has copied them.
    for (const auto i : {0, 1, 2, 5, 6}) {
        contents[static_cast<std::size_t>(i)] = lbf::read_file_bytes(paths[static_cast<std::size_t>(i)]);
        files[static_cast<std::size_t>(i)] = contents[static_cast<std::size_t>(i)];
    }
    return lbf::HeadModel::build(image_width, image_height, fov_degrees, files, paths);
}
