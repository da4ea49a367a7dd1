#pragma once

// The OpenAL audio manager. Every manager of the process shares one playback
// device, opened by the first manager that switches on while it is closed
// and closed when the last holder lets it go. No locks: managers and their
// units are made and driven on one thread at a time.

#include <zyk/audio_player/audio_manager.hpp>
#include <zyk/utils/logging.hpp>

#include <AL/alc.h>

namespace zyk {

class audio_manager_impl : public audio_manager::impl, public logged_object {
public:
    // Opens the device and a context at once unless audio is switched on by
    // hand (manual_audio), in which case enable(true) does it later.
    [[nodiscard]] static std::unique_ptr<audio_manager_impl> create(bool manual_audio);

    audio_manager_impl();
    ~audio_manager_impl() override;

    [[nodiscard]] std::unique_ptr<audio_unit::impl>
    create_audio_unit(const std::string& file_name, std::int64_t start_ms = 0, std::int64_t end_ms = 0) override;
    void enable(bool on) override;

    // Gives back what the manager holds, then takes a use of the shared
    // device (opening it when closed) and makes a new context on it. Device
    // and context failures are logged, not raised.
    void open_device();
    // Destroys the context and gives back the manager's use of the device.
    void close_device();

    [[nodiscard]] ALCcontext* context() const noexcept { return m_context; }

    // The shared device (null while closed) and its use count.
    [[nodiscard]] static ALCdevice* shared_device() noexcept;
    [[nodiscard]] static int device_use_count() noexcept;

private:
    ALCcontext* m_context = nullptr;
    bool m_holds_device = false;
};

} // namespace zyk
