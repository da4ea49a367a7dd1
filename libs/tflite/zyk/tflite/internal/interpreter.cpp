#include <zyk/tflite/internal/interpreter.hpp>

#include <zyk/tflite/internal/operators/operator.hpp>
#include <zyk/tflite/internal/reference_kernels.hpp>

#include <algorithm>
#include <cstring>

namespace zyk::tflite {

pool_ptr make_pool(int threads)
{
    if (threads <= 1) {
        return nullptr;
    }
    pthreadpool_t pool = pthreadpool_create(static_cast<std::size_t>(threads));
    if (pool == nullptr) {
        return nullptr;
    }
    return {pool, pthreadpool_destroy};
}

TfLiteType api_type(element_type type) noexcept
{
    switch (type) {
    case element_type::float32: return kTfLiteFloat32;
    case element_type::float16: return kTfLiteFloat16;
    case element_type::int32: return kTfLiteInt32;
    case element_type::uint8: return kTfLiteUInt8;
    case element_type::int64: return kTfLiteInt64;
    case element_type::string: return kTfLiteString;
    case element_type::boolean: return kTfLiteBool;
    case element_type::int16: return kTfLiteInt16;
    case element_type::complex64: return kTfLiteComplex64;
    case element_type::int8: return kTfLiteInt8;
    case element_type::float64: return kTfLiteFloat64;
    }
    return kTfLiteNoType;
}

interpreter::interpreter(std::shared_ptr<const model_def> model, int threads, bool use_xnnpack,
                         pool_ptr xnnpack_pool)
    : m_model(std::move(model)), m_pool(make_pool(threads)), m_xnnpack_pool(std::move(xnnpack_pool))
{
    const auto& tensors = m_model->tensors;
    m_shapes.reserve(tensors.size());
    for (const auto& t : tensors) {
        m_shapes.push_back(t.shape);
    }
    check_graph();
    m_nodes.reserve(m_model->operators.size());
    for (std::size_t k = 0; k < m_model->operators.size(); ++k) {
        m_nodes.push_back(prepare_node(*m_model, k, m_shapes));
    }
    m_plan = use_xnnpack ? plan_with_xnnpack(*m_model, m_nodes, m_shapes, m_xnnpack_pool.get())
                         : plan_reference(m_nodes);
    // Only some plain kernels (the convolutions and fully connected layers)
    // use the pool; without them it is not kept.
    const bool parallel = std::any_of(m_plan.steps.begin(), m_plan.steps.end(), [this](const execution_step& step) {
        return !step.xnnpack && rule_of(m_nodes[step.index].kind).uses_pool;
    });
    if (!parallel) {
        m_pool.reset();
    }

    m_tensors.resize(tensors.size());
    m_data.assign(tensors.size(), nullptr);
    for (std::size_t t = 0; t < tensors.size(); ++t) {
        auto& record = m_tensors[t];
        record.type = api_type(tensors[t].type);
        record.dims = m_shapes[t];
        record.name = tensors[t].name.c_str();
        record.bytes = element_count(m_shapes[t]) * element_size(tensors[t].type);
        record.is_constant = tensors[t].is_constant();
        if (record.is_constant) {
            // Constants are read only; the C API hands out non-const data.
            record.data = const_cast<std::uint8_t*>(tensors[t].data->data());
            m_data[t] = record.data;
        }
    }
}

interpreter::~interpreter() = default;

// Every tensor an operator reads must be a constant, a variable, a graph
// input or the output of an earlier operator. Operators write only tensors
// that nothing gave or wrote before and nothing read before: an operator
// computes its output's shape, and every reader must see that shape.
void interpreter::check_graph() const
{
    const auto& tensors = m_model->tensors;
    std::vector<char> given(tensors.size(), 0);
    std::vector<char> written(tensors.size(), 0);
    std::vector<char> read(tensors.size(), 0);
    for (std::size_t t = 0; t < tensors.size(); ++t) {
        given[t] = tensors[t].is_constant() || tensors[t].is_variable ? 1 : 0;
    }
    for (const auto t : m_model->inputs) {
        const auto& def = tensors[static_cast<std::size_t>(t)];
        if (element_size(def.type) == 0) {
            throw model_error("Graph input '" + def.name + "' has an unsupported type");
        }
        given[static_cast<std::size_t>(t)] = 1;
    }
    for (std::size_t k = 0; k < m_model->operators.size(); ++k) {
        const auto& op = m_model->operators[k];
        const auto where = operator_name(op) + " (node " + std::to_string(k) + ")";
        for (const auto t : op.inputs) {
            if (t < 0) {
                continue;
            }
            const auto index = static_cast<std::size_t>(t);
            const auto& def = tensors[index];
            if (def.sparse) {
                throw model_error(where + ": sparse tensor '" + def.name + "' must go through DENSIFY");
            }
            // An empty tensor has nothing to read: converters leave empty
            // constants (a scalar's shape) without data.
            if (given[index] == 0 && written[index] == 0 && element_count(m_shapes[index]) != 0) {
                throw model_error(where + ": tensor '" + def.name + "' is read before it is written");
            }
            read[index] = 1;
        }
        for (const auto t : op.outputs) {
            const auto index = static_cast<std::size_t>(t);
            const auto& def = tensors[index];
            if (given[index] != 0 || written[index] != 0) {
                throw model_error(where + ": output tensor '" + def.name + "' is written twice or is read only");
            }
            if (read[index] != 0) {
                throw model_error(where + ": output tensor '" + def.name + "' is read before it is written");
            }
            if (element_size(def.type) == 0) {
                throw model_error(where + ": output tensor '" + def.name + "' has an unsupported type");
            }
            written[index] = 1;
        }
    }
    for (const auto t : m_model->outputs) {
        const auto index = static_cast<std::size_t>(t);
        if (given[index] == 0 && written[index] == 0 && element_count(m_shapes[index]) != 0) {
            throw model_error("Graph output '" + tensors[index].name + "' is never written");
        }
    }
}

std::vector<char> interpreter::tensors_needing_buffers() const
{
    std::vector<char> needed(m_model->tensors.size(), 0);
    auto mark = [&](std::int32_t t) {
        if (t >= 0) {
            needed[static_cast<std::size_t>(t)] = 1;
        }
    };
    for (const auto t : m_model->inputs) {
        mark(t);
    }
    for (const auto t : m_model->outputs) {
        mark(t);
    }
    for (std::size_t t = 0; t < m_model->tensors.size(); ++t) {
        if (m_model->tensors[t].is_variable) {
            needed[t] = 1;
        }
    }
    for (const auto& step : m_plan.steps) {
        if (step.xnnpack) {
            for (const auto t : m_plan.partitions[step.index]->external_tensors()) {
                mark(t);
            }
        } else {
            for (const auto t : m_nodes[step.index].inputs) {
                mark(t);
            }
            for (const auto t : m_nodes[step.index].outputs) {
                mark(t);
            }
        }
    }
    for (std::size_t t = 0; t < needed.size(); ++t) {
        if (m_model->tensors[t].is_constant()) {
            needed[t] = 0;
        }
    }
    return needed;
}

std::size_t interpreter::planned_bytes() const noexcept
{
    const auto needed = tensors_needing_buffers();
    std::size_t total = 0;
    for (std::size_t t = 0; t < needed.size(); ++t) {
        if (needed[t] != 0) {
            total += m_tensors[t].bytes;
        }
    }
    return total;
}

void interpreter::allocate()
{
    if (m_allocated) {
        return;
    }
    const auto needed = tensors_needing_buffers();
    m_buffers.clear();
    for (std::size_t t = 0; t < needed.size(); ++t) {
        if (needed[t] == 0) {
            continue;
        }
        m_buffers.push_back(std::make_unique<byte_buffer>(std::max<std::size_t>(m_tensors[t].bytes, 1)));
        m_data[t] = m_buffers.back()->data();
        m_tensors[t].data = m_data[t];
    }
    for (const auto& partition : m_plan.partitions) {
        if (!partition->setup(m_data)) {
            throw model_error("XNNPACK could not set up its runtime");
        }
    }
    warm_up();
    m_allocated = true;
}

// An XNNPACK runtime first touches its workspace (the partition's inner
// tensors, megabytes for the full-range face detector) and much of its code
// when it first runs: the first invoke cost several times a later one, almost
// all of it in page faults. Running each runtime once here, on the zeroed
// buffers, moves that cost to allocation so that the first camera frame is
// not late. The plain kernels have nothing to set up (their buffers are
// zeroed when made) and are not run. A model with variable tensors is left
// alone: its state changes only when the caller invokes.
void interpreter::warm_up()
{
    const bool has_variables = std::any_of(m_model->tensors.begin(), m_model->tensors.end(),
                                           [](const tensor_def& t) { return t.is_variable; });
    if (m_plan.partitions.empty() || has_variables) {
        return;
    }
    for (const auto& partition : m_plan.partitions) {
        if (!partition->invoke()) {
            throw model_error("XNNPACK failed to run a partition");
        }
    }
    // What the runs wrote must not show before the first invoke.
    for (const auto& buffer : m_buffers) {
        std::memset(buffer->data(), 0, buffer->size());
    }
    m_warmed_up = true;
}

void interpreter::invoke()
{
    if (!m_allocated) {
        throw model_error("Invoke called before the tensors were allocated");
    }
    const kernel_context context{m_shapes, m_data, *m_model, m_pool.get()};
    for (const auto& step : m_plan.steps) {
        if (step.xnnpack) {
            if (!m_plan.partitions[step.index]->invoke()) {
                throw model_error("XNNPACK failed to run a partition");
            }
        } else {
            run_reference(m_nodes[step.index], context);
        }
    }
}

void interpreter::reset_variables()
{
    for (std::size_t t = 0; t < m_tensors.size(); ++t) {
        if (m_model->tensors[t].is_variable && m_tensors[t].data != nullptr) {
            std::memset(m_tensors[t].data, 0, m_tensors[t].bytes);
        }
    }
}

TfLiteTensor* interpreter::input(std::size_t i)
{
    return i < m_model->inputs.size() ? &m_tensors[static_cast<std::size_t>(m_model->inputs[i])] : nullptr;
}

TfLiteTensor* interpreter::output(std::size_t i)
{
    return i < m_model->outputs.size() ? &m_tensors[static_cast<std::size_t>(m_model->outputs[i])] : nullptr;
}

std::size_t interpreter::delegated_node_count() const noexcept
{
    std::size_t count = 0;
    for (const auto& partition : m_plan.partitions) {
        count += partition->node_count();
    }
    return count;
}

} // namespace zyk::tflite
