#pragma once

// The landmark cascade object of one tracking context: it holds the shared
// classifier, the work image, the worker pool and the per-face motion state,
// starts shapes from face squares, forecasts motion before each prediction
// and applies the classifier's model stages.

#include <zyk/ftk_engine/classifier.hpp>
#include <zyk/ftk_engine/ftk_records.hpp>
#include <zyk/ftk_engine/shape_model.hpp>
#include <zyk/ftk_engine/thread_pool.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lbf {

// A camera frame as the cascade reads it: 480 rows of 640 bytes.
struct ImgDirect {
    const std::uint8_t* data = nullptr;
};

inline constexpr std::size_t frame_rows = 480;
inline constexpr std::size_t frame_columns = 640;

// The shifts (in units of 0.006 / scale) of the nine starting positions
// each face is refined from.
inline constexpr std::array<std::array<int, 2>, 9> jitter_offsets{
    {{0, 0}, {2, 2}, {-2, -2}, {-2, 2}, {2, -2}, {1, 1}, {-1, 1}, {-1, -1}, {1, -1}}};

// The hypotheses [begin, end) each worker slot refines; slot 0 runs on the
// calling thread. Every hypothesis lies in exactly one slot, the highest
// slot holding the first ones.
struct ChunkRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};
[[nodiscard]] std::vector<ChunkRange> split_hypotheses(std::size_t hypothesis_count, std::size_t worker_count);

class LbfCascador {
public:
    // `worker_count` threads share a prediction: the calling thread and a
    // pool of worker_count - 1 (counts below 1 are taken as 1).
    explicit LbfCascador(int worker_count = 2);

    // Takes the classifier from the process-wide cache, loading it on first
    // use, then prepares the work image and the list of distinct model
    // stages. Throws what loading throws; the cache keeps nothing then.
    void LoadClassifier(const std::string& classifier_path, const std::string& model_folder);

    // Starts a shape from a face square (corner x, y, side w, h): the pose of
    // the head model for the square, overridden by the prior according to
    // its kind (1 yaw, 2 pitch, 3 roll, 4 tx, 5 ty, 6 and above scale), then
    // the landmarks of every distinct head model.
    void InitShape(float x, float y, float w, float h, ShapeModel& shape, const ftk_face_prior* prior,
                   int prior_kind) const;

    // The forecast before a prediction: double exponential smoothing of each
    // face's pose; a face whose tx or ty moved is moved on by one step.
    void ExtrapolateMotion(std::vector<ShapeModel>& shapes, std::size_t face_count);

    // The motion forecast on `shapes`, then PredictWithStability with the
    // same arguments; returns its hypotheses.
    std::vector<std::vector<ShapeModel>> PredictWithMotion(ImgDirect& frame, std::vector<ShapeModel>& shapes,
                                                           unsigned face_count);

    // Keeps at most n faces' motion state.
    void ClearMotion(std::size_t n);

    // Copies the frame into the work image (upside down: frame row i becomes
    // image row 479 - i), points `frame` at the work image and refines every
    // face from the nine jittered starts across the pool and the calling
    // thread. Returns nine shapes per face, in jitter order; `shapes` stays
    // unchanged. Rethrows the first exception a worker ended with.
    std::vector<std::vector<ShapeModel>> PredictWithStability(ImgDirect& frame, const std::vector<ShapeModel>& shapes,
                                                              unsigned face_count);

    // Evaluates one model stage on a shape in place.
    static void ApplyModelStage(const Stage& stage, ShapeModel& shape);
    // Applies every distinct model stage in order.
    void RefreshFromModels(ShapeModel& shape) const;

    void SetRotation(int degrees) noexcept { m_rotation = degrees; }
    [[nodiscard]] int rotation() const noexcept { return m_rotation; }
    [[nodiscard]] int worker_count() const noexcept { return m_worker_count; }

    [[nodiscard]] const std::shared_ptr<const LbfClassifier>& classifier() const noexcept { return m_classifier; }
    [[nodiscard]] const std::vector<const Stage*>& distinct_model_stages() const noexcept { return m_model_stages; }
    // The first distinct model stage, or null without one.
    [[nodiscard]] const Stage* first_model_stage() const noexcept
    {
        return m_model_stages.empty() ? nullptr : m_model_stages.front();
    }
    [[nodiscard]] const std::vector<MotionRecord>& motion() const noexcept { return m_motion; }
    [[nodiscard]] const std::vector<MotionSmoothing>& motion_smoothing() const noexcept { return m_smoothing; }
    [[nodiscard]] ThreadPool& pool() noexcept { return *m_pool; }
    [[nodiscard]] std::uint8_t* work_image() noexcept { return m_work_image.get(); }

private:
    int m_worker_count = 1;
    std::unique_ptr<ThreadPool> m_pool;
    std::unique_ptr<std::uint8_t[]> m_work_image;
    std::shared_ptr<const LbfClassifier> m_classifier;
    std::vector<const Stage*> m_model_stages;
    std::vector<MotionRecord> m_motion;
    std::vector<MotionSmoothing> m_smoothing;
    int m_rotation = 0;
};

// Combines the hypotheses of each face slot into its tracking shape, smooths
// it into the result shape and evaluates the first model stage on that (none
// when null). Returns the slots lost to the spread or collapse tests, in
// ascending order.
std::vector<std::size_t> combine_hypotheses(const Stage* first_model_stage,
                                            const std::vector<std::vector<ShapeModel>>& hypotheses,
                                            std::vector<ShapeModel>& tracking, std::vector<ShapeModel>& results);

} // namespace lbf
