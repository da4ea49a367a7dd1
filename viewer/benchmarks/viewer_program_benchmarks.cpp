// zyk_viewer -p on one picture from start to exit, with the fixture effect on
// software OpenGL: what a user waits for when processing a single file.

#include "video_processing.hpp"

#include <zyk/testing/temp_folder.hpp>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// The viewer built beside this program, or the one ZYK_VIEWER_BINARY names
// (to compare two builds with one benchmark program).
std::string viewer_binary()
{
    const char* binary = std::getenv("ZYK_VIEWER_BINARY");
    return binary != nullptr && *binary != '\0' ? binary : ZYK_VIEWER_BINARY;
}

void viewer_process_picture(benchmark::State& state)
{
    const zyk::testing::temp_folder folder;
    const std::string command = zyk::viewer::shell_quoted({viewer_binary(), "-e",
                                    std::string(ZYK_EFFECTS_DIR) + "/graded_texture", "-p",
                                    std::string(ZYK_SOURCE_DIR) + "/tests/images/drawn_face.jpg", "--result-dir",
                                    folder.str()})
        + " >/dev/null 2>&1";
    for (auto _ : state) {
        if (zyk::viewer::run_program({"sh", "-c", command}) != 0) {
            state.SkipWithError("zyk_viewer -p failed");
            return;
        }
    }
    if (!std::filesystem::exists(folder.path() / "drawn_face_processed.jpg"))
        state.SkipWithError("no result was written");
}
BENCHMARK(viewer_process_picture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace
