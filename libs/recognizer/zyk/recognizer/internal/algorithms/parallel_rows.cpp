#include <zyk/recognizer/internal/algorithms/parallel_rows.hpp>

#include <opencv2/core/utility.hpp>

#if defined(__SANITIZE_THREAD__)
#define ZYK_RECOGNIZER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZYK_RECOGNIZER_TSAN 1
#endif
#endif

#ifdef ZYK_RECOGNIZER_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace zyk::algorithms {

#ifdef ZYK_RECOGNIZER_TSAN

namespace {

// A stripe's first access to what the caller wrote, its body included, comes
// after the acquire: the pool reaches it through its virtual call, and the
// acquire takes only the address of a member.
class ordered_rows final : public cv::ParallelLoopBody {
public:
    explicit ordered_rows(const std::function<void(const cv::Range&)>& body) : m_body(body)
    {
        __tsan_release(&m_before);
    }

    void operator()(const cv::Range& stripe) const override
    {
        __tsan_acquire(&m_before);
        m_body(stripe);
        __tsan_release(&m_after);
    }

    void done() { __tsan_acquire(&m_after); }

private:
    const std::function<void(const cv::Range&)>& m_body;
    mutable char m_before = 0;
    mutable char m_after = 0;
};

} // namespace

void parallel_rows(const cv::Range& rows, const std::function<void(const cv::Range&)>& body)
{
    ordered_rows loop(body);
    cv::parallel_for_(rows, loop);
    loop.done();
}

#else

void parallel_rows(const cv::Range& rows, const std::function<void(const cv::Range&)>& body)
{
    cv::parallel_for_(rows, body);
}

#endif

} // namespace zyk::algorithms
