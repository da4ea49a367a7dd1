// One frame through the task graph: order along dependencies, concurrency of
// independent features, the processing thread, and failed frames.

#include "test_features.hpp"

#include <zyk/recognizer/internal/nn/tflite_runner.hpp>
#include <zyk/recognizer/internal/nn/tflite_runner_impl.hpp>
#include <zyk/recognizer/internal/recognizer_impl.hpp>
#include <zyk/recognizer/recognizer.hpp>

#include <zyk/testing/located.hpp>
#include <zyk/testing/log_capture.hpp>
#include <zyk/testing/manual_clock.hpp>
#include <zyk/testing/wait.hpp>
#include <zyk/utils/clock.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using zyk::recognizer;
using zyk::severity_level;
using zyk::test::add_picture;
using namespace std::chrono_literals;

// Handed to located() to build the expected text of errors that carry their source position. The
// tests pass the logged text through without_line() first, so the comparison does not depend on a
// line number.
const std::string recognizer_path = "libs/recognizer/zyk/recognizer/recognizer";

// The clock the recognizer stamps frames with.
std::uint64_t now_ns()
{
    // Reads the same clock as the frame stamps, so values from here can be compared directly with
    // recognizer_start_ns. While a manual_clock is in place, this reads that clock too.
    return static_cast<std::uint64_t>(zyk::monotonic_count());
}

// How a graph_feature ends its run: normally, with a std::runtime_error whose text can be logged,
// or with a thrown int that has no text to log.
enum class failure { none, standard, other };

// Notes when and where it ran; `work` runs in the middle.
template<typename Tag>
class graph_feature : public zyk::features::base<graph_feature<Tag>> {
public:
    explicit graph_feature(bool on_processing_thread = false)
        : zyk::features::base<graph_feature<Tag>>("graph")
    {
        this->set_runs_on_processing_thread(on_processing_thread);
    }

    // The thread and start stamp are taken before `work`, the count and end stamp after it. A run
    // that throws leaves by way of the exception, so `frames` counts successful runs only and
    // `finished` keeps its earlier value.
    void process_impl(zyk::frame_data&) override
    {
        thread = std::this_thread::get_id();
        started = now_ns();
        if (work) {
            work();
        }
        if (fails == failure::standard) {
            throw std::runtime_error("feature failed");
        }
        if (fails == failure::other) {
            // An int does not derive from std::exception, so a handler for that type misses it;
            // the expected log line then ends without a detail.
            throw 42;
        }
        ++frames;
        finished = now_ns();
    }

    std::function<void()> work;
    failure fails = failure::none;
    std::atomic<int> frames{0};
    std::atomic<std::uint64_t> started{0};
    std::atomic<std::uint64_t> finished{0};
    // Not atomic, unlike the stamps: the tests read it only after process() has returned.
    std::thread::id thread;
};

// The tags are never defined, because they serve only as template arguments. Each one makes a
// separate feature class with an id of its own, although all of them pass the same name "graph" to
// the base.
struct tag_a;
struct tag_b;
struct tag_c;
using graph_feature_a = graph_feature<tag_a>;
using graph_feature_b = graph_feature<tag_b>;
using graph_feature_c = graph_feature<tag_c>;

// Gives each test a recognizer, a log capture and three features that are not yet registered. A
// test sets up `work`, registers features with add_entry(), picks the wanted ids with
// set_features_ids() and then calls process(). `logs` is declared before `rec`, so it exists
// before the recognizer is built and outlives it.
class task_graph_test : public ::testing::Test {
protected:
    // Appends a registry entry that hands out `f`.
    void add_entry(const std::shared_ptr<zyk::interfaces::feature>& f, const std::vector<std::uint64_t>& deps = {},
        zyk::features::run_mode run_mode = zyk::features::run_mode::light)
    {
        zyk::features::feature_registry_entry entry;
        entry.id = f->get_id();
        // The factory returns the very instance the test holds, so its counters and stamps can be
        // read after the frame. Replacing `a`, `b` or `c` after this call has no effect on the
        // entry.
        entry.factory = [f](zyk::features::options_storage&) { return f; };
        // std::copy writes into slots the entry already has and adds none, so `deps` must not hold
        // more ids than there are slots.
        std::copy(deps.begin(), deps.end(), entry.deps.begin());
        entry.run_mode = run_mode;
        // Entries keep the order of the calls, and a dependency has to be added before the feature
        // that needs it.
        zyk::impl_of(rec).registry().push_back(std::move(entry));
    }

    bool process(zyk::frame_data& f) { return rec.process(f); }

    [[nodiscard]] std::vector<std::string> errors() const { return logs.messages(severity_level::error); }

    zyk::testing::log_capture logs;
    recognizer rec{recognizer::synchronous, 2};
    std::atomic<int> callbacks{0};
    // Kept as a member so that a test can give the same counter to a recognizer of its own, as the
    // failure cases do.
    std::shared_ptr<recognizer::data_processed_callback> callback =
        std::make_shared<recognizer::data_processed_callback>([this](zyk::frame_data&) { ++callbacks; });
    std::shared_ptr<graph_feature_a> a = std::make_shared<graph_feature_a>();
    std::shared_ptr<graph_feature_b> b = std::make_shared<graph_feature_b>();
    std::shared_ptr<graph_feature_c> c = std::make_shared<graph_feature_c>();

    void SetUp() override { rec.set_on_data_processed_callback(callback); }
};

TEST_F(task_graph_test, a_frame_without_features_is_stamped_counted_and_published)
{
    rec.set_features_ids({});
    zyk::frame_data f;
    add_picture(f);
    const auto before = now_ns();
    ASSERT_TRUE(process(f));
    const auto after = now_ns();
    EXPECT_GE(f.recognizer_start_ns, before);
    // Together with the check above, this places the whole stamped interval between the two
    // readings taken around the call.
    EXPECT_LE(f.recognizer_start_ns + f.process_duration_ns, after);
    EXPECT_EQ(zyk::impl_of(rec).processed_frames(), 1U);
    EXPECT_EQ(callbacks, 1);
    EXPECT_TRUE(errors().empty());
}

// a <- b <- c, with b on the processing thread (the thread that calls
// process): each starts only after its dependency has finished.
// The stamps come from the monotonic clock: a test's clock that a feature
// moves on is what the frame reports.
TEST_F(task_graph_test, frames_are_stamped_with_the_monotonic_clock)
{
    // This clock starts at 5 s and moves only when told to, so the checks can ask for exact
    // values: the start is 5,000,000,000 ns, and the 7 ms added by `a` make up the entire duration
    // of 7,000,000 ns.
    zyk::testing::manual_clock clock(5s);
    a->work = [&clock] { clock.advance(7ms); };
    add_entry(a);
    rec.set_features_ids({a->get_id()});
    zyk::frame_data f;
    add_picture(f);
    ASSERT_TRUE(process(f));
    EXPECT_EQ(a->started, 5'000'000'000U);
    EXPECT_EQ(f.recognizer_start_ns, 5'000'000'000U);
    EXPECT_EQ(f.process_duration_ns, 7'000'000U);
}

TEST_F(task_graph_test, a_dependency_chain_runs_in_order_and_the_processing_thread_takes_its_features)
{
    // The replacement must come before add_entry(), which captures the pointer it is given.
    b = std::make_shared<graph_feature_b>(true);
    for (auto* work : {&a->work, &b->work, &c->work}) {
        *work = [] { std::this_thread::sleep_for(2ms); };
    }
    add_entry(a);
    add_entry(b, {a->get_id()}, zyk::features::run_mode::secondary);
    add_entry(c, {b->get_id()});
    // Only `c` is requested; `b` and `a` run because the chain of dependencies leads to them.
    rec.set_features_ids({c->get_id()});

    // The second frame goes through the same instances, so the counts rise to 2 and the stamps are
    // overwritten with those of the current frame.
    for (int frame = 1; frame <= 2; ++frame) {
        zyk::frame_data f;
        add_picture(f);
        ASSERT_TRUE(process(f));
        EXPECT_EQ(a->frames, frame);
        EXPECT_EQ(c->frames, frame);
        EXPECT_LE(a->finished, b->started);
        EXPECT_LE(b->finished, c->started);
        EXPECT_LE(c->finished, f.recognizer_start_ns + f.process_duration_ns);
        // `b` was registered with the secondary run mode, yet it runs on the calling thread: the
        // processing-thread flag takes precedence over the run mode.
        EXPECT_EQ(b->thread, std::this_thread::get_id());
        EXPECT_NE(a->thread, std::this_thread::get_id());
        EXPECT_NE(c->thread, std::this_thread::get_id());
    }
    EXPECT_EQ(callbacks, 2);
}

// Each of two independent features waits until the other has started too:
// both finish only when they run at the same time.
// Tasks it is given run at once on the thread that hands them over, marked
// with the scheduler's slot.
class marking_scheduler final : public zyk::i_task_scheduler {
public:
    explicit marking_scheduler(std::string slot)
        : m_slot(std::move(slot))
    {
    }

    // Running a task can hand over another one on the same thread, so calls may nest. The outer
    // slot is saved and put back, which keeps slot() right for the rest of the outer task.
    void schedule(async::task_run_handle t) override
    {
        const std::string* outer = running;
        running = &m_slot;
        t.run();
        running = outer;
    }

    // The slot of the scheduler running the calling thread's task.
    [[nodiscard]] static std::string slot() { return running != nullptr ? *running : "none"; }

private:
    // One pointer per thread: a task run by anything but a marking_scheduler reads "none". It
    // points at the scheduler's own string, so the scheduler must outlive the task.
    static inline thread_local const std::string* running = nullptr;
    std::string m_slot;
};

// Run mode 1 selects the secondary scheduler; 0 and 2 the primary one.
TEST_F(task_graph_test, each_run_mode_goes_to_its_scheduler_slot)
{
    using zyk::features::run_mode;
    marking_scheduler primary("primary");
    marking_scheduler secondary("secondary");
    zyk::impl_of(rec).set_schedulers(&primary, &secondary);
    std::string slot_a;
    std::string slot_b;
    std::string slot_c;
    a->work = [&] { slot_a = marking_scheduler::slot(); };
    b->work = [&] { slot_b = marking_scheduler::slot(); };
    c->work = [&] { slot_c = marking_scheduler::slot(); };
    add_entry(a, {}, run_mode::light);
    add_entry(b, {}, run_mode::secondary);
    add_entry(c, {}, run_mode::heavy);
    rec.set_features_ids({a->get_id(), b->get_id(), c->get_id()});

    zyk::frame_data f;
    add_picture(f);
    const bool processed = process(f);
    // The schedulers are locals while `rec` belongs to the fixture and outlives them, so they are
    // detached here. This comes before the ASSERT, which would leave the test early on failure.
    zyk::impl_of(rec).set_schedulers(nullptr, nullptr);
    ASSERT_TRUE(processed);
    EXPECT_EQ(slot_a, "primary");
    EXPECT_EQ(slot_b, "secondary");
    EXPECT_EQ(slot_c, "primary");
}

TEST_F(task_graph_test, independent_features_run_at_the_same_time)
{
    std::atomic<int> arrived{0};
    std::atomic<int> met{0};
    const auto meet = [&] {
        ++arrived;
        zyk::testing::wait_until([&] { return arrived == 2; });
        // Checked again because the wait may end without the other feature. Run one after the
        // other, the first would leave with `arrived` at 1 and only the second would count, giving
        // a `met` of 1 instead of 2.
        if (arrived == 2) {
            ++met;
        }
    };
    a->work = meet;
    b->work = meet;
    add_entry(a);
    add_entry(b);
    rec.set_features_ids({a->get_id(), b->get_id()});
    zyk::frame_data f;
    add_picture(f);
    ASSERT_TRUE(process(f));
    EXPECT_EQ(met, 2);
    EXPECT_NE(a->thread, b->thread);
}

TEST_F(task_graph_test, a_frame_without_a_picture_fails_before_any_feature_runs)
{
    add_entry(a);
    rec.set_features_ids({a->get_id()});
    zyk::frame_data f;
    EXPECT_FALSE(process(f));
    ASSERT_EQ(errors().size(), 1U);
    const std::string prefix = "recognizer::process(): unexpected exception: ";
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix.
    ASSERT_EQ(errors()[0].rfind(prefix, 0), 0U) << errors()[0];
    EXPECT_EQ(zyk::testing::without_line(errors()[0].substr(prefix.size())),
        zyk::testing::located(recognizer_path, "full image does not exist!"));
    EXPECT_EQ(a->frames, 0);
    // The frame is refused before it is stamped, so both fields keep their zero.
    EXPECT_EQ(f.recognizer_start_ns, 0U);
    EXPECT_EQ(f.process_duration_ns, 0U);
    EXPECT_EQ(zyk::impl_of(rec).processed_frames(), 0U);
    EXPECT_EQ(callbacks, 0);
}

// A failing feature fails its dependents and the frame; independent features
// still run to the end.
TEST_F(task_graph_test, a_failing_feature_fails_its_dependents_and_the_frame)
{
    struct failure_case {
        failure kind;
        // Makes the registry factory throw instead of the feature, so there is no instance to run
        // at all.
        bool factory_throws;
        std::string logged;
    };
    const failure_case cases[] = {
        {failure::standard, false, "recognizer::process(): unexpected exception: feature failed"},
        {failure::other, false, "recognizer::process(): unexpected exception"},
        {failure::none, true, "recognizer::process(): unexpected exception: no instance"},
    };
    for (const auto& fc : cases) {
        SCOPED_TRACE(fc.logged);
        // Each case expects exactly one error, so messages from the case before must go.
        logs.clear();
        // A fresh recognizer per case, since entries added to a shared registry would pile up from
        // one case to the next.
        recognizer local(recognizer::synchronous, 2);
        local.set_on_data_processed_callback(callback);
        auto failing = std::make_shared<graph_feature_a>();
        auto dependent = std::make_shared<graph_feature_b>();
        auto independent = std::make_shared<graph_feature_c>();
        failing->fails = fc.kind;
        auto& registry = zyk::impl_of(local).registry();
        zyk::features::feature_registry_entry entry;
        entry.id = failing->get_id();
        entry.factory = [failing, throws = fc.factory_throws](zyk::features::options_storage&) {
            if (throws) {
                throw std::runtime_error("no instance");
            }
            return std::shared_ptr<zyk::interfaces::feature>(failing);
        };
        // The entry is pushed as a copy, and the same variable is then refilled for the next
        // feature. Fields not assigned again carry over.
        registry.push_back(entry);
        entry.id = dependent->get_id();
        entry.factory = [dependent](zyk::features::options_storage&) { return dependent; };
        entry.deps[0] = failing->get_id();
        registry.push_back(entry);
        entry.id = independent->get_id();
        entry.factory = [independent](zyk::features::options_storage&) { return independent; };
        // Clears the dependency left over from the previous entry; otherwise the independent
        // feature would depend on the failing one as well.
        entry.deps[0] = 0;
        registry.push_back(entry);
        local.set_features_ids({dependent->get_id(), independent->get_id()});

        zyk::frame_data f;
        add_picture(f);
        EXPECT_FALSE(local.process(f));
        // One message for the whole frame: the dependent's failure adds no line of its own.
        EXPECT_EQ(errors(), std::vector<std::string>{fc.logged});
        EXPECT_EQ(dependent->frames, 0);
        EXPECT_EQ(independent->frames, 1);
        EXPECT_EQ(zyk::impl_of(local).processed_frames(), 0U);
        EXPECT_EQ(callbacks, 0);
    }
}

// An entry placed before its dependency (possible only for entries added at
// run time) fails every frame, and no feature starts on it.
TEST_F(task_graph_test, a_dependency_listed_after_its_feature_fails_every_frame)
{
    add_entry(b, {a->get_id()});
    add_entry(a);
    rec.set_features_ids({b->get_id()});
    // The message prints ids as signed numbers, so an id with its top bit set appears negative.
    // The casts reproduce that.
    const std::string expected = "recognizer: no feature instance with id " + std::to_string(static_cast<std::int64_t>(a->get_id()))
        + " exists when requested as dependency for feature " + std::to_string(static_cast<std::int64_t>(b->get_id()))
        + ". ensure feature list order is correct.";
    const std::string prefix = "recognizer::process(): unexpected exception: ";
    for (int frame = 0; frame < 2; ++frame) {
        zyk::frame_data f;
        add_picture(f);
        EXPECT_FALSE(process(f));
    }
    // One error per frame shows that the second frame is checked and refused just like the first.
    ASSERT_EQ(errors().size(), 2U);
    for (const auto& e : errors()) {
        ASSERT_EQ(e.rfind(prefix, 0), 0U) << e;
        EXPECT_EQ(zyk::testing::without_line(e.substr(prefix.size())), zyk::testing::located(recognizer_path, expected));
    }
    EXPECT_EQ(a->frames, 0);
    EXPECT_EQ(b->frames, 0);
}

// A feature over a network whose run fails: the frame is not published, so
// the host never sees the previous frame's outputs as this frame's.
class network_feature : public zyk::features::base<network_feature> {
public:
    network_feature()
        : base("network")
        , runner("face_detection_short_range.tflite", "face_detector", zyk::nn::tflite_runner::mode::xnnpack, 1)
    {
    }
    void process_impl(zyk::frame_data&) override
    {
        // A failed invoke() throws, so neither the outputs nor the frame count are touched in that
        // run.
        runner.push_input(input.data(), {128, 128, 3}).invoke();
        runner.pop_output(boxes.data(), {896, 1, 16}).pop_output(scores.data(), {896, 1, 1});
        ++frames;
    }

    zyk::nn::tflite_runner runner;
    // The runner gets bare pointers, so each buffer must hold as many floats as the shape passed
    // with it: 128 * 128 * 3 = 49152 here, 896 * 16 = 14336 for the boxes and 896 for the scores.
    std::vector<float> input = std::vector<float>(128 * 128 * 3, 0.25F);
    std::vector<float> boxes = std::vector<float>(896 * 16);
    std::vector<float> scores = std::vector<float>(896);
    std::atomic<int> frames{0};
};

TEST(task_graph_network, a_failed_network_run_fails_the_frame)
{
    zyk::testing::log_capture logs;
    zyk::resource_manager rm;
    rm.add_scheme_handler("file");
    rm.add_base_url("file://" + std::string(ZYK_DEPS_DIR) + "/models");
    // A copy of the call table, taken so that the replaced entry can be put back for later tests.
    const auto saved = zyk::nn::runner_calls();

    recognizer rec(recognizer::synchronous, 2);
    auto feature = std::make_shared<network_feature>();
    rec.add_feature(feature, {}, false);
    rec.set_features_ids({feature->get_id()});

    zyk::frame_data f;
    zyk::test::number_frame(f, 1);
    rec.push_frame_data_direct(f);
    zyk::frame_data out;
    ASSERT_TRUE(rec.pop_frame_data_direct(out));
    EXPECT_EQ(feature->frames, 1);

    // Replaced only after one good frame, so there are earlier outputs that could wrongly be
    // published for the second.
    zyk::nn::runner_calls().invoke = [](TfLiteInterpreter*) { return kTfLiteError; };
    zyk::frame_data g;
    zyk::test::number_frame(g, 2);
    rec.push_frame_data_direct(g);
    // The pop finds nothing, as the failed frame was never handed on.
    EXPECT_FALSE(rec.pop_frame_data_direct(out));
    zyk::nn::runner_calls() = saved;
    // Still 1 from the first frame, since the second never got past invoke().
    EXPECT_EQ(feature->frames, 1);
    const auto failed = logs.messages(severity_level::error, "recognizer::process(): unexpected exception: ");
    ASSERT_EQ(failed.size(), 1U);
    EXPECT_NE(failed[0].find("TFLite Invoke error"), std::string::npos) << failed[0];
}

} // namespace
