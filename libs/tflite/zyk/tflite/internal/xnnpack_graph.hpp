#pragma once

// XNNPACK subgraphs: runs of consecutive nodes that XNNPACK can execute
// become one XNNPACK runtime each; the nodes between them stay on the plain
// kernels.

#include <zyk/tflite/internal/nodes.hpp>

#include <pthreadpool.h>

#include <cstdint>
#include <memory>
#include <vector>

struct xnn_runtime;

namespace zyk::tflite {

// One XNNPACK runtime over a run of nodes. Its external tensors (read from
// or written for nodes outside the run) live in the interpreter's buffers.
class xnnpack_partition {
public:
    // `pool` is the one the runtime runs on (null: the calling thread).
    xnnpack_partition(xnn_runtime* runtime, pthreadpool_t pool, std::vector<std::int32_t> externals,
                      std::vector<std::unique_ptr<byte_buffer>> owned, std::size_t node_count);
    ~xnnpack_partition();
    xnnpack_partition(const xnnpack_partition&) = delete;
    xnnpack_partition& operator=(const xnnpack_partition&) = delete;

    [[nodiscard]] const std::vector<std::int32_t>& external_tensors() const noexcept { return m_externals; }
    [[nodiscard]] std::size_t node_count() const noexcept { return m_node_count; }
    [[nodiscard]] xnn_runtime* runtime() const noexcept { return m_runtime; }

    // Points the runtime at the tensors' data (indexed by tensor); false when
    // XNNPACK refuses.
    [[nodiscard]] bool setup(const std::vector<std::uint8_t*>& data);
    [[nodiscard]] bool invoke();

private:
    xnn_runtime* m_runtime;
    pthreadpool_t m_pool;
    std::vector<std::int32_t> m_externals;
    std::vector<std::unique_ptr<byte_buffer>> m_owned; // static data made here (zero biases, slopes)
    std::size_t m_node_count;
};

// Whether XNNPACK can run a node, judged from its parameters.
[[nodiscard]] bool xnnpack_can_run(const node& n, const model_def& model, const std::vector<shape_t>& shapes);

struct execution_step {
    bool xnnpack = false;
    std::size_t index = 0; // node position, or partition number for XNNPACK steps
};

struct execution_plan {
    std::vector<execution_step> steps;
    std::vector<std::unique_ptr<xnnpack_partition>> partitions;
};

// Groups the nodes (in execution order) into XNNPACK partitions where
// XNNPACK takes them; a node XNNPACK refuses falls back to the plain kernels.
// XNNPACK must have been initialised.
[[nodiscard]] execution_plan plan_with_xnnpack(const model_def& model, const std::vector<node>& nodes,
                                               const std::vector<shape_t>& shapes, pthreadpool_t pool);

// Every node on the plain kernels.
[[nodiscard]] execution_plan plan_reference(const std::vector<node>& nodes);

} // namespace zyk::tflite
