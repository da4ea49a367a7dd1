#pragma once

// Everything the engine knows about one camera frame: its number, the
// recognizer's timing and a store of result events keyed by type id, which
// features fill from several threads at once. Lookups see the newest event of
// a type.

#include <zyk/types/events.hpp>
#include <zyk/types/interfaces/frame_data.hpp>

#include <cstdint>
#include <memory>

namespace zyk {

// Hears of the events looked up in and added to one frame data, by type: a
// check of which events each feature reads and writes watches a frame
// through one. It is called on the thread that looks or adds, outside the
// store's lock.
class event_access_listener {
public:
    virtual ~event_access_listener() = default;
    // find_event, get_event (also when the event is missing) and take_event.
    virtual void on_read(std::uint64_t type_id) = 0;
    // add_event and replace_event.
    virtual void on_written(std::uint64_t type_id) = 0;
};

class frame_data : public interfaces::frame_data {
public:
    frame_data();
    // The source is left empty, with counters 0.
    frame_data(frame_data&& other) noexcept;
    // The source receives this frame data's former content.
    frame_data& operator=(frame_data&& other) noexcept;
    ~frame_data() override;

    // Exchanges counters and events; each keeps its own lock, and neither is
    // taken: both need exclusive use.
    void swap(frame_data& other) noexcept;

    // The event store. Events must not be empty.
    void add_event(event_ptr event);
    // Drops every event of the new event's type, then adds it.
    void replace_event(event_ptr event);
    // The newest event of the type, removed from the store; empty when none.
    [[nodiscard]] event_ptr take_event(std::uint64_t type_id);
    // The newest event of the type; throws std::runtime_error when none. The
    // pointer stays valid while the event is in the store.
    [[nodiscard]] base_event_iface* get_event(std::uint64_t type_id) const;
    // As get_event, null when none.
    [[nodiscard]] base_event_iface* find_event(std::uint64_t type_id) const;

    // Tells `listener` of every later lookup and addition until another
    // listener, or null, replaces it. It stays with this frame data when
    // events move to another by move or swap.
    void set_access_listener(event_access_listener* listener) noexcept;

    // Typed forms.
    template<typename T>
    [[nodiscard]] T& get_event() const
    {
        return *static_cast<T*>(get_event(T::id));
    }
    template<typename T>
    [[nodiscard]] T* find_event() const
    {
        return static_cast<T*>(find_event(T::id));
    }
    template<typename T>
    [[nodiscard]] unique_event_ptr<T> take_event()
    {
        event_ptr taken = take_event(T::id);
        event_deleter deleter = std::move(taken.get_deleter());
        return unique_event_ptr<T>(static_cast<T*>(taken.release()), std::move(deleter));
    }

    // interfaces::frame_data
    [[nodiscard]] std::vector<float> get_full_img_transform() const override;
    [[nodiscard]] std::shared_ptr<interfaces::ftk_recognition_result> get_ftk_recognition_result() const override;
    [[nodiscard]] std::vector<action_unit> get_action_units() const override;
    [[nodiscard]] interfaces::acne_regions get_acne_regions() const override;
    [[nodiscard]] bool get_is_smile() const override;
    [[nodiscard]] bool get_is_mouth_open() const override;
    [[nodiscard]] bool get_is_brows_raised() const override;
    [[nodiscard]] bool get_is_brows_shifted() const override;
    [[nodiscard]] bool get_is_wear_glasses() const override;
    [[nodiscard]] float get_float_value() const override;
    [[nodiscard]] float get_ruler() const override;
    [[nodiscard]] interfaces::eyes_status get_eyes_state() const override;
    [[nodiscard]] interfaces::transformed_mask_cpu get_background_mask() const override;
    [[nodiscard]] interfaces::transformed_mask_gpu get_background_mask_gpu() const override;
    [[nodiscard]] interfaces::transformed_mask_cpu get_hair_mask() const override;
    [[nodiscard]] interfaces::transformed_mask_gpu get_hair_mask_gpu() const override;
    [[nodiscard]] interfaces::transformed_mask_cpu get_skin_mask() const override;
    [[nodiscard]] interfaces::transformed_mask_gpu get_skin_mask_gpu() const override;
    [[nodiscard]] interfaces::transformed_mask_cpu get_lips_mask() const override;
    [[nodiscard]] interfaces::transformed_mask_gpu get_lips_mask_gpu() const override;
    [[nodiscard]] interfaces::transformed_mask_cpu get_occlusion_mask() const override;
    [[nodiscard]] interfaces::transformed_mask_cpu get_body_mask() const override;
    [[nodiscard]] interfaces::lips_shine_data get_lips_shine_mask() const override;

    void add_full_img(full_image_t image) override;
    void replace_full_img(full_image_t image) override;
    void add_background_mask(interfaces::transformed_mask_cpu mask) override;
    void add_external_face_data(std::int32_t face_count, const std::vector<external_face>& faces) override;
    void add_depth_map(const interfaces::depth_map_data& depth_map) override;
    void set_frame_number(std::uint64_t number) override;
    void add_action_units_data(const std::vector<action_unit>& action_units) override;
    void add_feature_parameters(const std::vector<feature_parameter>& parameters) override;

    std::uint64_t frame_number = 0;
    // The monotonic clock's time (zyk/utils/clock.hpp) at which the
    // recognizer began this frame.
    std::uint64_t recognizer_start_ns = 0;
    // Time the recognizer spent on this frame.
    std::uint64_t process_duration_ns = 0;

private:
    struct store;
    std::unique_ptr<store> m_store;
};

} // namespace zyk
