/*
 * These types are the data exchanged with the library: handles identify objects, descriptors
 * describe what to create, callback structs say where results go, and a few structs are filled in
 * by the library itself. Because they cross a C boundary as raw memory, member order, member width
 * and enum values are fixed, and reordering a field breaks calls without a compile error. Default
 * member values spare callers from filling each field. Arrays are passed as a count beside a
 * pointer and are borrowed, so the caller keeps them alive for the duration of the call.
 */
#pragma once

// Our declarations of the WebGPU C interface of the library loaded at run
// time (see library.hpp). They follow the library's binary layout: every
// struct below was checked against the running library (libs/rak/tests/wgpu).
// Only what the back end uses is declared.
//
// Conventions of the interface: chained structs extend descriptors through
// `next_in_chain`; texts are string views (a pointer and a length, `npos` for
// a zero-terminated text); flags are 64-bit; booleans are 32-bit; success
// statuses are 1; asynchronous calls take a callback-info struct and return a
// future.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rak_wgpu::native {

// Opaque object handles.
using instance_t = struct instance_impl*;
using adapter_t = struct adapter_impl*;
using device_t = struct device_impl*;
using queue_t = struct queue_impl*;
using surface_t = struct surface_impl*;
using buffer_t = struct buffer_impl*;
using texture_t = struct texture_impl*;
using texture_view_t = struct texture_view_impl*;
using sampler_t = struct sampler_impl*;
using bind_group_layout_t = struct bind_group_layout_impl*;
using bind_group_t = struct bind_group_impl*;
using pipeline_layout_t = struct pipeline_layout_impl*;
using shader_module_t = struct shader_module_impl*;
using render_pipeline_t = struct render_pipeline_impl*;
using command_encoder_t = struct command_encoder_impl*;
using command_buffer_t = struct command_buffer_impl*;
using render_pass_encoder_t = struct render_pass_encoder_impl*;

using bool32 = std::uint32_t;

// As a length this means "measure up to the terminating zero", so it must never be used directly
// as a byte count.
inline constexpr std::size_t npos = SIZE_MAX;
// All bits set marks "not given" for slices, mip counts and layer counts. Zero could not serve,
// since slice 0 is a valid slice.
inline constexpr std::uint32_t depth_slice_undefined = 0xFFFFFFFFu;
// Stands for "from the offset to the end of the buffer". With a buffer of 1024 bytes and an offset
// of 256 it covers 768 bytes.
inline constexpr std::uint64_t whole_size = UINT64_MAX;
inline constexpr std::uint32_t mip_level_count_undefined = 0xFFFFFFFFu;
inline constexpr std::uint32_t array_layer_count_undefined = 0xFFFFFFFFu;

// Inside this namespace the plain name string_view means this struct, which is why the standard
// one is written with std::. It is passed to callbacks by value, so it must stay trivially
// copyable: a destructor or a copy constructor of its own could change how the C side has to pass
// it.
struct string_view {
    const char* data = nullptr;
    std::size_t length = 0;

    // Gives a null pointer with length 0, an empty text. The converting constructor gives the same
    // pair for a null argument, so npos is paired only with a real pointer there.
    string_view() = default;
    // A zero-terminated text (or none).
    string_view(const char* text) : data(text), length(text ? npos : 0) {}

    // The result borrows the characters and copies nothing. Text handed to a callback should be
    // copied out before the callback returns if it is kept.
    [[nodiscard]] std::string_view view() const
    {
        // Tested first because building a std::string_view from a null pointer would read through
        // it to find the terminating zero.
        if (!data) {
            return {};
        }
        return length == npos ? std::string_view(data) : std::string_view(data, length);
    }
};

// The tag tells the library which struct a chain pointer really addresses. A wrong tag makes it
// read the memory as another struct, so each value belongs to exactly one layout.
enum class s_type : std::uint32_t {
    shader_source_spirv = 1,
    shader_source_wgsl = 2,
    surface_source_xlib_window = 6,
    texture_binding_view_dimension = 0x00020001,
};

// An extension struct holds this as its first member, so the address of the member is also the
// address of the whole struct. The caller stores that address in `next_in_chain`, and the library
// casts it back according to `type`.
struct chained_struct {
    const chained_struct* next = nullptr;
    s_type type{};
};

struct future {
    std::uint64_t id = 0;
};

// ---------------------------------------------------------------- enums

enum class callback_mode : std::uint32_t {
    // The callback runs only inside wgpuInstanceWaitAny, so the future has to be kept and waited
    // on.
    wait_any_only = 1,
    allow_process_events = 2,
    // The callback may run at any moment and on another thread, so the state it touches needs its
    // own synchronisation.
    allow_spontaneous = 3,
};

enum class feature_level : std::uint32_t {
    undefined = 0,
    compatibility = 1,
    core = 2,
};

enum class power_preference : std::uint32_t {
    undefined = 0,
    low_power = 1,
    high_performance = 2,
};

enum class backend_type : std::uint32_t {
    undefined = 0,
    null = 1,
    webgpu = 2,
    d3d11 = 3,
    d3d12 = 4,
    metal = 5,
    vulkan = 6,
    opengl = 7,
    opengles = 8,
};

// A zeroed status matches no named value here, so a variable that was never written cannot pass
// for success.
enum class request_status : std::uint32_t {
    success = 1,
    callback_cancelled = 2,
    unavailable_or_error = 3,
    error = 4,
};

enum class map_async_status : std::uint32_t {
    success = 1,
    callback_cancelled = 2,
    error = 3,
    aborted = 4,
};

// Success means that at least one future finished, not all of them. The `completed` flag of each
// future_wait_info tells which.
enum class wait_status : std::uint32_t {
    success = 1,
    timed_out = 2,
    error = 3,
};

enum class status : std::uint32_t {
    success = 1,
    error = 2,
};

enum class error_type : std::uint32_t {
    no_error = 1,
    validation = 2,
    out_of_memory = 3,
    internal = 4,
    unknown = 5,
};

// The numbers do not line up with error_type, so the two must not be cast into each other:
// error_type::validation is 2, which is out_of_memory here.
enum class error_filter : std::uint32_t {
    validation = 1,
    out_of_memory = 2,
    internal = 3,
};

// Success says only that the scope was popped. Whether an error was caught in it is told by the
// separate error_type argument, which is no_error for an uneventful scope.
enum class pop_error_scope_status : std::uint32_t {
    success = 1,
    callback_cancelled = 2,
    error = 3,
};

enum class logging_type : std::uint32_t {
    verbose = 1,
    info = 2,
    warning = 3,
    error = 4,
};

enum class device_lost_reason : std::uint32_t {
    unknown = 1,
    destroyed = 2,
    callback_cancelled = 3,
    failed_creation = 4,
};

// Values are written out because they go to the library unchanged; a format added between two
// others must bring its own number and not shift its neighbours. For the 8-bit four-channel
// formats the sRGB variant is a separate entry, so linear and sRGB views of the same bytes differ
// in format.
enum class texture_format : std::uint32_t {
    undefined = 0x00,
    r8unorm = 0x01,
    r8snorm = 0x02,
    r8uint = 0x03,
    r8sint = 0x04,
    r16uint = 0x05,
    r16sint = 0x06,
    r16float = 0x07,
    rg8unorm = 0x08,
    rg8snorm = 0x09,
    rg8uint = 0x0A,
    rg8sint = 0x0B,
    r32float = 0x0C,
    r32uint = 0x0D,
    r32sint = 0x0E,
    rg16uint = 0x0F,
    rg16sint = 0x10,
    rg16float = 0x11,
    rgba8unorm = 0x12,
    rgba8unorm_srgb = 0x13,
    rgba8snorm = 0x14,
    rgba8uint = 0x15,
    rgba8sint = 0x16,
    bgra8unorm = 0x17,
    bgra8unorm_srgb = 0x18,
    rgb10a2uint = 0x19,
    rgb10a2unorm = 0x1A,
    rg11b10ufloat = 0x1B,
    rgb9e5ufloat = 0x1C,
    rg32float = 0x1D,
    rg32uint = 0x1E,
    rg32sint = 0x1F,
    rgba16uint = 0x20,
    rgba16sint = 0x21,
    rgba16float = 0x22,
    rgba32float = 0x23,
    rgba32uint = 0x24,
    rgba32sint = 0x25,
    stencil8 = 0x26,
    depth16unorm = 0x27,
    // The depth24plus formats have no defined memory layout, so their depth cannot be copied into
    // a buffer. Reading depth back needs depth16unorm or depth32float.
    depth24plus = 0x28,
    depth24plus_stencil8 = 0x29,
    depth32float = 0x2A,
};

enum class texture_dimension : std::uint32_t {
    undefined = 0,
    d1 = 1,
    d2 = 2,
    d3 = 3,
};

// Numbered differently from texture_dimension: d3 is 3 there and 6 here, and a cast of that 3
// would yield d2_array. Convert by name.
enum class texture_view_dimension : std::uint32_t {
    undefined = 0,
    d1 = 1,
    d2 = 2,
    d2_array = 3,
    cube = 4,
    cube_array = 5,
    d3 = 6,
};

enum class texture_aspect : std::uint32_t {
    undefined = 0,
    all = 1,
    stencil_only = 2,
    depth_only = 3,
};

enum class address_mode : std::uint32_t {
    undefined = 0,
    clamp_to_edge = 1,
    repeat = 2,
    mirror_repeat = 3,
};

enum class filter_mode : std::uint32_t {
    undefined = 0,
    nearest = 1,
    linear = 2,
};

enum class compare_function : std::uint32_t {
    undefined = 0,
    never = 1,
    less = 2,
    equal = 3,
    less_equal = 4,
    greater = 5,
    not_equal = 6,
    greater_equal = 7,
    always = 8,
};

// In the binding enums 0 means that this kind of binding is absent, while `undefined` is 1 and
// means present with the default type. A zeroed layout therefore declares nothing.
enum class buffer_binding_type : std::uint32_t {
    binding_not_used = 0,
    undefined = 1,
    uniform = 2,
    storage = 3,
    read_only_storage = 4,
};

enum class sampler_binding_type : std::uint32_t {
    binding_not_used = 0,
    undefined = 1,
    filtering = 2,
    non_filtering = 3,
    comparison = 4,
};

enum class texture_sample_type : std::uint32_t {
    binding_not_used = 0,
    undefined = 1,
    float_ = 2,
    unfilterable_float = 3,
    depth = 4,
    sint = 5,
    uint = 6,
};

enum class storage_texture_access : std::uint32_t {
    binding_not_used = 0,
    undefined = 1,
    write_only = 2,
    read_only = 3,
    read_write = 4,
};

enum class vertex_format : std::uint32_t {
    uint8x4 = 0x03,
    unorm8x4 = 0x09,
    unorm16x2 = 0x14,
    unorm16x4 = 0x15,
    float32 = 0x1C,
    float32x2 = 0x1D,
    float32x3 = 0x1E,
    float32x4 = 0x1F,
    uint32 = 0x20,
    uint32x2 = 0x21,
    uint32x3 = 0x22,
    uint32x4 = 0x23,
};

enum class vertex_step_mode : std::uint32_t {
    undefined = 0,
    vertex = 1,
    instance = 2,
};

enum class primitive_topology : std::uint32_t {
    undefined = 0,
    point_list = 1,
    line_list = 2,
    line_strip = 3,
    triangle_list = 4,
    triangle_strip = 5,
};

enum class index_format : std::uint32_t {
    undefined = 0,
    uint16 = 1,
    uint32 = 2,
};

enum class front_face : std::uint32_t {
    undefined = 0,
    ccw = 1,
    cw = 2,
};

enum class cull_mode : std::uint32_t {
    undefined = 0,
    none = 1,
    front = 2,
    back = 3,
};

// Unlike in most enums here, 0 is a definite false and "not given" is 2, so a zeroed field is a
// decision and not an omission.
enum class optional_bool : std::uint32_t {
    false_ = 0,
    true_ = 1,
    undefined = 2,
};

enum class stencil_operation : std::uint32_t {
    undefined = 0,
    keep = 1,
};

enum class blend_operation : std::uint32_t {
    undefined = 0,
    add = 1,
    subtract = 2,
    reverse_subtract = 3,
    // With min and max, WebGPU requires both blend factors to be `one`. Changing only the
    // operation of a default blend_component fails validation, since its `dst_factor` is zero.
    min = 4,
    max = 5,
};

enum class blend_factor : std::uint32_t {
    undefined = 0,
    zero = 1,
    one = 2,
    src = 3,
    one_minus_src = 4,
    src_alpha = 5,
    one_minus_src_alpha = 6,
    dst = 7,
    one_minus_dst = 8,
    dst_alpha = 9,
    one_minus_dst_alpha = 10,
};

enum class load_op : std::uint32_t {
    undefined = 0,
    load = 1,
    clear = 2,
};

enum class store_op : std::uint32_t {
    undefined = 0,
    store = 1,
    discard = 2,
};

enum class present_mode : std::uint32_t {
    undefined = 0,
    // The one mode every surface supports. The others have to be looked up in surface_capabilities
    // first.
    fifo = 1,
    fifo_relaxed = 2,
    immediate = 3,
    mailbox = 4,
};

enum class composite_alpha_mode : std::uint32_t {
    auto_ = 0,
    opaque = 1,
    premultiplied = 2,
    unpremultiplied = 3,
    inherit = 4,
};

// Both success values come with a usable texture, so a check against success_optimal alone would
// drop valid frames. The remaining values mean there is nothing to draw into; after `outdated` the
// surface has to be configured again.
enum class surface_texture_status : std::uint32_t {
    success_optimal = 1,
    success_suboptimal = 2,
    timeout = 3,
    outdated = 4,
    lost = 5,
    error = 6,
};

// ---------------------------------------------------------------- flags

namespace buffer_usage {
// Bits are joined with |. WebGPU lets map_read be combined only with copy_dst, so a readback
// buffer is 0x1 | 0x8 = 0x9, and the data reaches it through a copy.
inline constexpr std::uint64_t map_read = 0x1;
inline constexpr std::uint64_t map_write = 0x2;
inline constexpr std::uint64_t copy_src = 0x4;
inline constexpr std::uint64_t copy_dst = 0x8;
inline constexpr std::uint64_t index = 0x10;
inline constexpr std::uint64_t vertex = 0x20;
inline constexpr std::uint64_t uniform = 0x40;
} // namespace buffer_usage

namespace texture_usage {
// The copy bits differ from those of buffers, and both sets are plain integers, so the compiler
// cannot catch a mix-up: the buffer value of copy_dst, 0x8, means storage_binding on a texture.
inline constexpr std::uint64_t copy_src = 0x1;
inline constexpr std::uint64_t copy_dst = 0x2;
inline constexpr std::uint64_t texture_binding = 0x4;
inline constexpr std::uint64_t storage_binding = 0x8;
inline constexpr std::uint64_t render_attachment = 0x10;
} // namespace texture_usage

namespace shader_stage {
inline constexpr std::uint64_t vertex = 0x1;
inline constexpr std::uint64_t fragment = 0x2;
} // namespace shader_stage

namespace color_write_mask {
inline constexpr std::uint64_t none = 0x0;
// One bit per colour channel, four in all.
inline constexpr std::uint64_t all = 0xF;
} // namespace color_write_mask

namespace map_mode {
inline constexpr std::uint64_t read = 0x1;
} // namespace map_mode

// ---------------------------------------------------------------- callbacks

using request_adapter_callback = void (*)(request_status, adapter_t, string_view message, void*, void*);
using request_device_callback = void (*)(request_status, device_t, string_view message, void*, void*);
using buffer_map_callback = void (*)(map_async_status, string_view message, void*, void*);
using uncaptured_error_callback = void (*)(const device_t*, error_type, string_view message, void*, void*);
using device_lost_callback = void (*)(const device_t*, device_lost_reason, string_view message, void*, void*);
using logging_callback = void (*)(logging_type, string_view message, void*, void*);
using pop_error_scope_callback = void (*)(pop_error_scope_status, error_type, string_view message, void*, void*);
// The queue reports that submitted work is done.
using queue_work_done_callback = void (*)(std::uint32_t status, string_view message, void*, void*);

// The callback of an asynchronous call with when it may run and two user
// pointers handed back to it.
template<typename Callback>
struct callback_info {
    const chained_struct* next_in_chain = nullptr;
    // With this default the callback runs from wgpuInstanceProcessEvents or wgpuInstanceWaitAny.
    // If neither is called, the result is never delivered.
    callback_mode mode = callback_mode::allow_process_events;
    Callback callback = nullptr;
    // Whatever these two point to has to live until the callback has run. They arrive as its last
    // two arguments, in this order.
    void* userdata1 = nullptr;
    void* userdata2 = nullptr;
};

// A callback the library may call at any time, with two user pointers.
template<typename Callback>
struct event_callback_info {
    // There is no mode field between the chain and the callback, so this layout cannot stand in
    // for callback_info.
    const chained_struct* next_in_chain = nullptr;
    Callback callback = nullptr;
    // The callback can fire repeatedly, so the pointed-to data must outlive the object that
    // reports through it, not just the first call.
    void* userdata1 = nullptr;
    void* userdata2 = nullptr;
};

using request_adapter_callback_info = callback_info<request_adapter_callback>;
using request_device_callback_info = callback_info<request_device_callback>;
using buffer_map_callback_info = callback_info<buffer_map_callback>;
using queue_work_done_callback_info = callback_info<queue_work_done_callback>;
using device_lost_callback_info = callback_info<device_lost_callback>;
using pop_error_scope_callback_info = callback_info<pop_error_scope_callback>;
using uncaptured_error_callback_info = event_callback_info<uncaptured_error_callback>;
using logging_callback_info = event_callback_info<logging_callback>;

// ---------------------------------------------------------------- set-up

struct instance_capabilities {
    const chained_struct* next_in_chain = nullptr;
    // Needed for a wgpuInstanceWaitAny call with a timeout above zero. Without it such a wait is
    // an error and only polling with a timeout of 0 works.
    bool32 timed_wait_any_enable = 0;
    std::size_t timed_wait_any_max_count = 0;
};

struct instance_descriptor {
    const chained_struct* next_in_chain = nullptr;
    instance_capabilities capabilities;
};

struct future_wait_info {
    // The type is qualified because the member has the same name; an unqualified `future` would
    // change its meaning within the class, which C++ forbids. Other members named after their type
    // do the same.
    native::future future;
    // Written by the library, which is why wgpuInstanceWaitAny takes a pointer to non-const
    // entries.
    bool32 completed = 0;
};

struct request_adapter_options {
    const chained_struct* next_in_chain = nullptr;
    // The initialiser can use the unqualified enum name, since a lookup in front of `::` ignores
    // the data member of that name.
    native::feature_level feature_level = feature_level::undefined;
    native::power_preference power_preference = power_preference::undefined;
    bool32 force_fallback_adapter = 0;
    native::backend_type backend_type = backend_type::undefined;
    // When null, the chosen adapter need not be able to present to a window. For on-screen drawing
    // the surface is therefore created before the adapter is requested.
    surface_t compatible_surface = nullptr;
};

// Filled in by wgpuAdapterGetInfo. The texts belong to the library until
// wgpuAdapterInfoFreeMembers, which takes the struct by value and so cannot clear the caller's
// copy: copy the texts first and do not read them afterwards.
struct adapter_info {
    const chained_struct* next_in_chain = nullptr;
    string_view vendor;
    string_view architecture;
    string_view device;
    string_view description;
    native::backend_type backend_type = backend_type::undefined;
    std::uint32_t adapter_type = 0;
    std::uint32_t vendor_id = 0;
    std::uint32_t device_id = 0;
    std::uint32_t subgroup_min_size = 0;
    std::uint32_t subgroup_max_size = 0;
};

struct queue_descriptor {
    const chained_struct* next_in_chain = nullptr;
    string_view label;
};

struct device_descriptor {
    const chained_struct* next_in_chain = nullptr;
    string_view label;
    std::size_t required_feature_count = 0;
    const std::uint32_t* required_features = nullptr;
    // Null asks for the default limits, which may be lower than what the adapter could offer.
    const void* required_limits = nullptr;
    queue_descriptor default_queue;
    device_lost_callback_info device_lost;
    // Handed over at device creation because the function table has no call to set it later,
    // unlike the logging callback.
    uncaptured_error_callback_info uncaptured_error;
};

struct surface_source_xlib_window {
    // Already tagged with its type. The caller points surface_descriptor::next_in_chain at this
    // member; the surface descriptor itself has no field for a window.
    chained_struct chain{nullptr, s_type::surface_source_xlib_window};
    void* display = nullptr;
    std::uint64_t window = 0;
};

struct surface_descriptor {
    const chained_struct* next_in_chain = nullptr;
    string_view label;
};

// Format, present mode and alpha mode must be ones that surface_capabilities lists for the
// adapter. Width and height start at 0, which is not a valid size, so a minimised window needs
// handling before this is used.
struct surface_configuration {
    const chained_struct* next_in_chain = nullptr;
    device_t device = nullptr;
    texture_format format = texture_format::undefined;
    std::uint64_t usage = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t view_format_count = 0;
    const texture_format* view_formats = nullptr;
    composite_alpha_mode alpha_mode = composite_alpha_mode::auto_;
    native::present_mode present_mode = present_mode::undefined;
};

// The three arrays are allocated by the library and returned with
// wgpuSurfaceCapabilitiesFreeMembers. Choose and copy the wanted values before that call.
struct surface_capabilities {
    const chained_struct* next_in_chain = nullptr;
    std::uint64_t usages = 0;
    std::size_t format_count = 0;
    const texture_format* formats = nullptr;
    std::size_t present_mode_count = 0;
    const present_mode* present_modes = nullptr;
    std::size_t alpha_mode_count = 0;
    const composite_alpha_mode* alpha_modes = nullptr;
};

// Filled in by wgpuSurfaceGetCurrentTexture. The caller owns a reference to the texture and
// releases it, after submitting the work that draws into it and presenting.
struct surface_texture {
    const chained_struct* next_in_chain = nullptr;
    texture_t texture = nullptr;
    surface_texture_status status{};
};

// ---------------------------------------------------------------- resources

struct extent_3d {
    // Only the width has no usable default: 0 is an empty extent, while the 1 in the other two
    // makes a single row and a single layer.
    std::uint32_t width = 0;
    std::uint32_t height = 1;
    std::uint32_t depth_or_array_layers = 1;
};

struct origin_3d {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t z = 0;
};

struct buffer_descriptor {
    const chained_struct* next_in_chain = nullptr;
    string_view label;
    std::uint64_t usage = 0;
    std::uint64_t size = 0;
    // Lets the first contents be written through wgpuBufferGetMappedRange even without map_write.
    // The size must then be a multiple of 4, and wgpuBufferUnmap has to come before the GPU uses
    // the buffer.
    bool32 mapped_at_creation = 0;
};

struct texture_descriptor {
    const chained_struct* next_in_chain = nullptr;
    string_view label;
    std::uint64_t usage = 0;
    texture_dimension dimension = texture_dimension::d2;
    extent_3d size;
    texture_format format = texture_format::undefined;
    // One level means no mip chain. A full chain for 256 by 256 texels has 9 levels, from 256 down
    // to 1.
    std::uint32_t mip_level_count = 1;
    std::uint32_t sample_count = 1;
    std::size_t view_format_count = 0;
    const texture_format* view_formats = nullptr;
};

// Compatibility feature level: how a texture will be bound, when that is not
// its plain dimension (a cube map is a 2d texture of 6 layers).
struct texture_binding_view_dimension_descriptor {
    chained_struct chain{nullptr, s_type::texture_binding_view_dimension};
    texture_view_dimension texture_binding_view_dimension = texture_view_dimension::undefined;
};

struct texture_view_descriptor {
    const chained_struct* next_in_chain = nullptr;
    string_view label;
    texture_format format = texture_format::undefined;
    // When undefined it is derived from the texture: a 2d texture with several layers becomes
    // d2_array. A cube view therefore has to be asked for by name.
    texture_view_dimension dimension = texture_view_dimension::undefined;
    std::uint32_t base_mip_level = 0;
    // The default takes all levels from the base on: with 9 levels and a base of 3, the view has
    // 6.
    std::uint32_t mip_level_count = mip_level_count_undefined;
    std::uint32_t base_array_layer = 0;
    std::uint32_t array_layer_count = array_layer_count_undefined;
    texture_aspect aspect = texture_aspect::all;
    std::uint64_t usage = 0;
};

struct sampler_descriptor {
    const chained_struct* next_in_chain = nullptr;
    string_view label;
    address_mode address_mode_u = address_mode::clamp_to_edge;
    address_mode address_mode_v = address_mode::clamp_to_edge;
    address_mode address_mode_w = address_mode::clamp_to_edge;
    filter_mode mag_filter = filter_mode::nearest;
    filter_mode min_filter = filter_mode::nearest;
    filter_mode mipmap_filter = filter_mode::nearest;
    float lod_min_clamp = 0.f;
    float lod_max_clamp = 32.f;
    compare_function compare = compare_function::undefined;
    // A value above 1 requires all three filters to be linear, so raising it on a default sampler,
    // whose filters are nearest, is rejected.
    std::uint16_t max_anisotropy = 1;
};

struct texel_copy_texture_info {
    texture_t texture = nullptr;
    std::uint32_t mip_level = 0;
    origin_3d origin;
    texture_aspect aspect = texture_aspect::all;
};

struct texel_copy_buffer_layout {
    std::uint64_t offset = 0;
    // For copies between a texture and a buffer this must be a multiple of 256: 100 texels of 4
    // bytes are 400 bytes, padded to 512. wgpuQueueWriteTexture has no such rule. The default 0 is
    // a literal stride, so set it before copying several rows.
    std::uint32_t bytes_per_row = 0;
    std::uint32_t rows_per_image = 0;
};

struct texel_copy_buffer_info {
    texel_copy_buffer_layout layout;
    buffer_t buffer = nullptr;
};

// ---------------------------------------------------------------- bindings

struct buffer_binding_layout {
    const chained_struct* next_in_chain = nullptr;
    buffer_binding_type type = buffer_binding_type::binding_not_used;
    // When set, the offset is supplied at each wgpuRenderPassEncoderSetBindGroup call, so one bind
    // group can serve many slices of a buffer.
    bool32 has_dynamic_offset = 0;
    std::uint64_t min_binding_size = 0;
};

struct sampler_binding_layout {
    const chained_struct* next_in_chain = nullptr;
    sampler_binding_type type = sampler_binding_type::binding_not_used;
};

struct texture_binding_layout {
    const chained_struct* next_in_chain = nullptr;
    texture_sample_type sample_type = texture_sample_type::binding_not_used;
    texture_view_dimension view_dimension = texture_view_dimension::undefined;
    bool32 multisampled = 0;
};

struct storage_texture_binding_layout {
    const chained_struct* next_in_chain = nullptr;
    storage_texture_access access = storage_texture_access::binding_not_used;
    texture_format format = texture_format::undefined;
    texture_view_dimension view_dimension = texture_view_dimension::undefined;
};

// One of the four layouts below is filled in per entry. The others keep their binding_not_used
// default, which is how the library tells the kind of binding.
struct bind_group_layout_entry {
    const chained_struct* next_in_chain = nullptr;
    std::uint32_t binding = 0;
    std::uint64_t visibility = 0;
    std::uint32_t binding_array_size = 0;
    buffer_binding_layout buffer;
    sampler_binding_layout sampler;
    texture_binding_layout texture;
    storage_texture_binding_layout storage_texture;
};

struct bind_group_layout_descriptor {
    const chained_struct* next_in_chain = nullptr;
    string_view label;
    std::size_t entry_count = 0;
    const bind_group_layout_entry* entries = nullptr;
};

struct bind_group_entry {
    const chained_struct* next_in_chain = nullptr;
    std::uint32_t binding = 0;
    buffer_t buffer = nullptr;
    std::uint64_t offset = 0;
    // Does not suit a dynamic offset: the range already reaches the end of the buffer, so any
    // non-zero dynamic offset would run past it. Give the size of one slice there.
    std::uint64_t size = whole_size;
    sampler_t sampler = nullptr;
    texture_view_t texture_view = nullptr;
};

struct bind_group_descriptor {
    const chained_struct* next_in_chain = nullptr;
    string_view label;
    bind_group_layout_t layout = nullptr;
    std::size_t entry_count = 0;
    const bind_group_entry* entries = nullptr;
};

struct pipeline_layout_descriptor {
    const chained_struct* next_in_chain = nullptr;
    string_view label;
    std::size_t bind_group_layout_count = 0;
    // The position in this array is the group index used in shaders and in
    // wgpuRenderPassEncoderSetBindGroup.
    const bind_group_layout_t* bind_group_layouts = nullptr;
    std::uint32_t immediate_size = 0;
};

// ---------------------------------------------------------------- pipelines

struct shader_source_spirv {
    chained_struct chain{nullptr, s_type::shader_source_spirv};
    // A module of 1024 bytes has a size of 256 here.
    std::uint32_t code_size = 0; // in words
    const std::uint32_t* code = nullptr;
};

struct shader_source_wgsl {
    chained_struct chain{nullptr, s_type::shader_source_wgsl};
    string_view code;
};

struct shader_module_descriptor {
    // The source, SPIR-V or WGSL, hangs on this chain; without it the descriptor carries no code.
    const chained_struct* next_in_chain = nullptr;
    string_view label;
};

struct constant_entry {
    const chained_struct* next_in_chain = nullptr;
    string_view key;
    double value = 0.;
};

struct vertex_attribute {
    const chained_struct* next_in_chain = nullptr;
    vertex_format format{};
    std::uint64_t offset = 0;
    std::uint32_t shader_location = 0;
};

struct vertex_buffer_layout {
    const chained_struct* next_in_chain = nullptr;
    vertex_step_mode step_mode = vertex_step_mode::vertex;
    // The distance from one element to the next. A float32x3 position followed by a float32x2
    // coordinate puts the second attribute at offset 12 and gives a stride of 20.
    std::uint64_t array_stride = 0;
    std::size_t attribute_count = 0;
    const vertex_attribute* attributes = nullptr;
};

struct vertex_state {
    const chained_struct* next_in_chain = nullptr;
    shader_module_t module = nullptr;
    string_view entry_point;
    std::size_t constant_count = 0;
    const constant_entry* constants = nullptr;
    std::size_t buffer_count = 0;
    // The position in this array is the slot number passed to
    // wgpuRenderPassEncoderSetVertexBuffer.
    const vertex_buffer_layout* buffers = nullptr;
};

struct primitive_state {
    const chained_struct* next_in_chain = nullptr;
    primitive_topology topology = primitive_topology::triangle_list;
    index_format strip_index_format = index_format::undefined;
    native::front_face front_face = front_face::ccw;
    native::cull_mode cull_mode = cull_mode::none;
    bool32 unclipped_depth = 0;
};

// The defaults always pass and keep the stored value, so an untouched face leaves the stencil
// buffer alone.
struct stencil_face_state {
    compare_function compare = compare_function::always;
    stencil_operation fail_op = stencil_operation::keep;
    stencil_operation depth_fail_op = stencil_operation::keep;
    stencil_operation pass_op = stencil_operation::keep;
};

struct depth_stencil_state {
    const chained_struct* next_in_chain = nullptr;
    texture_format format = texture_format::undefined;
    // Together with the `always` comparison below, this default neither tests nor writes depth. A
    // pipeline that needs hidden surfaces removed must set both.
    optional_bool depth_write_enabled = optional_bool::false_;
    compare_function depth_compare = compare_function::always;
    stencil_face_state stencil_front;
    stencil_face_state stencil_back;
    std::uint32_t stencil_read_mask = 0;
    std::uint32_t stencil_write_mask = 0;
    std::int32_t depth_bias = 0;
    float depth_bias_slope_scale = 0.f;
    float depth_bias_clamp = 0.f;
};

struct multisample_state {
    const chained_struct* next_in_chain = nullptr;
    // Has to equal the sample count of the attachments the pipeline draws into.
    std::uint32_t count = 1;
    std::uint32_t mask = 0xFFFFFFFFu;
    bool32 alpha_to_coverage_enabled = 0;
};

// The result is src * src_factor combined with dst * dst_factor. The defaults give src * 1 + dst *
// 0, plain replacement. With src_alpha and one_minus_src_alpha, a source of 1 at alpha 0.25 over 0
// gives 0.25.
struct blend_component {
    blend_operation operation = blend_operation::add;
    blend_factor src_factor = blend_factor::one;
    blend_factor dst_factor = blend_factor::zero;
};

struct blend_state {
    blend_component color;
    blend_component alpha;
};

struct color_target_state {
    const chained_struct* next_in_chain = nullptr;
    texture_format format = texture_format::undefined;
    // Null turns blending off, so the shader's output replaces what is there.
    const blend_state* blend = nullptr;
    std::uint64_t write_mask = color_write_mask::all;
};

struct fragment_state {
    const chained_struct* next_in_chain = nullptr;
    shader_module_t module = nullptr;
    string_view entry_point;
    std::size_t constant_count = 0;
    const constant_entry* constants = nullptr;
    std::size_t target_count = 0;
    const color_target_state* targets = nullptr;
};

struct render_pipeline_descriptor {
    const chained_struct* next_in_chain = nullptr;
    string_view label;
    pipeline_layout_t layout = nullptr;
    vertex_state vertex;
    primitive_state primitive;
    const depth_stencil_state* depth_stencil = nullptr;
    multisample_state multisample;
    // Null makes a pipeline without colour output, for instance one that only fills a depth
    // buffer.
    const fragment_state* fragment = nullptr;
};

// ---------------------------------------------------------------- commands

struct color {
    double r = 0.;
    double g = 0.;
    double b = 0.;
    double a = 0.;
};

struct render_pass_color_attachment {
    const chained_struct* next_in_chain = nullptr;
    texture_view_t view = nullptr;
    // Must stay undefined unless the view is of a 3d texture, where it selects the slice to draw
    // into.
    std::uint32_t depth_slice = depth_slice_undefined;
    // Receives the single-sample result when `view` is multisampled. The samples themselves can
    // then use store_op::discard if nothing reads them later.
    texture_view_t resolve_target = nullptr;
    native::load_op load_op = load_op::clear;
    native::store_op store_op = store_op::store;
    color clear_value;
};

struct render_pass_depth_stencil_attachment {
    const chained_struct* next_in_chain = nullptr;
    texture_view_t view = nullptr;
    load_op depth_load_op = load_op::clear;
    store_op depth_store_op = store_op::store;
    // The far end of the 0 to 1 depth range, which suits a `less` comparison. A reversed depth
    // range needs 0 instead.
    float depth_clear_value = 1.f;
    bool32 depth_read_only = 0;
    // A format without stencil requires these two to stay undefined; one with stencil, such as
    // depth24plus_stencil8, needs both set unless stencil is read-only.
    load_op stencil_load_op = load_op::undefined;
    store_op stencil_store_op = store_op::undefined;
    std::uint32_t stencil_clear_value = 0;
    bool32 stencil_read_only = 0;
};

struct render_pass_descriptor {
    const chained_struct* next_in_chain = nullptr;
    string_view label;
    std::size_t color_attachment_count = 0;
    const render_pass_color_attachment* color_attachments = nullptr;
    const render_pass_depth_stencil_attachment* depth_stencil_attachment = nullptr;
    // This pointer and the next keep the descriptor at its full size, with null meaning unused.
    void* occlusion_query_set = nullptr;
    const void* timestamp_writes = nullptr;
};

struct command_encoder_descriptor {
    const chained_struct* next_in_chain = nullptr;
    string_view label;
};

// Passed to wgpuCommandEncoderFinish, which ends recording and yields the command buffer for
// wgpuQueueSubmit. Each render pass must have been ended before that, and a command buffer can be
// submitted once.
struct command_buffer_descriptor {
    const chained_struct* next_in_chain = nullptr;
    string_view label;
};

} // namespace rak_wgpu::native
