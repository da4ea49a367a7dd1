#pragma once

// One sound file decoded whole into one OpenAL buffer and played through one
// OpenAL source of the context current at its creation. A failing OpenAL
// call is logged and the operation goes on: a broken sound never stops an
// effect. Units made for one load account (an effect's: load_budget.hpp)
// of the same file, under any name, cut the same way, share one buffer: the
// file is read and decoded once (read_once.hpp).

#include <zyk/audio_player/audio_samples.hpp>
#include <zyk/audio_player/audio_unit.hpp>
#include <zyk/utils/logging.hpp>
#include <zyk/utils/read_once.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zyk {

class audio_unit_impl : public audio_unit::impl, public logged_object {
public:
    // The gain every new unit starts with.
    static constexpr float default_volume = 0.7f;

    // Decodes the file, cut to the range between the offsets in
    // milliseconds (0 and 0: all of it). Decoding errors pass to the
    // caller; a file without samples leaves the unit empty and not loaded.
    explicit audio_unit_impl(const std::string& file_name, std::int64_t start_ms = 0, std::int64_t end_ms = 0);
    ~audio_unit_impl() override;

    void play(bool loop) override;
    void stop() override;
    void pause() override;
    void resume() override;
    void set_volume(float volume) override;
    [[nodiscard]] bool get_status() override;
    // The samples handed to the OpenAL buffer, which keeps a copy of them;
    // a buffer shared by several units counts with one of them.
    [[nodiscard]] std::size_t held_bytes() const override;

    [[nodiscard]] std::uint32_t source() const noexcept { return m_source; }
    [[nodiscard]] std::uint32_t buffer() const noexcept;

    struct shared_buffer;

private:
    // The buffer of the samples, cut to the range (0 and 0: all of them).
    [[nodiscard]] std::shared_ptr<shared_buffer> buffer_of(
        std::optional<audio_samples> decoded, std::int64_t start_ms, std::int64_t end_ms);
    // Logs the OpenAL error left by a call, if any.
    void check(const char* call, int line);
    [[nodiscard]] int source_state();

    std::string m_file_name;
    std::uint32_t m_source = 0;
    held_share<shared_buffer> m_buffer;
    bool m_loaded = true;
};

} // namespace zyk
