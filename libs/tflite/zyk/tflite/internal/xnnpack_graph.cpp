/*
 * Splits a node list into steps for XNNPACK and steps for the plain kernels, and wraps each
 * XNNPACK runtime. Planning first asks each node's rule whether XNNPACK can take it, then builds
 * every run of accepted nodes as one subgraph, and starts over with fewer accepted nodes after a
 * refusal. Tensor numbers double as XNNPACK's external value ids, which ties the builder to the
 * partition's setup. A finished partition has to be set up with the real tensor buffers before it
 * is invoked.
 */
#include <zyk/tflite/internal/xnnpack_graph.hpp>

#include <zyk/tflite/internal/operators/operator.hpp>
#include <zyk/tflite/internal/pool_order.hpp>

#include <xnnpack.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace zyk::tflite {

// Takes ownership of the runtime; the pool is only borrowed and must outlive the partition.
xnnpack_partition::xnnpack_partition(xnn_runtime* runtime, pthreadpool_t pool, std::vector<std::int32_t> externals,
                                     std::vector<std::unique_ptr<byte_buffer>> owned, std::size_t node_count)
    : m_runtime(runtime),
      m_pool(pool),
      m_externals(std::move(externals)),
      m_owned(std::move(owned)),
      m_node_count(node_count)
{
}

xnnpack_partition::~xnnpack_partition()
{
    // Runs before the members are destroyed, so the static data in m_owned is still there while
    // the runtime that refers to it goes away.
    xnn_delete_runtime(m_runtime);
}

// The list needs a usable entry at the number of each external tensor; other entries are not read.
// Call it again whenever one of those buffers moves, as the runtime keeps the addresses.
bool xnnpack_partition::setup(const std::vector<std::uint8_t*>& data)
{
    std::vector<xnn_external_value> values;
    values.reserve(m_externals.size());
    for (const auto t : m_externals) {
        // The tensor number works as the id because the builder defined the value under that same
        // number.
        values.push_back({static_cast<std::uint32_t>(t), data[static_cast<std::size_t>(t)]});
    }
    return xnn_setup_runtime(m_runtime, values.size(), values.data()) == xnn_status_success;
}

bool xnnpack_partition::invoke()
{
    // XNNPACK's items run on the pool with nothing ThreadSanitizer sees
    // ordering them after the caller's writes of the inputs, or the caller's
    // reads of the outputs after them.
    order_pool_threads(m_pool);
    // The result is kept rather than returned at once so that the second ordering call also
    // happens after a failed run.
    const bool ran = xnn_invoke_runtime(m_runtime) == xnn_status_success;
    order_pool_threads(m_pool);
    return ran;
}

namespace {

bool is_constant(const model_def& model, std::int32_t t)
{
    // A negative number stands for an omitted optional input, which is not a constant.
    return t >= 0 && model.tensors[static_cast<std::size_t>(t)].is_constant();
}

} // namespace

bool xnnpack_can_run(const node& n, const model_def& model, const std::vector<shape_t>& shapes)
{
    // XNNPACK has no empty tensors.
    for (const auto& list : {n.inputs, n.outputs}) {
        for (const auto t : list) {
            if (t >= 0 && element_count(shapes[static_cast<std::size_t>(t)]) == 0) {
                return false;
            }
        }
    }
    const auto& rule = rule_of(n.kind);
    // A rule has to supply both the check and the definition; a kind lacking either stays on the
    // plain kernels.
    return rule.xnnpack_can_run != nullptr && rule.xnnpack_define != nullptr
           && rule.xnnpack_can_run(xnnpack_candidate{n, model, shapes});
}

namespace {

struct subgraph_deleter {
    void operator()(xnn_subgraph* s) const noexcept { xnn_delete_subgraph(s); }
};

// Builds the subgraph of some nodes; remembers which node XNNPACK refused.
class partition_builder final : public xnnpack_values {
public:
    // Both arguments are kept by reference. One builder serves many build calls, one after
    // another.
    partition_builder(const model_def& model, const std::vector<shape_t>& shapes) : m_model(model), m_shapes(shapes) {}

    // `external[t]` marks tensors crossing the partition's border.
    std::unique_ptr<xnnpack_partition> build(const std::vector<const node*>& nodes, const std::vector<char>& external,
                                             pthreadpool_t pool, std::optional<std::size_t>& refused)
    {
        refused.reset();
        xnn_subgraph_t raw = nullptr;
        // Reserves one external id per tensor, so that value can pass the tensor number as the id.
        if (xnn_create_subgraph(static_cast<std::uint32_t>(m_model.tensors.size()), 0, &raw) != xnn_status_success) {
            return nullptr;
        }
        // Frees the subgraph on every way out, including success: the runtime is used without it
        // once created.
        std::unique_ptr<xnn_subgraph, subgraph_deleter> subgraph(raw);
        m_subgraph = raw;
        // Borrowed for this call only, so callers may pass a temporary.
        m_external = &external;
        // A refused attempt leaves ids and buffers of a deleted subgraph behind; all three lists
        // start afresh here.
        m_ids.assign(m_model.tensors.size(), XNN_INVALID_VALUE_ID);
        m_owned.clear();
        m_externals.clear();
        for (std::size_t k = 0; k < nodes.size(); ++k) {
            if (define(*nodes[k]) != xnn_status_success) {
                // Relative to the nodes passed in, not to the whole model. Failures further down
                // leave it empty, which tells the caller that no single node can be blamed.
                refused = k;
                return nullptr;
            }
        }
        xnn_runtime_t runtime = nullptr;
        if (xnn_create_runtime_v2(raw, pool, 0, &runtime) != xnn_status_success) {
            return nullptr;
        }
        // From here the partition owns the runtime, so a failed trial below deletes it too.
        auto partition = std::make_unique<xnnpack_partition>(runtime, pool, std::move(m_externals),
                                                             std::move(m_owned), nodes.size());
        // Try the runtime once on scratch buffers: some parameters are only
        // refused when the runtime is set up.
        std::vector<std::unique_ptr<byte_buffer>> scratch;
        std::vector<std::uint8_t*> data(m_model.tensors.size(), nullptr);
        for (const auto t : partition->external_tensors()) {
            // Elements are sized as floats because value defines every tensor as fp32. The scratch
            // memory is gone when this returns, so the caller must run setup with its own buffers
            // before invoking.
            scratch.push_back(std::make_unique<byte_buffer>(
                std::max<std::size_t>(element_count(m_shapes[static_cast<std::size_t>(t)]) * sizeof(float), 1)));
            data[static_cast<std::size_t>(t)] = scratch.back()->data();
        }
        if (!partition->setup(data)) {
            return nullptr;
        }
        return partition;
    }

    // A value private to the subgraph: static when `data` is given.
    std::uint32_t internal_value(const std::vector<std::size_t>& d, const void* data) override
    {
        std::uint32_t id = XNN_INVALID_VALUE_ID;
        // Passing the invalid id as external id lets XNNPACK choose one, so the value cannot clash
        // with a tensor's number. Static data is not copied here and has to stay alive as long as
        // the runtime.
        if (xnn_define_tensor_value(m_subgraph, xnn_datatype_fp32, d.size(), d.data(), data, XNN_INVALID_VALUE_ID, 0,
                                    &id)
            != xnn_status_success) {
            return XNN_INVALID_VALUE_ID;
        }
        return id;
    }

    std::uint32_t zero_bias(std::size_t channels) override
    {
        // Handed to the partition later, which keeps the data alive for the runtime. Each buffer
        // sits behind its own pointer, so its address holds while the list grows and moves.
        m_owned.push_back(std::make_unique<byte_buffer>(std::max<std::size_t>(channels, 1) * sizeof(float)));
        return internal_value({channels}, m_owned.back()->data());
    }

private:
    // Defines a tensor on first use and returns the remembered id afterwards. A tensor read by
    // several nodes thus stays one value, and an external one is listed once.
    std::uint32_t value(std::int32_t t)
    {
        const auto index = static_cast<std::size_t>(t);
        if (m_ids[index] != XNN_INVALID_VALUE_ID) {
            return m_ids[index];
        }
        const auto& def = m_model.tensors[index];
        const auto d = xnnpack_dims(m_shapes[index]);
        std::uint32_t flags = 0;
        const void* data = nullptr;
        // A constant brings its own data and a border tensor gets the interpreter's buffer. One
        // that is neither lives wholly inside the subgraph, in memory XNNPACK manages.
        if (def.is_constant()) {
            data = def.data->data();
        } else if ((*m_external)[index] != 0) {
            flags = (*m_external)[index] == 'i' ? XNN_VALUE_FLAG_EXTERNAL_INPUT : XNN_VALUE_FLAG_EXTERNAL_OUTPUT;
            m_externals.push_back(t);
        }
        std::uint32_t id = XNN_INVALID_VALUE_ID;
        if (xnn_define_tensor_value(m_subgraph, xnn_datatype_fp32, d.size(), d.data(), data,
                                    static_cast<std::uint32_t>(t), flags, &id)
            != xnn_status_success) {
            return XNN_INVALID_VALUE_ID;
        }
        m_ids[index] = id;
        return id;
    }

    // Defines the node's tensor inputs and output, then lets its rule define
    // the node.
    xnn_status define(const node& n)
    {
        const auto& rule = rule_of(n.kind);
        if (rule.xnnpack_define == nullptr) {
            return xnn_status_unsupported_parameter;
        }
        std::vector<std::uint32_t> in;
        for (std::size_t k = 0; k < n.inputs.size(); ++k) {
            // The placeholder keeps positions aligned with the node's inputs. Inputs past the
            // rule's count are not tensors to XNNPACK; the rule can still read them through the
            // node and model it is given.
            if (k >= rule.xnnpack_value_inputs || n.inputs[k] < 0) {
                in.push_back(XNN_INVALID_VALUE_ID);
                continue;
            }
            in.push_back(value(n.inputs[k]));
            if (in.back() == XNN_INVALID_VALUE_ID) {
                return xnn_status_invalid_parameter;
            }
        }
        // Only the first output is defined, so a node accepted here is treated as having one
        // result.
        const std::uint32_t out = value(n.outputs[0]);
        if (out == XNN_INVALID_VALUE_ID) {
            return xnn_status_invalid_parameter;
        }
        xnnpack_node x{m_subgraph, n, m_model, m_shapes, std::move(in), out, *this};
        return rule.xnnpack_define(x);
    }

    const model_def& m_model;
    const std::vector<shape_t>& m_shapes;
    xnn_subgraph_t m_subgraph = nullptr;
    const std::vector<char>* m_external = nullptr;
    std::vector<std::uint32_t> m_ids;
    std::vector<std::unique_ptr<byte_buffer>> m_owned;
    std::vector<std::int32_t> m_externals;
};

// Marks the tensors that cross the border of nodes [first, last): 'i' for
// those read inside but made outside, 'o' for those made inside and read
// after it or by the caller. Results nobody reads are 'o' too: XNNPACK gives
// no memory to a value without readers.
std::vector<char> border_tensors(const model_def& model, const std::vector<node>& nodes, std::size_t first,
                                 std::size_t last, const std::vector<char>& graph_output)
{
    // Example: nodes a to b, b to c, b to d, with the first two in the run. Then a is 'i', b is
    // 'o' because the third node reads it, c is 'o' because nothing inside reads it, and d stays
    // 0.
    std::vector<char> made_inside(model.tensors.size(), 0);
    std::vector<char> read_inside(model.tensors.size(), 0);
    std::vector<char> border(model.tensors.size(), 0);
    for (std::size_t k = first; k < last; ++k) {
        for (const auto t : nodes[k].inputs) {
            if (t < 0) {
                continue;
            }
            read_inside[static_cast<std::size_t>(t)] = 1;
            // Relies on execution order: a tensor made in the run is already marked when a later
            // node reads it. Constants are left out because their data goes into the subgraph.
            if (made_inside[static_cast<std::size_t>(t)] == 0 && !is_constant(model, t)) {
                border[static_cast<std::size_t>(t)] = 'i';
            }
        }
        for (const auto t : nodes[k].outputs) {
            made_inside[static_cast<std::size_t>(t)] = 1;
        }
    }
    // Nodes before the run cannot read its results, so only the later ones are searched.
    for (std::size_t k = last; k < nodes.size(); ++k) {
        for (const auto t : nodes[k].inputs) {
            if (t >= 0 && made_inside[static_cast<std::size_t>(t)] != 0) {
                border[static_cast<std::size_t>(t)] = 'o';
            }
        }
    }
    for (std::size_t t = 0; t < made_inside.size(); ++t) {
        if (made_inside[t] != 0 && (graph_output[t] != 0 || read_inside[t] == 0)) {
            border[t] = 'o';
        }
    }
    return border;
}

} // namespace

execution_plan plan_reference(const std::vector<node>& nodes)
{
    execution_plan plan;
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        plan.steps.push_back({false, k});
    }
    return plan;
}

execution_plan plan_with_xnnpack(const model_def& model, const std::vector<node>& nodes,
                                 const std::vector<shape_t>& shapes, pthreadpool_t pool)
{
    // Flags only ever change from 1 to 0, which is what bounds the number of rounds below.
    std::vector<char> delegated(nodes.size(), 0);
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        delegated[k] = xnnpack_can_run(nodes[k], model, shapes) ? 1 : 0;
    }
    std::vector<char> graph_output(model.tensors.size(), 0);
    for (const auto t : model.outputs) {
        graph_output[static_cast<std::size_t>(t)] = 1;
    }
    partition_builder builder(model, shapes);
    // Each refusal takes at least one node away from XNNPACK, so this ends.
    for (;;) {
        // Each round plans from the first node again, and partitions built before a refusal are
        // dropped with the old plan. Flags 1 1 0 1 1 give three steps: partition 0, node 2,
        // partition 1.
        execution_plan plan;
        bool refused_any = false;
        std::size_t k = 0;
        while (k < nodes.size() && !refused_any) {
            if (delegated[k] == 0) {
                plan.steps.push_back({false, k});
                ++k;
                continue;
            }
            std::size_t end = k;
            while (end < nodes.size() && delegated[end] != 0) {
                ++end;
            }
            std::vector<const node*> members;
            for (std::size_t j = k; j < end; ++j) {
                members.push_back(&nodes[j]);
            }
            std::optional<std::size_t> refused;
            auto partition = builder.build(members, border_tensors(model, nodes, k, end, graph_output), pool, refused);
            if (partition) {
                // The size is read before the partition is added, so it is the new partition's
                // index.
                plan.steps.push_back({true, plan.partitions.size()});
                plan.partitions.push_back(std::move(partition));
                k = end;
                continue;
            }
            refused_any = true;
            if (refused) {
                // The builder counts from the start of the run: with k = 3 and refused 1, node 4
                // is taken out. The next round then splits the run around it.
                delegated[k + *refused] = 0;
                break;
            }
            // The runtime as a whole was refused: find the nodes XNNPACK
            // refuses on their own; if none, give up on the whole run.
            bool found = false;
            for (std::size_t j = k; j < end; ++j) {
                std::optional<std::size_t> single_refused;
                // The border is worked out anew for the single node, since tensors internal to the
                // run now cross it. The trial partition is discarded; only its success matters.
                if (!builder.build({&nodes[j]}, border_tensors(model, nodes, j, j + 1, graph_output), pool,
                                   single_refused)) {
                    delegated[j] = 0;
                    found = true;
                }
            }
            if (!found) {
                // Each node passes alone but not together, so the whole run goes to the plain
                // kernels, which also guarantees progress.
                std::fill(delegated.begin() + static_cast<std::ptrdiff_t>(k),
                          delegated.begin() + static_cast<std::ptrdiff_t>(end), 0);
            }
        }
        if (!refused_any) {
            return plan;
        }
    }
}

} // namespace zyk::tflite
