/*
 * Loads a network's runner and keeps it only when the feature can use it, a null runner standing
 * for no network.
 */
#include <zyk/recognizer/internal/nn/runner_holder.hpp>

#include <zyk/utils/resource_manager.hpp>

#include <exception>

namespace zyk::nn {

std::unique_ptr<runner> load_runner(const std::string& model, const std::string& name, severity_logger& logger,
    tflite_runner::mode mode, unsigned threads)
{
    // Stays outside the try, so that its error reaches the caller instead of becoming a null
    // runner.
    static_cast<void>(resource_manager::instance());
    try {
        return std::make_unique<tflite_runner>(model, name, mode, threads);
    } catch (const std::exception& e) {
        ZYK_LOG(logger, severity_level::warning)
            << "The network " << model << " is not available and will not be tried again: " << e.what();
        return nullptr;
    }
}

void runner_holder::use(std::unique_ptr<runner> r, const fit_fn& fit)
{
    m_runner.reset();
    // The order matters: `fit` is only called with a runner that exists and is valid.
    if (r != nullptr && r->is_valid() && fit(*r)) {
        m_runner = std::move(r);
    }
}

void runner_holder::reset() const
{
    if (m_runner != nullptr) {
        m_runner->reset();
    }
}

} // namespace zyk::nn
