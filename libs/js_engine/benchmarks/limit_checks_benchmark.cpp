// What the script limits' checks cost the built-ins that walk a long array
// or text in one call: join, split and the string searches (indexOf,
// includes, replaceAll). Each benchmark runs one script in three engines in
// turns within one loop, so that all three see the same load on the
// machine: the build's engine as the effect player runs scripts (its time
// and memory limits set: `limited_ms`), the same engine with no limit set
// (`unlimited_ms`), and QuickJS as published, without the build's checks
// (`plain_ms`, plain_quickjs.h). `ratio` is limited over plain, the figure to
// hold at 1.1 or below; `unlimited_ratio` is unlimited over plain. Each
// script's data is made once, before the loop.

#include "plain_quickjs.h"

#include <zyk/js_engine/context.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

struct script_case {
    const char* data;
    const char* work;
};

constexpr script_case join_numbers{"globalThis.a = Array.from({length: 1000000}, (_, i) => i);", "a.join(',')"};
constexpr script_case join_words{
    "globalThis.a = Array.from({length: 1000000}, (_, i) => 'w' + (i % 100));", "a.join(' ')"};
constexpr script_case split_text{
    "globalThis.t = Array.from({length: 1000000}, (_, i) => i % 1000).join(',');", "t.split(',')"};
// A search that fails: every place of a 4 MB text is tried.
constexpr script_case index_of{"globalThis.h = 'abcdefghij'.repeat(400000);", "h.indexOf('needle')"};
// Each place matches the needle's first ten characters, not its last.
constexpr script_case index_of_near{"globalThis.h = 'abcdefghij'.repeat(400000);", "h.indexOf('abcdefghij!')"};
constexpr script_case includes{"globalThis.h = 'abcdefghij'.repeat(400000);", "h.includes('needle')"};
constexpr script_case replace_all{"globalThis.r = 'ab,'.repeat(1000000);", "r.replaceAll(',', ';')"};

// The build's engine, with limits set (checked as the player's are, but far
// enough that a busy machine never reaches them) or with none; the data is
// made before the limits are set.
class engine {
public:
    engine(const char* data, bool time_limited, bool memory_limited)
    {
        m_context.init();
        run(data);
        if (time_limited) {
            m_context.set_time_limit(std::chrono::minutes(10));
        }
        if (memory_limited) {
            m_context.set_memory_limit(std::size_t{1} << 30);
        }
    }
    ~engine() { m_context.shutdown(); }
    engine(const engine&) = delete;
    engine& operator=(const engine&) = delete;

    void run(const std::string& script)
    {
        const zyk::js::value result = m_context.eval(script);
        benchmark::DoNotOptimize(&result);
    }

private:
    zyk::js::context m_context;
};

class plain_engine {
public:
    plain_engine() : m_engine(zyk_plain_quickjs_new(), &zyk_plain_quickjs_free)
    {
        if (!m_engine) {
            throw std::runtime_error("QuickJS as published could not be started");
        }
    }

    void run(const std::string& script)
    {
        if (zyk_plain_quickjs_eval(m_engine.get(), script.data(), script.size()) == 0) {
            throw std::runtime_error("the script failed in QuickJS as published: " + script);
        }
    }

private:
    std::unique_ptr<zyk_plain_quickjs, void (*)(zyk_plain_quickjs*)> m_engine;
};

template<typename F>
double time_ms(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void limit_checks(benchmark::State& state, const script_case& c)
{
    engine limited(c.data, true, true);
    engine unlimited(c.data, false, false);
    engine timed(c.data, true, false);
    engine memory(c.data, false, true);
    plain_engine plain;
    plain.run(c.data);
    const std::string work = std::string("void ") + c.work;
    double limited_ms = 0;
    double unlimited_ms = 0;
    double plain_ms = 0;
    double timed_ms = 0;
    double memory_ms = 0;
    int turn = 0;
    for (auto _ : state) {
        // The order turns each time: none of the five set-ups always comes first.
        for (int i = 0; i < 5; ++i) {
            switch ((turn + i) % 5) {
            case 0: limited_ms += time_ms([&] { limited.run(work); }); break;
            case 1: unlimited_ms += time_ms([&] { unlimited.run(work); }); break;
            case 2: timed_ms += time_ms([&] { timed.run(work); }); break;
            case 3: memory_ms += time_ms([&] { memory.run(work); }); break;
            default: plain_ms += time_ms([&] { plain.run(work); }); break;
            }
        }
        ++turn;
    }
    state.counters["timed_ratio"] = plain_ms > 0 ? timed_ms / plain_ms : 0;
    state.counters["memory_ratio"] = plain_ms > 0 ? memory_ms / plain_ms : 0;
    state.counters["limited_ms"] = benchmark::Counter(limited_ms, benchmark::Counter::kAvgIterations);
    state.counters["unlimited_ms"] = benchmark::Counter(unlimited_ms, benchmark::Counter::kAvgIterations);
    state.counters["plain_ms"] = benchmark::Counter(plain_ms, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = plain_ms > 0 ? limited_ms / plain_ms : 0;
    state.counters["unlimited_ratio"] = plain_ms > 0 ? unlimited_ms / plain_ms : 0;
}

BENCHMARK_CAPTURE(limit_checks, join_numbers, join_numbers)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(limit_checks, join_words, join_words)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(limit_checks, split, split_text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(limit_checks, index_of, index_of)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(limit_checks, index_of_near_misses, index_of_near)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(limit_checks, includes, includes)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(limit_checks, replace_all, replace_all)->Unit(benchmark::kMillisecond);

} // namespace
