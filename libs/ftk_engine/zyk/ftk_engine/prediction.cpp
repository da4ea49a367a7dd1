// Prediction of the landmark cascade: the forest stages' tree walks and
// regression, and the split of the jittered hypotheses over the threads.

#include <zyk/ftk_engine/cascador.hpp>
#include <zyk/ftk_engine/classifier.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <future>
#include <limits>

namespace lbf {

namespace {

// Highest row and column index; one bound serves both axes because the work image is square.
constexpr std::int64_t last_pixel = static_cast<std::int64_t>(work_image_side) - 1;
// Equals two to the power of tree_levels. Both constants have to change together, since leaf
// numbers come from the node reached after the last level.
constexpr std::size_t leaves_per_tree = 16;
constexpr int tree_levels = 4;

// Truncates toward zero; values too large for the work image (and NaN) are
// pinned so the fixed-point sums below cannot overflow.
std::int64_t fixed(float value, float unit)
{
    const double v = static_cast<double>(value) * unit;
    // Fails only for NaN, which clamp would pass through to an undefined integer conversion.
    // Infinities need no test of their own; they end at plus or minus limit.
    if (!(v == v)) {
        return 0;
    }
    constexpr double limit = 1LL << 40;
    return static_cast<std::int64_t>(std::clamp(v, -limit, limit));
}

std::int64_t clamp_pixel(std::int64_t v)
{
    return std::clamp<std::int64_t>(v, 0, last_pixel);
}

// Sample positions of one hypothesis at one landmark.
struct Sampler {
    const std::uint8_t* image = nullptr;
    bool interior = false;
    // clamped evaluation
    std::int64_t x = 0, y = 0, a = 0, b = 0;
    // interior evaluation
    std::int64_t row = 0, column = 0, a_row = 0, b_row = 0, a_column = 0, b_column = 0;

    // Rotates and scales the offset (ox, oy), adds it to the landmark and reads that pixel. The
    // landmark's first value picks the row and its second the column. The shift by 11 fixes the
    // row stride at 2048 bytes, so work_image_side has to be 2048.
    [[nodiscard]] std::uint8_t at(int ox, int oy) const
    {
        if (interior) {
            // Adding half a unit before the shift rounds to the nearest pixel. With row 100, a_row
            // 1024 (0.5) and offset (3, 0), (3072 + 1024) >> 11 is 2, giving row 102. No clamp is
            // done, so sampler_at must have proved that the whole reach lies inside the image.
            const std::int64_t r = row + ((a_row * ox + b_row * oy + 1024) >> 11);
            const std::int64_t c = column + ((b_column * ox + a_column * oy + 128) >> 8);
            return image[(r << 11) + c];
        }
        // Centre and offset are summed before rounding, while the interior path rounds them
        // separately, so the two can differ by a pixel. Centre 10.4 plus offset 0.4 gives 11 here
        // and 10 there.
        const std::int64_t r = clamp_pixel((x + a * ox + b * oy + 128) >> 8);
        const std::int64_t c = clamp_pixel((y - b * ox + a * oy + 128) >> 8);
        return image[(r << 11) + c];
    }
};

Sampler sampler_at(const Hypothesis& hypothesis, std::int32_t landmark, float radius)
{
    const auto& params = hypothesis.shape.params;
    const auto& points = hypothesis.shape.landmarks;
    const float s = params[6];
    const float A = params[14] * s;
    const float B = params[15] * s;
    const auto k = static_cast<std::size_t>(landmark);
    // A landmark index outside the list samples around (0, 0), which lies within the margin and so
    // takes the clamped path.
    const float x = 2 * k + 1 < points.size() ? points[2 * k] : 0.0F;
    const float y = 2 * k + 1 < points.size() ? points[2 * k + 1] : 0.0F;

    Sampler sampler;
    sampler.image = hypothesis.image;
    // Each hypothesis decides on its own, so a result does not depend on
    // which other hypotheses share its thread. The reach of a sample is
    // s * |(cos, sin)| * radius; a rotation that is not of unit length
    // widens the margin rather than letting samples leave the image.
    const float length = std::max(1.0F, std::hypot(params[14], params[15]));
    const float margin = std::abs(s) * length * radius + 1.0F + 5.0F;
    const float far = static_cast<float>(last_pixel) - margin;
    // Written so that a NaN in any operand makes the test false; the clamped path then handles it,
    // with fixed() turning NaN into 0.
    sampler.interior = margin <= x && x <= far && margin <= y && y <= far;
    if (sampler.interior) {
        sampler.row = std::lround(x);
        sampler.column = std::lround(y);
        // Row factors carry 11 fractional bits and column factors 8, matching the shifts in at().
        // Changing one side alone would scale the offsets wrongly.
        sampler.a_row = fixed(A, 2048.0F);
        sampler.b_row = fixed(B, 2048.0F);
        sampler.a_column = fixed(A, 256.0F);
        sampler.b_column = fixed(-B, 256.0F);
    } else {
        sampler.x = fixed(x, 256.0F);
        sampler.y = fixed(y, 256.0F);
        sampler.a = fixed(A, 256.0F);
        sampler.b = fixed(B, 256.0F);
    }
    return sampler;
}

} // namespace

// For each hypothesis, walks every tree to one leaf, adds up the weight rows of those leaves,
// scales the sums and writes them into the parameters or landmarks. The shape changes only after
// the last tree, so all trees of a stage sample around the same landmarks.
void ForestStage::Apply(std::span<Hypothesis> hypotheses) const
{
    if (!valid) {
        return;
    }
    const auto& table = pixel_difference_table();
    const std::size_t outputs = output_count();
    std::vector<std::int16_t> sums(row_stride);
    std::vector<float> output(outputs);

    for (auto& hypothesis : hypotheses) {
        // The sampler reads parameters 6, 14 and 15, hence at least 16 values. A hypothesis that
        // falls short is left unchanged.
        if (hypothesis.shape.params.size() < 16 || hypothesis.image == nullptr) {
            continue;
        }
        std::fill(sums.begin(), sums.end(), std::int16_t{0});
        std::size_t first_leaf = 0;
        for (const auto& forest : forests) {
            // Built once per forest, because all its trees share one landmark and one radius.
            const auto sampler = sampler_at(hypothesis, forest.landmark_index, forest.max_radius);
            for (std::size_t t = 0; t < forest.trees.size(); ++t) {
                const PackedNode* nodes = forest.packed.data() + t * packed_nodes_per_tree;
                // Nodes are numbered as in a heap: the root is 1 and the children of n are 2n and
                // 2n + 1. Going right, left, left, right visits 1, 3, 6, 12 and ends at 25, which
                // is leaf 25 - 16 = 9.
                std::size_t node = 1;
                for (int level = 0; level < tree_levels; ++level) {
                    const auto& split = nodes[node - 1];
                    const auto p1 = sampler.at(split.x1, split.y1);
                    const auto p2 = sampler.at(split.x2, split.y2);
                    node = table[p1][p2] >= split.threshold ? 2 * node + 1 : 2 * node;
                }
                // Weight rows run through all forests in order, 16 per tree. Leaf 9 of tree 2 in
                // the first forest is row 32 + 9 = 41.
                const std::size_t leaf = first_leaf + leaves_per_tree * t + (node - leaves_per_tree);
                const std::int8_t* row = weights.data() + leaf * row_stride;
                for (std::size_t j = 0; j < row_stride; ++j) {
                    // 16-bit lanes wrap on overflow.
                    sums[j] = static_cast<std::int16_t>(static_cast<std::uint16_t>(sums[j]) +
                                                        static_cast<std::uint16_t>(row[j]));
                }
            }
            first_leaf += leaves_per_tree * forest.trees.size();
        }
        // Only the first `outputs` lanes are used; the sums cover the full row_stride, which
        // therefore must not be smaller than the output count.
        for (std::size_t j = 0; j < outputs; ++j) {
            output[j] = static_cast<float>(sums[j]) * scales[j];
        }

        auto& target_values = target == 0 ? hypothesis.shape.params : hypothesis.shape.landmarks;
        for (std::size_t j = 0; j < modes.size(); ++j) {
            const auto source = static_cast<std::size_t>(source_indices[j]);
            const auto index = static_cast<std::size_t>(target_indices[j]);
            if (source >= outputs || index >= target_values.size()) {
                continue;
            }
            // Mode 1 overwrites the value and every other mode adds to it, so the order of entries
            // matters when several name the same target.
            if (modes[j] == 1) {
                target_values[index] = output[source];
            } else {
                target_values[index] += output[source];
            }
        }
    }
}

// Cuts the hypotheses into chunks of the rounded-up average size, handed out from the end: slot 0
// gets the last ones. For 10 hypotheses and 4 workers the chunk is 3 and the slots are [7, 10),
// [4, 7), [1, 4) and [0, 1). With few hypotheses the highest slots can be empty.
std::vector<ChunkRange> split_hypotheses(std::size_t hypothesis_count, std::size_t worker_count)
{
    worker_count = std::max<std::size_t>(worker_count, 1);
    const std::size_t chunk = (hypothesis_count + worker_count - 1) / worker_count;
    std::vector<ChunkRange> slots(worker_count);
    for (std::size_t slot = 0; slot < worker_count; ++slot) {
        const std::size_t before_end = chunk * slot;
        const std::size_t before_begin = chunk * (slot + 1);
        slots[slot].end = hypothesis_count > before_end ? hypothesis_count - before_end : 0;
        slots[slot].begin = slot + 1 == worker_count || hypothesis_count <= before_begin
                                ? 0
                                : hypothesis_count - before_begin;
        // run_chunk subtracts begin from end as unsigned values, so begin must not exceed end.
        slots[slot].begin = std::min(slots[slot].begin, slots[slot].end);
    }
    return slots;
}

namespace {

// Builds the hypotheses of one range and takes them through all stages. The number n encodes face
// and jitter: with 5 offsets, n = 12 would be face 2 with offset 2. PredictWithStability decodes n
// the same way when it collects the results.
void run_chunk(const LbfClassifier& classifier, const std::vector<ShapeModel>& shapes, const std::uint8_t* image,
               ChunkRange range, std::vector<Hypothesis>& hypotheses)
{
    hypotheses.clear();
    hypotheses.reserve(range.end - range.begin);
    for (std::size_t n = range.begin; n < range.end; ++n) {
        Hypothesis hypothesis{shapes[n / jitter_offsets.size()], image};
        auto& params = hypothesis.shape.params;
        const auto& [dx, dy] = jitter_offsets[n % jitter_offsets.size()];
        if (params.size() > 6) {
            // One jitter step is 0.006 divided by the scale: at scale 0.5 an offset of 1 moves the
            // translation by 0.012.
            const float step_x = 4.0F * static_cast<float>(dx) * 0.0015F;
            const float step_y = 4.0F * static_cast<float>(dy) * 0.0015F;
            params[4] += step_x / params[6];
            params[5] += step_y / params[6];
        }
        hypotheses.push_back(std::move(hypothesis));
    }

    // Stages run in order over the whole chunk, each starting from the shapes the previous one
    // left. Unknown kinds are skipped.
    for (const auto& stage : classifier.stages) {
        switch (static_cast<StageKind>(stage.kind)) {
        case StageKind::reset:
            for (auto& hypothesis : hypotheses) {
                auto& params = hypothesis.shape.params;
                for (const auto index : stage.reset_indices) {
                    if (index >= 0 && static_cast<std::size_t>(index) < params.size()) {
                        params[static_cast<std::size_t>(index)] = 0.0F;
                    }
                }
            }
            break;
        case StageKind::forest:
            if (stage.forest) {
                stage.forest->Apply(hypotheses);
            }
            break;
        case StageKind::model:
            if (stage.model != nullptr) {
                for (auto& hypothesis : hypotheses) {
                    LbfCascador::ApplyModelStage(stage, hypothesis.shape);
                }
            }
            break;
        default: break;
        }
    }
}

} // namespace

std::vector<std::vector<ShapeModel>> LbfCascador::PredictWithStability(ImgDirect& frame,
                                                                      const std::vector<ShapeModel>& shapes,
                                                                      unsigned face_count)
{
    if (!m_work_image) {
        // make_unique zero-fills the buffer, so pixels beyond the frame area start as 0.
        m_work_image = std::make_unique<std::uint8_t[]>(work_image_side * work_image_side);
    }
    // A frame that already points at the work image is not copied again; that would flip it in
    // place and overlap source and target.
    if (frame.data != nullptr && frame.data != m_work_image.get()) {
        for (std::size_t i = 0; i < frame_rows; ++i) {
            // Stores the rows bottom-up: frame row 0 lands in row frame_rows - 1.
            std::memcpy(m_work_image.get() + (frame_rows - 1 - i) * work_image_side, frame.data + i * frame_columns,
                        frame_columns);
        }
    }
    // From here on the caller's frame refers to memory owned by this object, even when the
    // function returns early below.
    frame.data = m_work_image.get();

    const std::size_t faces = std::min<std::size_t>(face_count, shapes.size());
    std::vector<std::vector<ShapeModel>> result;
    if (faces == 0 || !m_classifier) {
        return result;
    }
    const std::size_t total = jitter_offsets.size() * faces;
    const auto workers = static_cast<std::size_t>(m_worker_count);
    const auto ranges = split_hypotheses(total, workers);
    // Sized once before any task starts, because the tasks hold references to its elements.
    std::vector<std::vector<Hypothesis>> slots(workers);
    const std::uint8_t* image = m_work_image.get();
    const LbfClassifier& classifier = *m_classifier;

    std::vector<std::future<void>> queued;
    std::exception_ptr failure;
    // Slot 0 stays with the calling thread; with a single worker nothing is queued.
    for (std::size_t slot = workers - 1; slot >= 1; --slot) {
        try {
            queued.push_back(m_pool->enqueue(
                [&classifier, &shapes, image, range = ranges[slot], &hypotheses = slots[slot]] {
                    run_chunk(classifier, shapes, image, range, hypotheses);
                }));
        } catch (...) {
            // Kept instead of thrown, since tasks queued earlier still use the local slots and
            // must finish first.
            failure = std::current_exception();
            break;
        }
    }
    if (!failure) {
        try {
            run_chunk(classifier, shapes, image, ranges[0], slots[0]);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Every queued task refers to this frame's data: wait for all of them
    // before anything leaves.
    std::exception_ptr task_failure;
    for (auto& future : queued) {
        try {
            // get() both waits and rethrows. Catching inside the loop lets the wait go on to the
            // remaining futures, and the first task failure is the one reported.
            future.get();
        } catch (...) {
            if (!task_failure) {
                task_failure = std::current_exception();
            }
        }
    }
    if (task_failure) {
        std::rethrow_exception(task_failure);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }

    result.resize(faces);
    for (auto& list : result) {
        list.reserve(jitter_offsets.size());
    }
    // The highest slot holds the lowest numbers, so going backwards visits n in ascending order
    // and each face's list ends up in jitter order.
    for (std::size_t slot = workers; slot-- > 0;) {
        for (std::size_t i = 0; i < slots[slot].size(); ++i) {
            const std::size_t n = ranges[slot].begin + i;
            result[n / jitter_offsets.size()].push_back(std::move(slots[slot][i].shape));
        }
    }
    return result;
}

} // namespace lbf
