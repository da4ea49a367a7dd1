#include <zyk/tflite/internal/reference_kernels.hpp>

#include <zyk/tflite/internal/operators/operator.hpp>

namespace zyk::tflite {

void run_reference(const node& n, const kernel_context& context)
{
    // An empty result needs no work (and its loops could still be long).
    if (element_count(context.shapes[static_cast<std::size_t>(n.outputs[0])]) == 0) {
        return;
    }
    // Only operators whose prepare step succeeds are run, and every one of
    // those has a kernel.
    rule_of(n.kind).run(kernel_args(n, context));
}

} // namespace zyk::tflite
