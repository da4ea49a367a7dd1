// The check that no result of a -p run replaces one of its inputs, on a
// folder of empty pictures: every entry of the folder looked at once, then
// every result looked up among them. What a run waits for before its first
// file.

#include "input_files.hpp"

#include <zyk/testing/temp_folder.hpp>

#include <benchmark/benchmark.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

void offline_results_over_inputs_check(benchmark::State& state)
{
    const zyk::testing::temp_folder folder;
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<fs::path> entries;
    std::vector<fs::path> results;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = "b" + std::to_string(i);
        entries.push_back(folder.path() / "d" / (name + ".jpg"));
        results.push_back(folder.path() / "out" / (name + "_processed.jpg"));
    }
    fs::create_directories(folder.path() / "d");
    for (const auto& entry : entries) {
        if (!std::ofstream(entry)) {
            state.SkipWithError("cannot make the pictures");
            return;
        }
    }
    for (auto _ : state) {
        const zyk::viewer::file_index inputs(entries);
        std::size_t overwritten = 0;
        for (const auto& result : results)
            overwritten += inputs.named_by(result).size();
        benchmark::DoNotOptimize(overwritten);
    }
    state.counters["files"] = static_cast<double>(count);
}
BENCHMARK(offline_results_over_inputs_check)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
