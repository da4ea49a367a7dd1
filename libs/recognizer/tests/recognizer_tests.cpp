/*
 * Drives a recognizer through its public calls and reads its run state, credit and frames in
 * flight through `impl_of`. In asynchronous mode a push swaps the frame into a single input place,
 * a worker thread spends a credit to take it and runs the features, and a pop fetches the newest
 * result and gives a credit back. Since the worker runs on its own time, the tests poll with
 * `eventually` before they check what it did. Other tests cover synchronous mode, where the pop
 * itself does the processing, and the callbacks, options, frame rate log and feature identifiers.
 */
#include "test_features.hpp"

#include <zyk/recognizer/internal/recognizer_impl.hpp>
#include <zyk/recognizer/recognizer.hpp>

#include <zyk/testing/log_capture.hpp>
#include <zyk/testing/wait.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using zyk::recognizer;
using zyk::severity_level;
using zyk::test::feature_a;
using zyk::test::frame_number;
using zyk::test::number_frame;
using zyk::test::seen_by_event;
using namespace std::chrono_literals;

// Polls until `done` holds; false after a generous bound.
bool eventually(const std::function<bool()>& done)
{
    return zyk::testing::wait_until(done);
}

// An asynchronous recognizer running one counting feature.
class worker_test : public ::testing::Test {
protected:
    explicit worker_test(std::int32_t credit = 2)
        : rec(recognizer::asynchronous, credit)
    {
        rec.add_feature(feature, {}, false);
        rec.set_features_ids({feature->get_id()});
    }
    // Ends the worker while the feature, the log capture and the recognizer it uses all still
    // exist.
    ~worker_test() override { rec.stop(); }

    // The push swaps, so afterwards `f` holds whatever the recognizer handed back, which is
    // dropped here.
    void push(int n)
    {
        zyk::frame_data f;
        number_frame(f, n);
        rec.push_frame_data_direct(f);
    }

    // Pops until a processed frame comes back; its number, or -1.
    int pop_processed()
    {
        zyk::frame_data f;
        if (!eventually([&] { return rec.pop_frame_data_direct(f); })) {
            return -1;
        }
        return frame_number(f);
    }

    // Declared before the recognizer and so destroyed after it, which keeps the capture in place
    // for anything logged during its teardown.
    zyk::testing::log_capture logs;
    std::shared_ptr<feature_a> feature = std::make_shared<feature_a>();
    recognizer rec;
    // Refers into `rec` and has to be declared after it, as members are initialised in order of
    // declaration.
    recognizer::impl& impl = zyk::impl_of(rec);
};

// Both pushes happen before the start, so no worker can take the first frame in between and the
// outcome doesn't depend on timing.
TEST_F(worker_test, only_the_newest_pushed_frame_is_processed)
{
    push(1);
    zyk::frame_data second;
    number_frame(second, 2);
    rec.push_frame_data_direct(second);
    // The unconsumed first frame comes back through the swap.
    EXPECT_EQ(frame_number(second), 1);

    rec.start();
    EXPECT_EQ(pop_processed(), 2);
    // Frame 1 never reached the feature, so being replaced costs no processing.
    EXPECT_EQ(feature->frames, 1);
}

TEST_F(worker_test, a_pop_with_nothing_ready_leaves_the_record_alone)
{
    zyk::frame_data mine;
    number_frame(mine, 7);
    EXPECT_FALSE(rec.pop_frame_data_direct(mine));
    EXPECT_EQ(frame_number(mine), 7);
    // The same has to hold with a running worker that has been given no input.
    rec.start();
    EXPECT_FALSE(rec.pop_frame_data_direct(mine));
    EXPECT_EQ(frame_number(mine), 7);
}

TEST_F(worker_test, the_credit_bounds_frames_ahead_of_pops_and_stop_restores_it)
{
    rec.start();
    push(1);
    // Each push waits for the one before to be processed, since a newer frame would otherwise
    // replace it. The credit goes from 2 to 1 with this frame and to 0 with the next.
    ASSERT_TRUE(eventually([&] { return feature->frames == 1; }));
    push(2);
    ASSERT_TRUE(eventually([&] { return feature->frames == 2; }));
    push(3);
    // That something does not happen can't be polled for, so a worker that ignored the credit gets
    // 30 ms to show itself.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(feature->frames, 2) << "a third frame went through without credit";
    EXPECT_EQ(impl.frame_credit(), 0);
    EXPECT_EQ(impl.frames_in_flight(), 2);

    // A pop returns one credit, which lets the waiting frame through.
    EXPECT_EQ(pop_processed(), 2);
    ASSERT_TRUE(eventually([&] { return feature->frames == 3; }));
    // Waited for separately, because the feature counts a frame before the worker has finished
    // with it.
    ASSERT_TRUE(eventually([&] { return impl.frames_in_flight() == 2; }));

    rec.stop();
    // Two frames were still in flight, and the stop gives back their credits without any pop.
    EXPECT_EQ(impl.frame_credit(), 2);
    EXPECT_EQ(impl.frames_in_flight(), 0);

    // A restarted worker begins with the full window.
    rec.start();
    push(4);
    // Getting 4 here also shows that the result of frame 3, not popped before the stop, is not
    // delivered after the restart.
    EXPECT_EQ(pop_processed(), 4);
}

class unlimited_worker_test : public worker_test {
protected:
    unlimited_worker_test()
        : worker_test(-1)
    {
    }
};

// With a credit of 2 the third push would stall here, as nothing is popped in the loop.
TEST_F(unlimited_worker_test, a_negative_credit_never_waits_and_pops_leave_the_counters)
{
    rec.start();
    for (int n = 1; n <= 4; ++n) {
        push(n);
        ASSERT_TRUE(eventually([&] { return feature->frames == n; }));
    }
    // The last frame is published shortly after its feature has run.
    EXPECT_TRUE(eventually([&] {
        zyk::frame_data f;
        return rec.pop_frame_data_direct(f) && frame_number(f) == 4;
    }));
    EXPECT_EQ(impl.frame_credit(), -1);
    EXPECT_EQ(impl.frames_in_flight(), 0);
}

// With no worker to wait for, each call sets the state itself. A clear keeps the state it finds,
// stopped or running, and doesn't create a worker.
TEST_F(worker_test, run_states_without_a_worker_change_at_once)
{
    rec.pause();
    EXPECT_EQ(impl.run_state(), recognizer::paused);
    rec.stop();
    EXPECT_EQ(impl.run_state(), recognizer::stopped);
    rec.clear();
    EXPECT_EQ(impl.run_state(), recognizer::stopped);
    EXPECT_FALSE(impl.has_worker());

    rec.start();
    EXPECT_EQ(impl.run_state(), recognizer::running);
    rec.clear();
    EXPECT_EQ(impl.run_state(), recognizer::running);
    EXPECT_TRUE(impl.has_worker());
    // The state alone could be right with a worker that no longer takes input, so a frame is sent
    // through after the clear.
    push(1);
    EXPECT_EQ(pop_processed(), 1);
}

TEST_F(worker_test, a_failing_frame_is_dropped_and_the_worker_goes_on)
{
    rec.start();
    push(1);
    EXPECT_EQ(pop_processed(), 1);
    feature->fail = true;
    push(2);
    // The log entry is the sign that frame 2 has been dealt with. Without waiting for it, the
    // failed pop below would prove nothing, as the frame might still be on its way.
    ASSERT_TRUE(eventually([&] { return !logs.messages(severity_level::error, "recognizer::process(): unexpected exception: counting feature failed").empty(); }));
    zyk::frame_data f;
    EXPECT_FALSE(rec.pop_frame_data_direct(f));
    feature->fail = false;
    push(3);
    EXPECT_EQ(pop_processed(), 3);
}

// A clean that throws ends the clear with its error; the worker runs on as it
// did before, as every other control path leaves it.
TEST_F(worker_test, a_failing_clean_still_restores_the_run_state)
{
    rec.start();
    push(1);
    EXPECT_EQ(pop_processed(), 1); // the feature is live now
    // Makes the feature throw from its reset, which the clear runs in order to clean live
    // features. The error has to reach the caller of `clear`.
    feature->fail_reset = true;
    EXPECT_THROW(rec.clear(), std::runtime_error);
    feature->fail_reset = false;
    EXPECT_EQ(impl.run_state(), recognizer::running);
    EXPECT_TRUE(impl.has_worker());
    // The worker holds a credit for a moment each time it looks for input, so
    // the credits are checked once it has given it back: a lost one never is.
    EXPECT_TRUE(eventually([&] { return impl.frame_credit() + impl.frames_in_flight() == 2; }));
    push(2);
    EXPECT_EQ(pop_processed(), 2);
}

// A recognizer whose frame processing itself throws (not a feature).
class throwing_recognizer : public recognizer {
public:
    throwing_recognizer()
        : recognizer(asynchronous, 2)
    {
    }
    // Throws before the base class is entered. The base logs a feature's exception and drops the
    // frame, whereas this one escapes into the worker and ends it.
    bool process(zyk::frame_data& f) override
    {
        if (fail) {
            throw std::runtime_error("out of frames");
        }
        return recognizer::process(f);
    }
    // Atomic because the test thread writes it while the worker reads it. It starts as true, so
    // the first frame already fails.
    std::atomic<bool> fail{true};
};

TEST(recognizer_worker, a_failed_worker_leaves_the_recognizer_stopped_and_restartable)
{
    zyk::testing::log_capture logs;
    throwing_recognizer rec;
    auto& impl = zyk::impl_of(rec);
    rec.start();
    zyk::frame_data f;
    number_frame(f, 1);
    rec.push_frame_data_direct(f);

    // Both conditions are awaited together, so the counters are read only after the failed worker
    // is gone.
    ASSERT_TRUE(eventually([&] { return impl.run_state() == recognizer::stopped && !impl.has_worker(); }));
    EXPECT_EQ(impl.frame_credit(), 2);
    EXPECT_EQ(impl.frames_in_flight(), 0);
    const auto errors = logs.messages(severity_level::error);
    // The failure is reported once, and the entry carries the text of the exception.
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_NE(errors[0].find("out of frames"), std::string::npos) << errors[0];

    // Reset before the start, or the new worker would fail on its first frame as well.
    rec.fail = false;
    rec.start();
    EXPECT_TRUE(impl.has_worker());
    zyk::frame_data g;
    number_frame(g, 2);
    rec.push_frame_data_direct(g);
    zyk::frame_data out;
    ASSERT_TRUE(eventually([&] { return rec.pop_frame_data_direct(out); }));
    EXPECT_EQ(frame_number(out), 2);
    // The worker calls the overridden `process` and reads `fail`, which belong to the derived
    // class, so it has to end before that part is destroyed.
    rec.stop();
}

// A caller waiting for its frame learns at once, and why, when the frame can
// no longer come: replaced by a newer one, failed, dropped by a stop, or
// never to be taken by a stopped recognizer. A frame still on its way is not
// lost.
TEST_F(worker_test, a_frame_that_can_no_longer_come_is_reported_lost_with_the_reason)
{
    const auto push_numbered = [&](int n) {
        zyk::frame_data f;
        number_frame(f, n);
        // This is the number `frame_lost` is asked about, while `number_frame` sets the one that
        // `pop_processed` reads back. Both get the same value.
        f.frame_number = static_cast<std::uint64_t>(n);
        rec.push_frame_data_direct(f);
    };
    push_numbered(1);
    push_numbered(2);
    EXPECT_EQ(rec.frame_lost(1), "a newer frame (2) replaced it before it was processed");
    EXPECT_EQ(rec.frame_lost(2), "the recognizer is stopped") << "a stopped worker takes no frame";

    rec.start();
    // The worker may have taken or even finished the frame by now. No value is expected in either
    // case, as its result has not been popped yet.
    EXPECT_EQ(rec.frame_lost(2), std::nullopt) << "a running worker takes it";
    EXPECT_EQ(pop_processed(), 2);

    feature->fail = true;
    push_numbered(3);
    // Waits for any reason first and compares the text afterwards, so a wrong reason shows up as a
    // difference and not as a timeout.
    ASSERT_TRUE(eventually([&] { return rec.frame_lost(3).has_value(); }));
    EXPECT_EQ(rec.frame_lost(3), "processing it failed: counting feature failed");
    feature->fail = false;

    rec.pause();
    push_numbered(4);
    EXPECT_EQ(rec.frame_lost(4), std::nullopt) << "a paused worker goes on later";
    rec.stop();
    // Unlike frame 2, which was pushed to a stopped recognizer and taken after the start, this
    // frame was waiting when the stop came and is given up for good.
    EXPECT_EQ(rec.frame_lost(4), "the recognizer was stopped or cleared before it processed the frame");
}

TEST(recognizer_worker, a_failed_worker_is_the_reason_its_frames_are_lost)
{
    zyk::testing::log_capture logs;
    throwing_recognizer rec;
    rec.start();
    zyk::frame_data f;
    number_frame(f, 1);
    f.frame_number = 1;
    rec.push_frame_data_direct(f);
    ASSERT_TRUE(eventually([&] { return zyk::impl_of(rec).run_state() == recognizer::stopped; }));
    // Frame 1 was taken by the failing worker and frame 2 was never pushed. Both get the same
    // reason, since no worker is left to bring either.
    for (const std::uint64_t number : {1, 2}) {
        EXPECT_EQ(rec.frame_lost(number), "the recognizer stopped: its worker failed: out of frames") << number;
    }
    rec.fail = false;
    rec.start();
    EXPECT_EQ(rec.frame_lost(2), std::nullopt) << "a restarted worker takes frames again";
    rec.stop();
}

TEST(recognizer_sync, a_pop_processes_the_pushed_frame_in_the_same_call)
{
    recognizer rec(recognizer::synchronous, 2);
    auto feature = std::make_shared<feature_a>();
    rec.add_feature(feature, {}, false);
    rec.set_features_ids({feature->get_id()});
    rec.start();
    // Synchronous mode has no worker, so the start leaves the state at stopped, and the push and
    // pop below work all the same.
    EXPECT_EQ(zyk::impl_of(rec).run_state(), recognizer::stopped);

    zyk::frame_data f;
    number_frame(f, 5);
    rec.push_frame_data_direct(f);
    zyk::frame_data out;
    ASSERT_TRUE(rec.pop_frame_data_direct(out));
    EXPECT_EQ(frame_number(out), 5);
    EXPECT_EQ(out.get_event<seen_by_event>().value, 1);
    // The first pop used up the pushed frame, so there is nothing to process a second time.
    EXPECT_FALSE(rec.pop_frame_data_direct(out));
}

TEST(recognizer_callbacks, an_expired_callback_is_erased_and_the_others_run_in_order)
{
    recognizer rec(recognizer::asynchronous, 2);
    std::vector<int> calls;
    using callback = recognizer::data_processed_callback;
    auto first = std::make_shared<callback>([&](zyk::frame_data&) { calls.push_back(1); });
    auto second = std::make_shared<callback>([&](zyk::frame_data&) { calls.push_back(2); });
    auto third = std::make_shared<callback>([&](zyk::frame_data&) { calls.push_back(3); });
    rec.set_on_data_processed_callback(first);
    rec.set_on_data_processed_callback(second);
    rec.set_on_data_processed_callback(third);
    // Drops the last owner of the second callback. The recognizer doesn't keep a registered
    // callback alive, so whoever registers one has to hold on to it.
    second.reset();

    zyk::frame_data f;
    zyk::test::add_picture(f);
    ASSERT_TRUE(rec.process(f));
    ASSERT_TRUE(rec.process(f));
    // The first call skips the expired entry, and the second shows that its removal left the other
    // two in place and in order. Calling `process` directly keeps it all on this thread, so the
    // vector needs no lock.
    EXPECT_EQ(calls, (std::vector<int>{1, 3, 1, 3}));
}

TEST(recognizer_callbacks, registering_on_a_running_recognizer_keeps_it_running)
{
    recognizer rec(recognizer::asynchronous, 2);
    rec.start();
    // Atomic because the worker thread increments it while this thread polls.
    std::atomic<int> calls{0};
    auto cb = std::make_shared<recognizer::data_processed_callback>([&](zyk::frame_data&) { ++calls; });
    rec.set_on_data_processed_callback(cb);
    EXPECT_EQ(zyk::impl_of(rec).run_state(), recognizer::running);
    zyk::frame_data f;
    zyk::test::add_picture(f);
    rec.push_frame_data_direct(f);
    EXPECT_TRUE(eventually([&] { return calls == 1; }));
    // `calls` and `cb` are declared after the recognizer and destroyed before it, so the worker
    // has to end here, while the callback can still use them.
    rec.stop();
}

TEST(recognizer_options, defaults_overrides_and_face_count)
{
    zyk::testing::log_capture logs;
    recognizer plain(recognizer::asynchronous, 2);
    // A reference to the live options, so the checks below see what each setter changed.
    auto& options = zyk::impl_of(plain).options();
    EXPECT_EQ(options.pipeline_mode, zyk::features::face_pipeline_mode::landmarks);
    EXPECT_EQ(options.max_faces, 1U);
    EXPECT_EQ(options.ftk_model_folder, "ftk/16.05.2018-char/");
    const std::string default_classifier = options.classifier_path;
    EXPECT_TRUE(default_classifier.starts_with("ftk/16.05.2018-char/classifier/train.posthub640")) << default_classifier;

    plain.set_max_faces(-3);
    // A negative count is refused with one logged error and the old value stays, while 0 is
    // accepted below.
    EXPECT_EQ(options.max_faces, 1U);
    EXPECT_EQ(logs.messages(severity_level::error),
        (std::vector<std::string>{"Invalid param for set_max_faces. Faces count must not be a negative value. You set : -3"}));
    plain.set_max_faces(0);
    EXPECT_EQ(options.max_faces, 0U);
    plain.set_pipeline_mode(5);
    // The number is stored as given, so it is compared as a number and not as a named mode.
    EXPECT_EQ(static_cast<std::uint32_t>(options.pipeline_mode.load()), 5U);
    plain.set_video_processing_flag(true);
    EXPECT_TRUE(options.video_processing);
    plain.set_stored_flag(true);
    EXPECT_TRUE(plain.get_stored_flag());
    EXPECT_TRUE(plain.probe());

    recognizer folder_only(recognizer::asynchronous, 2, "my/ftk/");
    EXPECT_EQ(zyk::impl_of(folder_only).options().ftk_model_folder, "my/ftk/");
    // The classifier path does not follow the folder: with only the folder replaced it still
    // points into the default one, and it takes an argument of its own to change it.
    EXPECT_EQ(zyk::impl_of(folder_only).options().classifier_path, default_classifier);
    recognizer both(recognizer::asynchronous, 2, "my/ftk/", "my/classifier");
    EXPECT_EQ(zyk::impl_of(both).options().classifier_path, "my/classifier");
}

TEST(recognizer_fps, clearing_logs_the_average_rate_of_processed_frames)
{
    zyk::testing::log_capture logs;
    recognizer rec(recognizer::synchronous, 2);
    zyk::frame_data f;
    zyk::test::add_picture(f);
    rec.clear();
    // With no frame processed there is no rate to average, so this clear logs none.
    EXPECT_TRUE(logs.messages(severity_level::info, "Average FPS during session: ").empty());
    ASSERT_TRUE(rec.process(f));
    rec.clear();
    EXPECT_EQ(logs.messages(severity_level::info, "Average FPS during session: ").size(), 1U);
    rec.clear();
    // Still one entry: the clear before started the count afresh, and no frame has been processed
    // since.
    EXPECT_EQ(logs.messages(severity_level::info, "Average FPS during session: ").size(), 1U);
}

TEST(recognizer_features, clean_logs_and_resets_and_identifiers_tell_classes_apart)
{
    zyk::testing::log_capture logs;
    auto a = std::make_shared<feature_a>();
    auto a2 = std::make_shared<feature_a>();
    auto b = std::make_shared<zyk::test::feature_b>();
    // The identifier belongs to the class and not to the object, so two instances of one class
    // share it.
    EXPECT_EQ(a->get_id(), a2->get_id());
    EXPECT_NE(a->get_id(), b->get_id());
    EXPECT_FALSE(a->runs_on_processing_thread());
    a->clean();
    // `clean` runs the feature's own reset exactly once and logs one line.
    EXPECT_EQ(a->resets, 1);
    EXPECT_EQ(logs.messages(severity_level::info, "clean()").size(), 1U);
}

} // namespace
