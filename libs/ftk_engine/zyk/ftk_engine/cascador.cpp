/*
 * Turns face squares into starting shapes, forecasts their motion between frames and merges
 * refined hypotheses into one shape per face. A classifier has to be loaded before InitShape can
 * start a shape. Landmarks are computed through ApplyModelStage, which gathers model inputs from a
 * shape's parameters, lets the model entry evaluate them and writes the output back into the
 * shape. The motion forecast alters the poses before a prediction, and combine_hypotheses works on
 * the resulting hypotheses, keeping the averaged tracking shape apart from the smoothed result.
 * Parameters 0 to 3 hold the rotation quaternion, 4 and 5 the translation and 6 the scale.
 */
#include <zyk/ftk_engine/cascador.hpp>

#include <zyk/utils/error.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace lbf {

namespace {

// The weak pointer lets a classifier be freed with the last cascade that uses it. An entry can
// therefore outlive its classifier, and its lock() then gives null.
struct cache_entry {
    std::string path;
    std::weak_ptr<const LbfClassifier> classifier;
};

std::mutex& cache_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<cache_entry>& cache_entries()
{
    static std::vector<cache_entry> entries;
    return entries;
}

// Reads parameters 0 to 6 without a check of its own, so the shape needs at least seven;
// ExtrapolateMotion tests that before it calls this.
MotionPose pose_of(const ShapeModel& shape)
{
    const auto& p = shape.params;
    return {p[4], p[5], p[6], p[0], p[1], p[2], p[3], true};
}

// The pointers lead into the given pose and are good only while it lives. tx and ty must stay
// first, because the forecast loop pairs entry v with shape parameter 4 + v.
std::array<float*, 7> values_of(MotionPose& pose)
{
    return {&pose.tx, &pose.ty, &pose.scale, &pose.qw, &pose.qx, &pose.qy, &pose.qz};
}

// Divides by the number of values, not by one less: {100, 108} has the mean 104 and the deviation
// 4. No values give 0, which the collapse test in combine_hypotheses counts as collapsed.
float population_deviation(const std::vector<float>& values)
{
    if (values.empty()) {
        return 0.0F;
    }
    double mean = 0.0;
    for (const auto v : values) {
        mean += v;
    }
    mean /= static_cast<double>(values.size());
    double sum = 0.0;
    for (const auto v : values) {
        sum += (v - mean) * (v - mean);
    }
    return static_cast<float>(std::sqrt(sum / static_cast<double>(values.size())));
}

// A face is lost when its mean deviation lies above the spread limit or the deviation of its
// landmarks' x lies below the collapse limit; values equal to a limit pass.
constexpr float spread_limit = 3.2F;
constexpr float collapse_limit = 5.0F;
constexpr std::size_t spread_landmarks = 68;

} // namespace

// The pool is sized from m_worker_count, which is declared before it and so already holds the
// clamped count. A count of 1 gives a pool of 0 threads and leaves the work to the caller.
LbfCascador::LbfCascador(int worker_count)
    : m_worker_count(std::max(worker_count, 1))
    , m_pool(std::make_unique<ThreadPool>(static_cast<std::size_t>(m_worker_count - 1)))
{
}

void LbfCascador::LoadClassifier(const std::string& classifier_path, const std::string& model_folder)
{
    std::shared_ptr<const LbfClassifier> classifier;
    {
        // The lock is held through the loading as well, so that two cascades asking for the same
        // path at once share one classifier instead of each loading their own.
        const std::lock_guard lock(cache_mutex());
        auto& entries = cache_entries();
        for (const auto& entry : entries) {
            if (entry.path == classifier_path) {
                // An expired entry does not end the search, since a later entry for the same path
                // may hold a classifier that is still alive.
                classifier = entry.classifier.lock();
                if (classifier) {
                    break;
                }
            }
        }
        if (!classifier) {
            // The entry is added only after load has returned. If load throws, the cache gains
            // nothing and this cascade keeps its former classifier and stages.
            auto loaded = std::make_shared<LbfClassifier>();
            loaded->load(classifier_path, model_folder);
            classifier = loaded;
            entries.push_back({classifier_path, classifier});
        }
    }
    m_classifier = std::move(classifier);

    if (!m_work_image) {
        m_work_image = std::make_unique<std::uint8_t[]>(work_image_side * work_image_side);
    }
    m_model_stages.clear();
    // Stages count as the same when they share a model entry, and the first one stands for all:
    // stages on models A, B, A leave the first and the second. The kept pointers lead into the
    // classifier's own stage list, which m_classifier keeps alive.
    std::vector<const ModelEntry*> seen;
    for (const auto& stage : m_classifier->stages) {
        if (stage.kind != static_cast<std::int32_t>(StageKind::model)) {
            continue;
        }
        if (std::find(seen.begin(), seen.end(), stage.model) == seen.end()) {
            seen.push_back(stage.model);
            m_model_stages.push_back(&stage);
        }
    }
}

void LbfCascador::InitShape(float x, float y, float w, float h, ShapeModel& shape, const ftk_face_prior* prior,
                            int prior_kind) const
{
    if (!m_classifier) {
        ZYK_THROW(std::logic_error, "A shape can only be started once a classifier is loaded");
    }
    const auto* stage = first_model_stage();
    if (stage == nullptr) {
        ZYK_THROW(std::logic_error, "The classifier has no head model to start a shape from");
    }

    float roll = 0.0F;
    if (prior != nullptr) {
        roll = prior->roll;
    } else {
        // Without a prior the roll follows from the frame rotation, in radians: a quarter turn for
        // 0, three quarters for 180, a half turn for 270 and none for other values.
        switch (m_rotation) {
        case 0: roll = 1.5707964F; break;
        case 180: roll = 4.712389F; break;
        case 270: roll = 3.1415927F; break;
        default: roll = 0.0F; break;
        }
    }
    auto pose = stage->model->model->InitialPose(x, y, w, h, roll);
    if (prior != nullptr) {
        // The order matches the pose array: yaw, pitch, roll, tx, ty and the logarithm of the
        // scale. A kind of 4 thus replaces the first four values and leaves ty and scale as the
        // model proposed them.
        const std::array<float, 6> overrides{prior->yaw, prior->pitch, prior->roll,
                                             prior->tx,  prior->ty,    std::log(prior->scale)};
        const int count = std::clamp(prior_kind, 0, 6);
        std::copy(overrides.begin(), overrides.begin() + count, pose.begin());
    }
    const float yaw = pose[0];
    const float pitch = pose[1];
    roll = pose[2];

    // Zeroing matters beyond the pose: parameters 7 to 13 are increments that ModelEntry::Evaluate
    // folds into the pose, and at zero they leave it where it is set below.
    shape.params.assign(static_cast<std::size_t>(m_classifier->latents_n), 0.0F);
    shape.landmarks.assign(2 * static_cast<std::size_t>(m_classifier->landmark_n), 0.0F);
    shape.stable_params.resize(shape.params.size());
    shape.key_points.fill(0.0F);
    shape.stage1.reset = shape.stage2.reset = shape.stage3.reset = true;

    // Pitch is applied first, then yaw, then roll, the same order in which ModelEntry::Evaluate
    // takes the rotation apart and rebuilds it.
    const auto rotation = quaternion_multiply(quaternion_multiply(quaternion_z(roll), quaternion_y(yaw)), quaternion_x(pitch));
    std::copy(rotation.begin(), rotation.end(), shape.params.begin());
    shape.params[4] = pose[3];
    shape.params[5] = pose[4];
    // Undoes the logarithm: a prior scale of 2 is stored as about 0.693 and comes back as 2.
    shape.params[6] = std::exp(pose[5]);
    shape.params[14] = std::cos(roll);
    shape.params[15] = std::sin(roll);
    RefreshFromModels(shape);
}

std::vector<std::vector<ShapeModel>> LbfCascador::PredictWithMotion(ImgDirect& frame, std::vector<ShapeModel>& shapes,
                                                                    unsigned face_count)
{
    ExtrapolateMotion(shapes, face_count);
    return PredictWithStability(frame, shapes, face_count);
}

void LbfCascador::ExtrapolateMotion(std::vector<ShapeModel>& shapes, std::size_t face_count)
{
    constexpr float alpha = 0.5F;
    constexpr float still = 1e-7F;
    face_count = std::min(face_count, shapes.size());
    // All faces are checked before any state changes, so a throw leaves both the motion records
    // and the shapes as they were.
    for (std::size_t i = 0; i < face_count; ++i) {
        if (shapes[i].params.size() < 7) {
            ZYK_THROW(std::invalid_argument, "Face " << i << " has " << shapes[i].params.size()
                                                     << " parameters, fewer than its pose needs");
        }
    }
    // A changed face count restarts every face, not just the new ones. Current and previous pose
    // are then equal, so this call makes no forecast.
    if (m_motion.size() != face_count || m_smoothing.size() != face_count) {
        m_motion.resize(face_count);
        m_smoothing.resize(face_count);
        for (std::size_t i = 0; i < face_count; ++i) {
            const auto pose = pose_of(shapes[i]);
            m_motion[i] = {pose, pose};
            m_smoothing[i] = {pose, pose};
        }
    }
    for (std::size_t i = 0; i < face_count; ++i) {
        auto& record = m_motion[i];
        auto& smoothing = m_smoothing[i];
        record.previous = record.current;
        record.current = pose_of(shapes[i]);
        const auto current = values_of(record.current);
        const auto previous = values_of(record.previous);
        const auto s1 = values_of(smoothing.s1);
        const auto s2 = values_of(smoothing.s2);
        for (std::size_t v = 0; v < current.size(); ++v) {
            // A previous value of almost zero gives no history to blend with, so both averages
            // restart at the current value.
            if (std::abs(*previous[v]) < still) {
                *s1[v] = *current[v];
                *s2[v] = *current[v];
            } else {
                *s1[v] = (1 - alpha) * *s1[v] + alpha * *current[v];
                *s2[v] = (1 - alpha) * *s2[v] + alpha * *s1[v];
            }
        }
        for (std::size_t v = 0; v < 2; ++v) {
            if (std::abs(*current[v] - *previous[v]) > still) {
                // With alpha at 0.5 this is level plus one step of trend. From a settled 100, a
                // move to 104 gives s1 = 102, s2 = 101 and a forecast of 306 - 202 = 104. The
                // forecast also replaces the record's current value, so the next call compares
                // against it and not against the measured position.
                const float forecast = 3 * *s1[v] - 2 * *s2[v];
                *current[v] = forecast;
                shapes[i].params[4 + v] = forecast;
            }
        }
    }
}

// Drops the faces from n upwards; the first n keep their history if the next forecast is asked for
// exactly that many.
void LbfCascador::ClearMotion(std::size_t n)
{
    if (m_motion.size() > n) {
        m_motion.resize(n);
    }
    if (m_smoothing.size() > n) {
        m_smoothing.resize(n);
    }
}

void LbfCascador::ApplyModelStage(const Stage& stage, ShapeModel& shape)
{
    const auto& entry = *stage.model;
    // Model parameters that no input names stay 0. They are gathered before Evaluate, which
    // changes the pose in shape.params.
    std::vector<float> model_params(entry.model->ParameterCount(), 0.0F);
    for (std::size_t i = 0; i < stage.input_target.size(); ++i) {
        const auto target = static_cast<std::size_t>(stage.input_target[i]);
        const auto source = static_cast<std::size_t>(stage.input_source[i]);
        if (target < model_params.size() && source < shape.params.size()) {
            model_params[target] = shape.params[source];
        }
    }
    const auto output = entry.Evaluate(shape.params, model_params);
    // Output positions past the end read as 0, so a model with a short output fills the remaining
    // key points with zeros.
    const auto at = [&](std::size_t i) { return i < output.size() ? output[i] : 0.0F; };
    shape.key_points[0] = at(172);
    shape.key_points[1] = at(173);
    shape.key_points[2] = at(36);
    shape.key_points[3] = at(37);
    shape.key_points[4] = at(50);
    shape.key_points[5] = at(51);
    for (std::size_t i = 0; i < 12; ++i) {
        shape.key_points[6 + i] = at(174 + i);
    }
    for (std::size_t i = 0; i < stage.landmark_target.size(); ++i) {
        const auto target = static_cast<std::size_t>(stage.landmark_target[i]);
        if (target < shape.landmarks.size()) {
            shape.landmarks[target] = at(static_cast<std::size_t>(stage.landmark_source[i]));
        }
    }
    // Runs after Evaluate, so a target among the pose parameters replaces the value that Evaluate
    // has just written.
    for (std::size_t i = 0; i < stage.param_target.size(); ++i) {
        const auto target = static_cast<std::size_t>(stage.param_target[i]);
        if (target < shape.params.size()) {
            shape.params[target] = at(static_cast<std::size_t>(stage.param_source[i]));
        }
    }
}

// The order counts, because a stage may write parameters that the next one reads.
void LbfCascador::RefreshFromModels(ShapeModel& shape) const
{
    for (const auto* stage : m_model_stages) {
        ApplyModelStage(*stage, shape);
    }
}

std::vector<std::size_t> combine_hypotheses(const Stage* first_model_stage,
                                            const std::vector<std::vector<ShapeModel>>& hypotheses,
                                            std::vector<ShapeModel>& tracking, std::vector<ShapeModel>& results)
{
    std::vector<std::size_t> lost;
    const std::size_t slots = std::min(hypotheses.size(), tracking.size());
    if (results.size() < slots) {
        results.resize(slots);
    }
    for (std::size_t i = 0; i < slots; ++i) {
        const auto& list = hypotheses[i];
        // A face without hypotheses is skipped and not reported as lost; its tracking and result
        // shapes stay as they are.
        if (list.empty()) {
            continue;
        }
        if (list.size() > 1) {
            // Mean over the landmarks of how far the hypotheses disagree on
            // each landmark's distance from the frame origin.
            const std::size_t count = std::min(spread_landmarks, list.front().landmarks.size() / 2);
            double sum = 0.0;
            std::vector<float> distances(list.size());
            for (std::size_t l = 0; l < count; ++l) {
                for (std::size_t h = 0; h < list.size(); ++h) {
                    const auto& points = list[h].landmarks;
                    const float x = 2 * l + 1 < points.size() ? points[2 * l] : 0.0F;
                    const float y = 2 * l + 1 < points.size() ? points[2 * l + 1] : 0.0F;
                    distances[h] = std::sqrt(x * x + y * y);
                }
                sum += population_deviation(distances);
            }
            if (count > 0 && sum / static_cast<double>(count) > spread_limit) {
                // Lost before anything is written: the tracking shape still holds its earlier
                // state, whereas the collapse test below comes after it has been overwritten.
                lost.push_back(i);
                continue;
            }
        }

        auto& shape = tracking[i];
        // Landmarks come from the first hypothesis, the one started without a shift, while the
        // parameters are averaged over the whole list.
        shape = list.front();
        std::vector<float> params(shape.params.size(), 0.0F);
        for (const auto& hypothesis : list) {
            for (std::size_t j = 0; j < std::min(params.size(), hypothesis.params.size()); ++j) {
                params[j] += hypothesis.params[j];
            }
        }
        for (auto& value : params) {
            value /= static_cast<float>(list.size());
        }
        shape.params = std::move(params);

        std::vector<float> xs;
        xs.reserve(shape.landmarks.size() / 2);
        for (std::size_t l = 0; 2 * l < shape.landmarks.size(); ++l) {
            xs.push_back(shape.landmarks[2 * l]);
        }
        if (population_deviation(xs) < collapse_limit) {
            lost.push_back(i);
            continue;
        }

        shape.Smooth();
        results[i].params = shape.stable_params;
        results[i].landmarks.resize(shape.landmarks.size());
        if (first_model_stage != nullptr) {
            // Evaluating on the result keeps the pose update inside Evaluate out of the tracking
            // shape. It also brings the averaged quaternion back to unit length.
            LbfCascador::ApplyModelStage(*first_model_stage, results[i]);
        }
    }
    return lost;
}

} // namespace lbf
