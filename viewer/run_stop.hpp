#pragma once

// Why the viewer's work ends before it is done, and how its process ends,
// in one place:
//
// - A signal (SIGINT, SIGTERM), interruption.hpp: its number is the cause
//   of the engine's stop request (zyk::request_stop, read back with
//   zyk::stop_cause), which also makes the engine's waits give up; every
//   script is interrupted (zyk::js::interrupt_all_scripts). The loops and
//   waits end, the unfinished results are removed
//   (remove_unfinished_results) and said so (report_interruption); a watcher
//   ends what cannot end by itself (stop_running_program, then _exit) a
//   grace time later. Exit status 128 + the signal.
// - The effect failed: loading it, activating it, or it was stopped because
//   a run of its script did not come back. The effect manager tells its
//   error listeners; effect_failure_watch keeps the first report, and
//   offline_processor::effect_failure reads it. From then on no result is
//   written; an offline run ends at the input it is on, naming it and every
//   input it did not process, and the viewer ends with 1 after one line for
//   the effect (effect_failure_line).
// - A script run that did not come back may still use the player and the
//   process's services (zyk::script_runs_stalled): main ends the process
//   with std::_Exit and its status once the drawing thread has stopped,
//   without tearing anything down. Once a script thread was ever let go,
//   its run may have come back while the thread is still ending: the
//   process ends through zyk::end_process, which then skips the static
//   destructors (std::_Exit) with the same status.

#include <zyk/effect_player/interfaces/effect_manager.hpp>

#include <mutex>
#include <string>

namespace zyk::viewer {

// Keeps the first failure the effect manager reports ("effect_manager"
// errors: loading, activating or stopping the effect). Any thread.
class effect_failure_watch : public interfaces::error_listener {
public:
    void on_error(const std::string& domain, const std::string& message) override;

    // The first failure, empty while none came.
    [[nodiscard]] std::string first() const;

private:
    mutable std::mutex m_mutex;
    std::string m_first;
};

// The line that says the effect named on the command line could not be
// used, and why.
[[nodiscard]] std::string effect_failure_line(const std::string& effect, const std::string& failure);

} // namespace zyk::viewer
