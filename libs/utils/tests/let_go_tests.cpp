// A thread that its host may let go (an effect's script thread) reaches the
// process's services as any thread does until its flag is set; from then on
// the resource manager refuses it and its log records no longer reach the
// host's receiver, while other threads go on as before.

#include <zyk/testing/log_capture.hpp>
#include <zyk/utils/let_go.hpp>
#include <zyk/utils/logging.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

using testing::ElementsAre;
using zyk::severity_level;

TEST(let_go, a_thread_let_go_is_refused_the_resource_manager_and_its_records_pass_the_host_by)
{
    zyk::testing::log_capture logs;
    const zyk::resource_manager resources;
    std::atomic<bool> let_go{false};
    const auto records_of = [&logs](const std::string& prefix) { return logs.messages(severity_level::info, prefix); };

    for (const bool flag_set : {false, true}) {
        SCOPED_TRACE(flag_set ? "let go" : "not let go");
        let_go = flag_set;
        const std::string record = flag_set ? "after" : "before";
        bool marked = false;
        bool told = false;
        bool refused = false;
        std::thread worker([&] {
            zyk::set_let_go_flag(&let_go);
            marked = zyk::thread_may_be_let_go();
            told = zyk::thread_let_go();
            try {
                (void)zyk::resource_manager::instance();
            } catch (const zyk::let_go_error&) {
                refused = true;
            }
            zyk::make_severity_logger("let_go_test").log(severity_level::info, "worker " + record);
            zyk::set_let_go_flag(nullptr);
        });
        worker.join();
        EXPECT_TRUE(marked);
        EXPECT_EQ(told, flag_set);
        EXPECT_EQ(refused, flag_set);
        EXPECT_EQ(records_of("worker " + record).size(), flag_set ? 0U : 1U);
    }
    // Other threads are neither marked nor refused.
    EXPECT_FALSE(zyk::thread_may_be_let_go());
    EXPECT_NO_THROW((void)zyk::resource_manager::instance());
    zyk::make_severity_logger("let_go_test").log(severity_level::info, "caller");
    EXPECT_THAT(records_of("caller"), ElementsAre("caller"));
}

} // namespace
