/*
 * Keeps the result events of one frame in a vector in order of arrival, each beside its type id,
 * and answers lookups by searching from the back, so the latest addition of a type wins.
 * Additions, removals and lookups first tell the listener, then take the store's lock: exclusive
 * to change the vector, shared to search it. The typed getters look their event up by its static
 * id and copy fields out of it; they throw when it is missing, except the ftk one, which gives an
 * empty pointer. The add and replace functions for plain data wrap their argument in a newly
 * allocated event and pass it to add_event or replace_event.
 */
#include <zyk/types/frame_data.hpp>

#include <zyk/types/host_records.hpp>
#include <zyk/types/interfaces/ftk_recognition_result.hpp>
#include <zyk/types/not_owning_shared.hpp>
#include <zyk/types/results/external_faces.hpp>
#include <zyk/types/results/face.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/results/kinds.hpp>

#include <zyk/utils/error.hpp>

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zyk {
namespace {

// The event is const, so its mask is assigned rather than moved out, and the event stays intact
// for later readers.
template<typename Mask>
interfaces::transformed_mask_cpu cpu_mask(const Mask& event)
{
    auto result = event.template describe<interfaces::transformed_mask_cpu>();
    result.mask = event.mask;
    return result;
}

// Differs from cpu_mask in the target field: here the event's mask goes into `texture`.
template<typename Mask>
interfaces::transformed_mask_gpu gpu_mask(const Mask& event)
{
    auto result = event.template describe<interfaces::transformed_mask_gpu>();
    result.texture = event.mask;
    return result;
}

} // namespace

struct frame_data::store {
    using entry = std::pair<std::uint64_t, event_ptr>;

    // The newest entry of the type.
    [[nodiscard]] std::vector<entry>::const_iterator newest(std::uint64_t type_id) const
    {
        // Callers hold the lock. A reverse iterator's base() lies one past the element it refers
        // to, hence the std::prev. With the types 7, 9, 7 a search for 9 stops at index 1, whose
        // base() is index 2, and std::prev leads back to 1; a search for 7 gives index 2.
        const auto found = std::find_if(
            entries.rbegin(), entries.rend(), [type_id](const entry& e) { return e.first == type_id; });
        return found == entries.rend() ? entries.end() : std::prev(found.base());
    }

    void heard_read(std::uint64_t type_id) const
    {
        if (listener != nullptr) {
            listener->on_read(type_id);
        }
    }

    void heard_written(std::uint64_t type_id) const
    {
        if (listener != nullptr) {
            listener->on_written(type_id);
        }
    }

    // Mutable so that the const find_event can lock it.
    mutable std::shared_mutex lock;
    std::vector<entry> entries;
    // Not owned: it must outlive its use here or be replaced by null. It is read before the lock
    // is taken, so it has to be set while no other thread uses this frame data.
    event_access_listener* listener = nullptr;
};

frame_data::frame_data()
    : m_store(std::make_unique<store>())
{
}

// Delegating first gives this object a store of its own, which swap needs on both sides. The
// source keeps its store, now without events, and can be filled again.
frame_data::frame_data(frame_data&& other) noexcept
    : frame_data()
{
    swap(other);
}

frame_data& frame_data::operator=(frame_data&& other) noexcept
{
    swap(other);
    return *this;
}

// The loop fixes the order of release, which the standard leaves open for a vector's own
// destructor; that destructor then finds only empty pointers.
frame_data::~frame_data()
{
    // Oldest first, each event back to its pool.
    for (auto& entry : m_store->entries) {
        entry.second.reset();
    }
}

void frame_data::swap(frame_data& other) noexcept
{
    std::swap(frame_number, other.frame_number);
    std::swap(recognizer_start_ns, other.recognizer_start_ns);
    std::swap(process_duration_ns, other.process_duration_ns);
    // Swaps the vectors and not the m_store pointers, because the lock and the listener live in
    // the store and have to stay with their frame data.
    m_store->entries.swap(other.m_store->entries);
}

void frame_data::add_event(event_ptr event)
{
    ZYK_ASSERT(event != nullptr);
    const auto type_id = event->get_type_id();
    // Told before the event is stored, so a listener that searches the frame at this point does
    // not find the new event yet.
    m_store->heard_written(type_id);
    std::unique_lock guard(m_store->lock);
    m_store->entries.emplace_back(type_id, std::move(event));
}

void frame_data::replace_event(event_ptr event)
{
    ZYK_ASSERT(event != nullptr);
    const auto type_id = event->get_type_id();
    m_store->heard_written(type_id);
    // One exclusive lock spans the removal and the addition, so no lookup falls between them and
    // misses the type. The other types keep their order: with A1, B1, A2 stored, replacing by A3
    // leaves B1, A3. Pointers obtained earlier to A1 or A2 dangle afterwards.
    std::unique_lock guard(m_store->lock);
    auto& entries = m_store->entries;
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                      [type_id](const store::entry& e) { return e.first == type_id; }),
        entries.end());
    entries.emplace_back(type_id, std::move(event));
}

event_ptr frame_data::take_event(std::uint64_t type_id)
{
    m_store->heard_read(type_id);
    std::unique_lock guard(m_store->lock);
    auto& entries = m_store->entries;
    const auto found = m_store->newest(type_id);
    if (found == entries.end()) {
        return {};
    }
    // newest gives a const iterator, from which the event could not be moved, so its index is
    // turned into a mutable one. The event is moved out before the erase, which would otherwise
    // destroy it. Older events of the type stay: after A1, A2 the first call returns A2 and the
    // next one A1.
    const auto position = entries.begin() + (found - entries.cbegin());
    event_ptr event = std::move(position->second);
    entries.erase(position);
    return event;
}

base_event_iface* frame_data::find_event(std::uint64_t type_id) const
{
    m_store->heard_read(type_id);
    // The lock covers the search only. A later addition may relocate the vector's entries, but
    // they hold the events by pointer, so the returned address does not change.
    std::shared_lock guard(m_store->lock);
    const auto found = m_store->newest(type_id);
    return found == m_store->entries.end() ? nullptr : found->second.get();
}

void frame_data::set_access_listener(event_access_listener* listener) noexcept
{
    m_store->listener = listener;
}

base_event_iface* frame_data::get_event(std::uint64_t type_id) const
{
    // Goes through find_event, so the listener hears exactly one read, whether or not the event
    // exists.
    if (auto* event = find_event(type_id)) {
        return event;
    }
    throw std::runtime_error("No event with id \"" + std::to_string(type_id) + "\" in frame_data");
}

std::vector<float> frame_data::get_full_img_transform() const
{
    return get_event<full_image_t>().basis_transform.get_matrix();
}

// The event stays owned by the store, so the result must not be used once the event has been
// taken, replaced or destroyed with the frame data.
std::shared_ptr<interfaces::ftk_recognition_result> frame_data::get_ftk_recognition_result() const
{
    auto* result = find_event<ftk_recognition_result>();
    if (result == nullptr) {
        return {};
    }
    return not_owning_shared<interfaces::ftk_recognition_result>(result);
}

std::vector<action_unit> frame_data::get_action_units() const
{
    return get_event<action_units_data>().items;
}

interfaces::acne_regions frame_data::get_acne_regions() const
{
    const auto& event = get_event<acne_regions_result>();
    return {event.regions, event.basis_transform.get_matrix()};
}

bool frame_data::get_is_smile() const
{
    return get_event<smile_event>().value;
}

bool frame_data::get_is_mouth_open() const
{
    return get_event<mouth_open_event>().value;
}

bool frame_data::get_is_brows_raised() const
{
    return get_event<brows_raised_event>().value;
}

bool frame_data::get_is_brows_shifted() const
{
    return get_event<brows_shifted_event>().value;
}

bool frame_data::get_is_wear_glasses() const
{
    return get_event<glasses_event>().value;
}

float frame_data::get_float_value() const
{
    return get_event<float_value_event>().value;
}

float frame_data::get_ruler() const
{
    return get_event<ruler_event>().value;
}

interfaces::eyes_status frame_data::get_eyes_state() const
{
    const auto& event = get_event<eye_state>();
    return {event.first_open, event.second_open};
}

interfaces::transformed_mask_cpu frame_data::get_background_mask() const
{
    return cpu_mask(get_event<background_mask_event>());
}

interfaces::transformed_mask_gpu frame_data::get_background_mask_gpu() const
{
    return gpu_mask(get_event<background_mask_gpu_event>());
}

interfaces::transformed_mask_cpu frame_data::get_hair_mask() const
{
    return cpu_mask(get_event<hair_mask_event>());
}

interfaces::transformed_mask_gpu frame_data::get_hair_mask_gpu() const
{
    return gpu_mask(get_event<hair_mask_gpu_event>());
}

interfaces::transformed_mask_cpu frame_data::get_skin_mask() const
{
    return cpu_mask(get_event<skin_mask_event>());
}

interfaces::transformed_mask_gpu frame_data::get_skin_mask_gpu() const
{
    return gpu_mask(get_event<skin_mask_gpu_event>());
}

interfaces::transformed_mask_cpu frame_data::get_lips_mask() const
{
    return cpu_mask(get_event<lips_mask_event>());
}

interfaces::transformed_mask_gpu frame_data::get_lips_mask_gpu() const
{
    return gpu_mask(get_event<lips_mask_gpu_event>());
}

interfaces::transformed_mask_cpu frame_data::get_occlusion_mask() const
{
    return cpu_mask(get_event<occlusion_mask_event>());
}

interfaces::transformed_mask_cpu frame_data::get_body_mask() const
{
    return cpu_mask(get_event<body_mask_event>());
}

interfaces::lips_shine_data frame_data::get_lips_shine_mask() const
{
    const auto& event = get_event<lips_shine_mask>();
    interfaces::lips_shine_data result;
    // The cast selects the base part of `result` as the target, so cpu_mask fills the fields
    // common to all CPU masks and the brightness bounds are added after it.
    static_cast<interfaces::transformed_mask_cpu&>(result) = cpu_mask(event);
    result.min_brightness = event.min_brightness;
    result.max_brightness = event.max_brightness;
    return result;
}

// Earlier images stay in the store beneath the new one and come back into view if it is taken;
// replace_full_img drops them.
void frame_data::add_full_img(full_image_t image)
{
    add_event(allocate_unique<full_image_t>(std::move(image)));
}

void frame_data::replace_full_img(full_image_t image)
{
    replace_event(allocate_unique<full_image_t>(std::move(image)));
}

void frame_data::add_background_mask(interfaces::transformed_mask_cpu mask)
{
    auto bytes = std::move(mask.mask);
    add_event(allocate_unique<background_mask_event>(static_cast<const interfaces::transformed_mask&>(mask), std::move(bytes)));
}

// The count is passed on as given, not derived from the length of `faces`.
void frame_data::add_external_face_data(std::int32_t face_count, const std::vector<external_face>& faces)
{
    add_event(allocate_unique<external_faces_data>(face_count, faces));
}

void frame_data::add_depth_map(const interfaces::depth_map_data& map)
{
    add_event(allocate_unique<depth_map>(map.data, map.height, map.width));
}

// The number lies outside the store, so neither the lock nor the listener is involved.
void frame_data::set_frame_number(std::uint64_t number)
{
    frame_number = number;
}

void frame_data::add_action_units_data(const std::vector<action_unit>& action_units)
{
    add_event(allocate_unique<action_units_data>(action_units));
}

void frame_data::add_feature_parameters(const std::vector<feature_parameter>& parameters)
{
    add_event(allocate_unique<feature_parameters>(parameters));
}

} // namespace zyk
