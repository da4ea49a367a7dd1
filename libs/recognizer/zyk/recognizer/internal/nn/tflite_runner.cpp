/*
 * Makes a TFLite interpreter and runs it on a scheduler that the mode picks: the calling thread,
 * or one dedicated thread. The constructor reads the model and tries the requested mode, then one
 * fallback mode. After that a caller fills the inputs in order, calls invoke() and takes the
 * outputs in order, with two cursors keeping the place between calls. Creating, invoking,
 * resetting and releasing go through the scheduler, while tensor copies run on the calling thread.
 * The interpreter uses the delegate, the model bytes and the log functor, so it is released before
 * them.
 */
#include <zyk/recognizer/internal/nn/tflite_runner_impl.hpp>

#include <zyk/async/schedulers.hpp>
#include <zyk/async/task.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/module_loggers.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <utility>

namespace zyk::nn {

tflite_calls& runner_calls() noexcept
{
    // One table serves the runners of the whole process, so replacing an entry changes later calls
    // of runners that already exist too.
    static tflite_calls calls;
    return calls;
}

// Where interpreter work runs. A task whose handle is dropped without running
// ends with async::task_not_executed, so a waiting caller never hangs.
class i_scheduler {
public:
    virtual ~i_scheduler() = default;
    virtual void schedule(async::task_run_handle t) = 0;
};

namespace {

// Runs each task at once on the calling thread.
class inline_scheduler final : public i_scheduler {
public:
    // The task has finished when this returns, so the get() that follows a spawn does not block.
    void schedule(async::task_run_handle t) override { t.run(); }
};

// Runs every task on one thread of its own, joined on destruction.
class tp_scheduler final : public i_scheduler {
public:
    void schedule(async::task_run_handle t) override { m_pool.schedule(std::move(t)); }

private:
    // A single thread keeps the tasks in order and gives the interpreter the same thread from
    // creation to release.
    async::threadpool_scheduler m_pool{1};
};

severity_logger& module_logger()
{
    return module_loggers::tflite_runner();
}

// The model runtime's error reporter: its texts go to the runner's logger.
void report_error(void* user_data, const char* format, va_list args)
{
    // vsnprintf cuts a longer text to 1023 characters and still ends it with a null character.
    char buffer[1024] = {};
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    // user_data is the address of impl::log_functor, which create_interpreter registers, so the
    // functor has to outlive the interpreter. An empty functor drops the text.
    const auto& log = *static_cast<const logged_object::log_functor*>(user_data);
    if (log) {
        log(buffer, severity_level::info);
    }
}

struct options_deleter {
    void operator()(TfLiteInterpreterOptions* p) const noexcept { TfLiteInterpreterOptionsDelete(p); }
};

struct model_deleter {
    void operator()(TfLiteModel* p) const noexcept { TfLiteModelDelete(p); }
};

[[nodiscard]] bool is_gpu_mode(tflite_runner::mode m) noexcept
{
    return m == tflite_runner::mode::gpu || m == tflite_runner::mode::gpu_alt || m == tflite_runner::mode::gpu_own_thread;
}

[[nodiscard]] tensor_shape shape_of(const TfLiteTensor& tensor)
{
    // Dimensions are counted from the last one, and a missing one counts as 1. A tensor of [1,
    // 256, 128, 3] gives {128, 256, 3}, and one of [1, 10] gives {1, 1, 10}.
    const auto dims = TfLiteTensorNumDims(&tensor);
    const auto dim = [&](std::int32_t from_end) -> std::int64_t {
        return dims >= from_end ? TfLiteTensorDim(&tensor, dims - from_end) : 1;
    };
    return {dim(2), dim(3), dim(1)};
}

[[nodiscard]] std::size_t byte_count(const tensor_shape& shape) noexcept
{
    return static_cast<std::size_t>(shape.element_count()) * sizeof(float);
}

} // namespace

// --- impl ------------------------------------------------------------------

tflite_runner::impl::impl() = default;

tflite_runner::impl::~impl()
{
    tear_down();
}

// Also false while there is no scheduler, before initialize() and after tear_down(), because a
// dynamic_cast of null yields null.
bool tflite_runner::impl::runs_on_own_thread() const noexcept
{
    return dynamic_cast<const tp_scheduler*>(scheduler.get()) != nullptr;
}

// Needs a scheduler, so initialize() comes first. A task already running on the runner's own
// thread must not call this: it would wait for a task queued behind itself.
void tflite_runner::impl::run_on_scheduler(std::function<void()> fn)
{
    async::spawn(*scheduler, std::move(fn)).get();
}

bool tflite_runner::impl::initialize(const TfLiteModel& model, mode m, unsigned threads)
{
    // Records the mode being tried, so after a fallback it holds the fallback mode, which
    // input_to_write() checks.
    current_mode = m;
    if (m == mode::gpu_own_thread) {
        scheduler = std::make_unique<tp_scheduler>();
    } else {
        scheduler = std::make_unique<inline_scheduler>();
    }
    // The model is captured by reference, which holds because get() keeps this call waiting until
    // the task is done.
    return async::spawn(*scheduler, [this, &model, threads] { return create_interpreter(model, threads); }).get();
}

// Leaves the delegate empty for the cpu mode and for the GPU modes alike; create_interpreter()
// takes an empty delegate as a failure in any mode but cpu.
void tflite_runner::impl::create_delegate(unsigned threads)
{
    // An interpreter of an earlier attempt may still use the old delegate.
    interpreter.reset();
    delegate.reset();
    if (current_mode == mode::xnnpack) {
        auto options = TfLiteXNNPackDelegateOptionsDefault();
        options.num_threads = static_cast<std::int32_t>(threads);
        delegate.reset(runner_calls().create_xnnpack_delegate(&options));
    } else if (is_gpu_mode(current_mode)) {
        ZYK_LOG(module_logger(), severity_level::warning) << "GPU delegate is not supported on this platform";
    }
}

bool tflite_runner::impl::create_interpreter(const TfLiteModel& model, unsigned threads)
{
    const auto failed = [](const char* message) {
        ZYK_LOG(module_logger(), severity_level::error) << message;
        return false;
    };
    // The options are needed just until the interpreter is made, so they are freed when this
    // method returns.
    const std::unique_ptr<TfLiteInterpreterOptions, options_deleter> options(TfLiteInterpreterOptionsCreate());
    if (!options) {
        return failed("TFLite options creation failed");
    }
    TfLiteInterpreterOptionsSetNumThreads(options.get(), static_cast<std::int32_t>(threads));
    TfLiteInterpreterOptionsSetErrorReporter(options.get(), report_error, &log_functor);
    create_delegate(threads);
    if (delegate) {
        // The interpreter uses the delegate without owning it, hence a separate member that is
        // released later.
        TfLiteInterpreterOptionsAddDelegate(options.get(), delegate.get());
    } else if (current_mode != mode::cpu) {
        return failed("TFLite delegate creation failed");
    }
    interpreter.reset(TfLiteInterpreterCreate(&model, options.get()));
    if (!interpreter) {
        return failed("TFLite interpreter creation failed");
    }
    // Input and output tensors have no memory to copy to or from before this succeeds.
    if (TfLiteInterpreterAllocateTensors(interpreter.get()) != kTfLiteOk) {
        return failed("TFLite allocation tensors is failed");
    }
    return true;
}

// Can be called again: a second call finds no scheduler and empty pointers, and does nothing.
void tflite_runner::impl::tear_down() noexcept
{
    if (scheduler) {
        const auto release = [this] {
            // The interpreter goes first because it still refers to the three things released
            // after it.
            interpreter.reset();
            delegate.reset();
            model_bytes = {};
            log_functor = nullptr;
        };
        try {
            run_on_scheduler(release);
        } catch (...) {
            // The scheduler could not run it: release here.
            release();
        }
        // Destroying the scheduler may join its thread, which that thread could not do to itself,
        // so this stays outside the task.
        scheduler.reset();
    }
    interpreter.reset();
    delegate.reset();
}

// --- runner ----------------------------------------------------------------

unsigned tflite_runner::thread_count(unsigned requested, unsigned hardware_threads) noexcept
{
    // With 8 hardware threads a request of 0 or 4 gives 2 and a request of 1 gives 1; with 2
    // hardware threads each of these gives 1. An unknown hardware count, reported as 0, also gives
    // 1.
    const unsigned default_count = hardware_threads > 3 ? 2 : 1;
    return requested != 0 && requested < default_count ? requested : default_count;
}

tflite_runner::tflite_runner(const std::string& model_path, const std::string& name, mode requested, unsigned threads)
    : logged_object(name.c_str())
    , m_impl(std::make_unique<impl>())
{
    // TfLiteModelCreate does not copy the buffer, so the bytes stay in the impl for as long as the
    // interpreter lives. The model object itself may go at the end of the constructor.
    m_impl->model_bytes = resource_manager::instance().read_binary(model_path);
    const std::unique_ptr<TfLiteModel, model_deleter> model(
        TfLiteModelCreate(m_impl->model_bytes.data(), m_impl->model_bytes.size()));
    if (!model) {
        throw std::runtime_error(ZYK_LOCATED("TFLite model is null"));
    }
    const auto count = thread_count(threads, std::thread::hardware_concurrency());
    // Set before initialize(), so that errors reported while the interpreter is being made already
    // reach the logger.
    m_impl->log_functor = get_log_functor();
    if (!m_impl->initialize(*model, requested, count)) {
        ZYK_LOG(get_logger(), severity_level::warning) << "TFlite failed to init with requested mode, trying fallback...";
        // gpu falls back to xnnpack; the other modes fall back to cpu.
        const auto fallback = requested == mode::gpu ? mode::xnnpack : mode::cpu;
        if (!m_impl->initialize(*model, fallback, count)) {
            throw std::runtime_error(ZYK_LOCATED("TFLite failed to init with fallback mode"));
        }
    }
}

tflite_runner::~tflite_runner()
{
    // Needs the complete impl type, which is why the destructor is defined in this source.
    m_impl.reset();
}

bool tflite_runner::is_valid() const noexcept
{
    return m_impl->interpreter != nullptr;
}

namespace {

// Logs the located text on the runner's logger and raises it.
[[noreturn]] void fail(const logged_object& runner, const std::string& text)
{
    ZYK_LOG(runner.get_logger(), severity_level::error) << text;
    throw std::runtime_error(text);
}

} // namespace

tensor_shape tflite_runner::get_input_shape(std::uint64_t index) const
{
    if (!m_impl->interpreter) {
        return {};
    }
    // TFLite returns null for an index out of range, which the check below turns into the
    // exception.
    const auto* tensor = TfLiteInterpreterGetInputTensor(m_impl->interpreter.get(), static_cast<std::int32_t>(index));
    if (tensor == nullptr) {
        fail(*this, ZYK_LOCATED(ZYK_TEXT("No input with index: " << index)));
    }
    return shape_of(*tensor);
}

tensor_shape tflite_runner::get_output_shape(std::uint64_t index) const
{
    if (!m_impl->interpreter) {
        return {};
    }
    const auto* tensor = TfLiteInterpreterGetOutputTensor(m_impl->interpreter.get(), static_cast<std::int32_t>(index));
    if (tensor == nullptr) {
        fail(*this, ZYK_LOCATED(ZYK_TEXT("No output with index: " << index)));
    }
    return shape_of(*tensor);
}

tflite_runner& tflite_runner::push_input(const float* data, const tensor_shape& shape)
{
    const auto index = m_impl->input_cursor;
    auto* tensor = TfLiteInterpreterGetInputTensor(m_impl->interpreter.get(), static_cast<std::int32_t>(index));
    if (tensor == nullptr) {
        fail(*this, ZYK_LOCATED(ZYK_TEXT("No input with index: " << index)));
    }
    // TFLite refuses the copy unless the byte count equals the tensor's size, so a wrong shape
    // raises here and the cursor stays on the same input.
    if (TfLiteTensorCopyFromBuffer(tensor, data, byte_count(shape)) != kTfLiteOk) {
        fail(*this, ZYK_LOCATED("TFLite input copy error"));
    }
    ++m_impl->input_cursor;
    return *this;
}

// Lets a caller write the next input in place instead of copying it. Null leaves the cursor alone,
// so a push_input() that follows fills the same input.
float* tflite_runner::input_to_write(const tensor_shape& shape)
{
    if (m_impl->current_mode != mode::xnnpack && m_impl->current_mode != mode::cpu) {
        return nullptr;
    }
    auto* tensor
        = TfLiteInterpreterGetInputTensor(m_impl->interpreter.get(), static_cast<std::int32_t>(m_impl->input_cursor));
    // The caller writes floats with no further check, so both the element type and the exact size
    // must match.
    if (tensor == nullptr || TfLiteTensorType(tensor) != kTfLiteFloat32 || TfLiteTensorByteSize(tensor) != byte_count(shape)) {
        return nullptr;
    }
    auto* data = static_cast<float*>(TfLiteTensorData(tensor));
    if (data != nullptr) {
        ++m_impl->input_cursor;
    }
    return data;
}

// Reads by index without moving the output cursor, so it can be mixed with pop_output().
tflite_runner& tflite_runner::get_output(std::uint64_t index, float* data, const tensor_shape& shape)
{
    const auto* tensor = TfLiteInterpreterGetOutputTensor(m_impl->interpreter.get(), static_cast<std::int32_t>(index));
    if (tensor == nullptr) {
        fail(*this, ZYK_LOCATED(ZYK_TEXT("No output with index: " << index)));
    }
    if (TfLiteTensorCopyToBuffer(tensor, data, byte_count(shape)) != kTfLiteOk) {
        fail(*this, ZYK_LOCATED("TFLite output copy error"));
    }
    return *this;
}

tflite_runner& tflite_runner::pop_output(float* data, const tensor_shape& shape)
{
    get_output(m_impl->output_cursor, data, shape);
    ++m_impl->output_cursor;
    return *this;
}

tflite_runner& tflite_runner::invoke()
{
    // Both cursors go back before the run, so they are at 0 even when it fails.
    m_impl->input_cursor = 0;
    m_impl->output_cursor = 0;
    m_impl->run_on_scheduler([this] {
        if (runner_calls().invoke(m_impl->interpreter.get()) != kTfLiteOk) {
            // Raised inside the task; run_on_scheduler() passes the exception on to the caller of
            // invoke().
            fail(*this, ZYK_LOCATED("TFLite Invoke error"));
        }
    });
    return *this;
}

void tflite_runner::reset()
{
    m_impl->input_cursor = 0;
    m_impl->output_cursor = 0;
    m_impl->run_on_scheduler([this] {
        if (m_impl->interpreter) {
            TfLiteInterpreterResetVariableTensors(m_impl->interpreter.get());
        }
    });
}

} // namespace zyk::nn
