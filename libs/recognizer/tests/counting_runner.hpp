#pragma once

// A network runner that hands every call to another and counts its runs: how
// often a feature runs its real network, in tests and benchmarks.

#include <zyk/recognizer/internal/nn/runner.hpp>

#include <cstdint>
#include <memory>
#include <utility>

namespace zyk::test {

class counting_runner final : public nn::runner {
public:
    // Adds one to `runs` at every invoke.
    counting_runner(std::unique_ptr<nn::runner> inner, std::int64_t& runs)
        : m_inner(std::move(inner))
        , m_runs(&runs)
    {
    }

    [[nodiscard]] bool is_valid() const noexcept override { return m_inner->is_valid(); }
    [[nodiscard]] nn::tensor_shape get_input_shape(std::uint64_t index) const override
    {
        return m_inner->get_input_shape(index);
    }
    [[nodiscard]] nn::tensor_shape get_output_shape(std::uint64_t index) const override
    {
        return m_inner->get_output_shape(index);
    }
    counting_runner& push_input(const float* data, const nn::tensor_shape& shape) override
    {
        m_inner->push_input(data, shape);
        return *this;
    }
    counting_runner& get_output(std::uint64_t index, float* data, const nn::tensor_shape& shape) override
    {
        m_inner->get_output(index, data, shape);
        return *this;
    }
    counting_runner& pop_output(float* data, const nn::tensor_shape& shape) override
    {
        m_inner->pop_output(data, shape);
        return *this;
    }
    counting_runner& invoke() override
    {
        ++*m_runs;
        m_inner->invoke();
        return *this;
    }
    void reset() override { m_inner->reset(); }

private:
    std::unique_ptr<nn::runner> m_inner;
    std::int64_t* m_runs;
};

} // namespace zyk::test
