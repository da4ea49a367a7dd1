/*
 * Opens and closes the playback device that the managers share and gives each manager a context of
 * its own on it. The device pointer and its use count are global to the process, while a flag in
 * each manager records whether it has taken a use. Opening adds a use and closing gives it back,
 * and the close that brings the count to zero closes the device.
 */
#include <zyk/audio_player/impl/open_al/audio_manager_impl.hpp>
#include <zyk/audio_player/impl/open_al/audio_unit_impl.hpp>

#include <AL/al.h>

namespace zyk {

namespace {

ALCdevice* g_device = nullptr;
int g_device_uses = 0;

} // namespace

std::unique_ptr<audio_manager_impl> audio_manager_impl::create(bool manual_audio)
{
    auto manager = std::make_unique<audio_manager_impl>();
    if (!manual_audio) {
        manager->open_device();
    }
    return manager;
}

audio_manager_impl::audio_manager_impl() : logged_object("audio_manager_impl") {}

audio_manager_impl::~audio_manager_impl() { close_device(); }

ALCdevice* audio_manager_impl::shared_device() noexcept { return g_device; }

int audio_manager_impl::device_use_count() noexcept { return g_device_uses; }

std::unique_ptr<audio_unit::impl> audio_manager_impl::create_audio_unit(const std::string& file_name,
                                                                         std::int64_t start_ms, std::int64_t end_ms)
{
    // OpenAL makes sources and buffers in the current context, which may be another manager's or
    // none, so this manager's own is set before the unit is built.
    if (m_context != nullptr) {
        alcMakeContextCurrent(m_context);
    }
    return std::make_unique<audio_unit_impl>(file_name, start_ms, end_ms);
}

void audio_manager_impl::enable(bool on)
{
    if (on) {
        open_device();
    } else {
        close_device();
    }
}

void audio_manager_impl::open_device()
{
    // Giving back the earlier hold first keeps a repeated enable(true) from counting this manager
    // twice or leaking its context.
    close_device();
    if (g_device == nullptr) {
        g_device = alcOpenDevice(nullptr);
    }
    // The use is counted even when the device failed to open, so that close_device has a matching
    // one to give back. The pointer stays null, and the next open tries again.
    ++g_device_uses;
    m_holds_device = true;
    if (g_device == nullptr) {
        ZYK_LOG_ERROR(get_logger()) << "Failed to create ALC device";
        return;
    }
    m_context = alcCreateContext(g_device, nullptr);
    // OpenAL answers the string queries only for a current context: ask the
    // new one, then put back whatever context was current.
    const char* vendor = nullptr;
    const char* renderer = nullptr;
    if (m_context != nullptr) {
        auto* const current = alcGetCurrentContext();
        alcMakeContextCurrent(m_context);
        vendor = alGetString(AL_VENDOR);
        renderer = alGetString(AL_RENDERER);
        alcMakeContextCurrent(current);
    }
    if (vendor != nullptr) {
        ZYK_LOG_INFO(get_logger()) << "AL_VENDOR: " << vendor;
    }
    if (renderer != nullptr) {
        ZYK_LOG_INFO(get_logger()) << "AL_RENDERER: " << renderer;
    }
    const auto* specifier = alcGetString(g_device, ALC_DEVICE_SPECIFIER);
    ZYK_LOG_INFO(get_logger()) << "ALC_DEVICE_SPECIFIER: " << (specifier != nullptr ? specifier : "");
    if (m_context == nullptr) {
        const auto* error = alcGetString(g_device, alcGetError(g_device));
        ZYK_LOG_ERROR(get_logger()) << "Failed to create ALC context: " << (error != nullptr ? error : "");
    }
}

void audio_manager_impl::close_device()
{
    // The context goes before the device, and is made non-current first because OpenAL does not
    // destroy a current context.
    if (m_context != nullptr) {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(m_context);
        m_context = nullptr;
    }
    // The flag makes a repeated close harmless to the count: the destructor running after
    // enable(false) takes nothing more away.
    if (m_holds_device) {
        m_holds_device = false;
        --g_device_uses;
        if (g_device_uses == 0 && g_device != nullptr) {
            if (alcCloseDevice(g_device) == ALC_FALSE) {
                ZYK_LOG_ERROR(get_logger()) << "Failed to close device";
            }
            // Cleared even when closing failed, so the next open asks for a new device.
            g_device = nullptr;
        }
    }
}

} // namespace zyk
