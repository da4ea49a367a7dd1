#pragma once

// The interpreter behind the C API: prepares every node of a model, plans
// its execution (plain kernels, or XNNPACK partitions with the plain kernels
// between them), owns the tensor buffers and runs the plan.

#include <zyk/tflite/c_api.hpp>
#include <zyk/tflite/internal/model.hpp>
#include <zyk/tflite/internal/nodes.hpp>
#include <zyk/tflite/internal/xnnpack_graph.hpp>

#include <pthreadpool.h>

#include <memory>
#include <string>
#include <vector>

// What the C API hands out as a tensor: the interpreter's record of one
// tensor.
struct TfLiteTensor {
    TfLiteType type = kTfLiteNoType;
    zyk::tflite::shape_t dims;
    const char* name = "";
    std::uint8_t* data = nullptr;
    std::size_t bytes = 0;
    bool is_constant = false;
};

namespace zyk::tflite {

using pool_ptr = std::shared_ptr<pthreadpool>;

// A pool of `threads` workers, or null for 1 and fewer (work then runs on the
// calling thread).
[[nodiscard]] pool_ptr make_pool(int threads);

[[nodiscard]] TfLiteType api_type(element_type type) noexcept;

class interpreter {
public:
    // `xnnpack_pool` is used only when `use_xnnpack` is set. Throws
    // model_error when a node is unsupported or does not fit its inputs.
    interpreter(std::shared_ptr<const model_def> model, int threads, bool use_xnnpack, pool_ptr xnnpack_pool);
    ~interpreter();
    interpreter(const interpreter&) = delete;
    interpreter& operator=(const interpreter&) = delete;

    // Gives every tensor its buffer, points the XNNPACK runtimes at them and,
    // for models without variable tensors, runs each XNNPACK runtime once on
    // the zeroed buffers (see warm_up()), so that the first invoke costs what
    // the later ones do. Every non-constant tensor reads zero afterwards.
    void allocate();
    void invoke();
    void reset_variables();

    [[nodiscard]] std::size_t input_count() const noexcept { return m_model->inputs.size(); }
    [[nodiscard]] std::size_t output_count() const noexcept { return m_model->outputs.size(); }
    [[nodiscard]] TfLiteTensor* input(std::size_t i);
    [[nodiscard]] TfLiteTensor* output(std::size_t i);

    // Plan figures, for tests and benchmarks.
    [[nodiscard]] std::size_t node_count() const noexcept { return m_nodes.size(); }
    [[nodiscard]] std::size_t delegated_node_count() const noexcept;
    [[nodiscard]] const execution_plan& plan() const noexcept { return m_plan; }
    [[nodiscard]] const std::vector<node>& nodes() const noexcept { return m_nodes; }
    [[nodiscard]] const std::vector<shape_t>& shapes() const noexcept { return m_shapes; }
    [[nodiscard]] const model_def& model() const noexcept { return *m_model; }
    // Bytes that allocate() will take for the tensors.
    [[nodiscard]] std::size_t planned_bytes() const noexcept;
    // Whether allocate() ran the XNNPACK runtimes once ahead of the caller.
    [[nodiscard]] bool warmed_up() const noexcept { return m_warmed_up; }

private:
    void check_graph() const;
    std::vector<char> tensors_needing_buffers() const;
    void warm_up();

    std::shared_ptr<const model_def> m_model;
    pool_ptr m_pool;
    pool_ptr m_xnnpack_pool;
    std::vector<shape_t> m_shapes;
    std::vector<node> m_nodes;
    execution_plan m_plan;
    std::vector<TfLiteTensor> m_tensors;
    std::vector<std::unique_ptr<byte_buffer>> m_buffers;
    std::vector<std::uint8_t*> m_data;
    bool m_allocated = false;
    bool m_warmed_up = false;
};

} // namespace zyk::tflite
