/*
 * Turns shader, pass and vertex descriptions into WebGPU render pipelines with the bind groups
 * they draw with: group 0 holds the global parameter block and the draw id, group 1 the textures
 * and samplers. build_pipeline fills a fresh slot with its layouts, bind groups and first
 * pipeline, and add_pipeline adds further ones for other keys against the same layout. Later
 * texture changes only mark the slot dirty; refresh_bind_groups then remakes its groups, so it has
 * to run before bind. global_uniforms keeps the parameters in a CPU copy that reaches the GPU in
 * upload, and its refresh_draw_ids has to follow add_parameters, which may drop the draw groups.
 */
#include <zyk/rak/wgpu/pipelines.hpp>

#include <zyk/rak/internal/checked_index.hpp>
#include <zyk/rak/internal/command_walk.hpp>
#include <zyk/rak/wgpu/library.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

namespace rak_wgpu {
namespace {

using namespace native;

// Layout entries are made visible to both stages, since the code that collects bindings does not
// record which stage declares them.
constexpr std::uint64_t both_stages = shader_stage::vertex | shader_stage::fragment;

// An empty uniform block cannot be bound: the global buffer holds at least
// one vec4.
constexpr std::uint64_t min_global_size = 16;

blend_state blend_of(rak::blend_mode mode)
{
    // Colour and alpha share one equation, so a mode is described by a single operation and pair
    // of factors.
    const auto same = [](blend_operation op, blend_factor src, blend_factor dst) {
        return blend_state{{op, src, dst}, {op, src, dst}};
    };
    switch (mode) {
    case rak::blend_mode::off:
        return same(blend_operation::add, blend_factor::one, blend_factor::zero);
    case rak::blend_mode::alpha:
        return same(blend_operation::add, blend_factor::src_alpha, blend_factor::one_minus_src_alpha);
    case rak::blend_mode::premul_alpha:
        return same(blend_operation::add, blend_factor::one, blend_factor::one_minus_src_alpha);
    // Computes s + d * (1 - s), so 0.5 over 0.5 gives 0.75 and the result never passes 1 for
    // inputs between 0 and 1.
    case rak::blend_mode::screen:
        return same(blend_operation::add, blend_factor::one, blend_factor::one_minus_src);
    case rak::blend_mode::add:
        return same(blend_operation::add, blend_factor::one, blend_factor::one);
    case rak::blend_mode::multiply:
        return same(blend_operation::add, blend_factor::zero, blend_factor::src);
    // WebGPU accepts min and max only with both factors at one, so other factors here would make
    // pipeline creation fail.
    case rak::blend_mode::min:
        return same(blend_operation::min, blend_factor::one, blend_factor::one);
    case rak::blend_mode::max:
        return same(blend_operation::max, blend_factor::one, blend_factor::one);
    }
    // Reached only by a value outside the cases above, such as a bad cast.
    throw std::runtime_error("unknown blend");
}

compare_function compare_of(rak::ztest test)
{
    switch (test) {
    case rak::ztest::off:
        // With the test off every fragment passes, but depth is still written if the shader asks
        // for it: add_pipeline sets the write flag separately.
        return compare_function::always;
    case rak::ztest::less:
        return compare_function::less;
    case rak::ztest::less_equal:
        return compare_function::less_equal;
    case rak::ztest::greater:
        return compare_function::greater;
    case rak::ztest::greater_equal:
        return compare_function::greater_equal;
    case rak::ztest::equal:
        return compare_function::equal;
    }
    throw std::runtime_error("unknown ztest");
}

primitive_topology topology_of(rak::topology topology)
{
    switch (topology) {
    case rak::topology::points:
        return primitive_topology::point_list;
    case rak::topology::lines:
        return primitive_topology::line_list;
    case rak::topology::line_strip:
        return primitive_topology::line_strip;
    case rak::topology::triangles:
        return primitive_topology::triangle_list;
    case rak::topology::triangle_strip:
        return primitive_topology::triangle_strip;
    case rak::topology::triangle_fan:
        // WebGPU has no fan topology. The throw passes through add_pipeline before it has added
        // anything to the slot.
        throw std::runtime_error("wgpu doesn't support triangle fan topology");
    }
    throw std::runtime_error("unknown topology");
}

vertex_format vertex_format_of(rak::attrib_type type)
{
    switch (type) {
    case rak::attrib_type::float1:
        return vertex_format::float32;
    case rak::attrib_type::float2:
        return vertex_format::float32x2;
    case rak::attrib_type::float3:
        return vertex_format::float32x3;
    case rak::attrib_type::float4:
        return vertex_format::float32x4;
    case rak::attrib_type::uint1:
        return vertex_format::uint32;
    case rak::attrib_type::uint2:
        return vertex_format::uint32x2;
    case rak::attrib_type::uint3:
        return vertex_format::uint32x3;
    case rak::attrib_type::uint4:
        return vertex_format::uint32x4;
    case rak::attrib_type::ushort2_norm:
        return vertex_format::unorm16x2;
    case rak::attrib_type::ushort4_norm:
        return vertex_format::unorm16x4;
    // A byte of 255 reaches the shader as the integer 255 here, but as 1.0 through the normalised
    // format below, so the shader's input type has to agree.
    case rak::attrib_type::ubyte4:
        return vertex_format::uint8x4;
    case rak::attrib_type::ubyte4_norm:
        return vertex_format::unorm8x4;
    // The packed 2-10-10-10 types reach the shader as one u32 it unpacks.
    case rak::attrib_type::uint_2_10_10_10:
    case rak::attrib_type::uint_2_10_10_10_norm:
    case rak::attrib_type::int_2_10_10_10:
    case rak::attrib_type::int_2_10_10_10_norm:
        return vertex_format::uint32;
    }
    throw std::runtime_error("unknown vertex attrib format");
}

// 32-bit float and integer attachments cannot blend here.
bool is_blendable(texture_format format)
{
    // Filterability serves as the test for blending: a format that fails it gets no blend state in
    // add_pipeline, and draws overwrite the target whatever mode the shader names.
    return is_filterable(format);
}

std::vector<std::uint32_t> words_of(const std::string& code)
{
    // Rounds down to whole words, so 10 bytes give 2 words and the last 2 bytes are dropped. The
    // bytes are copied rather than cast because a string's storage need not be aligned for 32-bit
    // reads.
    std::vector<std::uint32_t> words(code.size() / 4);
    std::memcpy(words.data(), code.data(), words.size() * 4);
    return words;
}

// The vertex buffer layouts of a vertex source: the dynamic buffer's, then
// the static buffer's, locations counted across both.
struct vertex_layouts {
    std::vector<vertex_attribute> dynamic_attributes;
    std::vector<vertex_attribute> static_attributes;
    // Each layout points into the storage of one of the two attribute vectors above, so those must
    // not grow once it is filled, and this object must outlive the pipeline creation that reads
    // it.
    std::vector<vertex_buffer_layout> buffers;

    explicit vertex_layouts(const rak::vertex_source* source)
    {
        // Without a source there are no vertex buffers, which suits a shader that makes its
        // vertices itself.
        if (!source) {
            return;
        }
        std::uint32_t location = 0;
        // Lays attributes out tightly and returns the sum of their sizes as the stride. Two
        // attributes of 12 and 4 bytes get offsets 0 and 12 and a stride of 16. The location
        // counter is captured by reference, so if those took locations 0 and 1, the static
        // attributes start at 2.
        const auto fill = [&location](const std::vector<rak::attrib_type>& types, std::vector<vertex_attribute>& out) {
            std::uint64_t offset = 0;
            for (const auto type : types) {
                vertex_attribute attribute;
                attribute.format = vertex_format_of(type);
                attribute.offset = offset;
                attribute.shader_location = location++;
                offset += rak::attrib_size(type);
                out.push_back(attribute);
            }
            return offset;
        };
        const auto dynamic_stride = fill(source->dynamic_attributes_, dynamic_attributes);
        const auto static_stride = fill(source->static_attributes_, static_attributes);
        const auto add = [this](const std::vector<vertex_attribute>& attributes, std::uint64_t stride) {
            // An empty list takes no buffer index: a source with only static attributes has its
            // static buffer at index 0, not 1.
            if (attributes.empty()) {
                return;
            }
            vertex_buffer_layout layout;
            layout.step_mode = vertex_step_mode::vertex;
            layout.array_stride = stride;
            layout.attribute_count = attributes.size();
            layout.attributes = attributes.data();
            buffers.push_back(layout);
        };
        add(dynamic_attributes, dynamic_stride);
        add(static_attributes, static_stride);
    }
};

// What a shader declares at one binding of group 1 (the textures' group):
// a texture of a view dimension and sample type, or a sampler.
struct declared_binding {
    std::uint32_t binding = 0;
    bool sampler = false;
    texture_view_dimension dimension = texture_view_dimension::d2;
    texture_sample_type sample_type = texture_sample_type::float_;
};

// The bindings of group 1 that SPIR-V declares, from the decorations of its
// uniform-constant variables and their types; anything else (other groups,
// combined samplers, arrays, words it cannot read) is passed over.
std::vector<declared_binding> declared_texture_bindings(const std::string& code)
{
    constexpr std::uint32_t magic = 0x07230203;
    constexpr std::uint32_t op_type_int = 21, op_type_image = 25, op_type_sampler = 26, op_type_pointer = 32,
                            op_variable = 59, op_decorate = 71;
    constexpr std::uint32_t decoration_binding = 33, decoration_set = 34, uniform_constant = 0;
    const auto words = words_of(code);
    // A SPIR-V module starts with a five-word header whose first word is the magic number.
    // Anything shorter, or in the other byte order, yields no bindings.
    if (words.size() < 5 || words[0] != magic) {
        return {};
    }
    struct image {
        std::uint32_t sampled_type, dim, arrayed;
    };
    // These are keyed by SPIR-V result id. Variables are only matched with their decorations and
    // types after the whole walk, so the order of instructions does not matter.
    std::map<std::uint32_t, std::uint32_t> sets, bindings, pointees, signed_ints;
    std::map<std::uint32_t, image> images;
    std::set<std::uint32_t> sampler_types;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> variables; // (id, pointer type)
    for (std::size_t i = 5; i < words.size();) {
        // An instruction's first word holds its length in words in the upper half and its opcode
        // in the lower. 0x0004003B, for example, is a variable (59) that takes 4 words.
        const std::uint32_t count = words[i] >> 16;
        const std::uint32_t op = words[i] & 0xFFFFu;
        // A zero length would keep the loop on the same word for ever, and one past the end would
        // read outside the module. Stopping keeps what was gathered so far.
        if (count == 0 || count > words.size() - i) {
            break;
        }
        const auto* w = &words[i];
        // The operands are the decorated id, the decoration and its value, so one variable gets
        // its set and its binding from two separate instructions.
        if (op == op_decorate && count >= 4 && (w[2] == decoration_set || w[2] == decoration_binding)) {
            (w[2] == decoration_set ? sets : bindings)[w[1]] = w[3];
        } else if (op == op_type_int && count >= 4) {
            // The last operand is the signedness, 0 for unsigned. Float types are not recorded,
            // and that absence is what later marks an image as float.
            signed_ints[w[1]] = w[3];
        } else if (op == op_type_image && count >= 7) {
            // Keeps the sampled type, the dimension and the arrayed flag; the word skipped between
            // the last two is the depth flag.
            images[w[1]] = {w[2], w[3], w[5]};
        } else if (op == op_type_sampler && count >= 2) {
            sampler_types.insert(w[1]);
        } else if (op == op_type_pointer && count >= 4 && w[2] == uniform_constant) {
            pointees[w[1]] = w[3];
        } else if (op == op_variable && count >= 4 && w[3] == uniform_constant) {
            // A variable's first operand is its type and the second its own id, so the pair is
            // stored the other way round.
            variables.emplace_back(w[2], w[1]);
        }
        i += count;
    }
    std::vector<declared_binding> declared;
    for (const auto& [id, pointer] : variables) {
        const auto set = sets.find(id);
        const auto binding = bindings.find(id);
        const auto pointee = pointees.find(pointer);
        // A variable counts only if it is decorated with set 1 and a binding, and its pointer type
        // was seen with the uniform-constant storage class.
        if (set == sets.end() || set->second != 1 || binding == bindings.end() || pointee == pointees.end()) {
            continue;
        }
        declared_binding d;
        d.binding = binding->second;
        if (sampler_types.contains(pointee->second)) {
            d.sampler = true;
        } else if (const auto found = images.find(pointee->second); found != images.end()) {
            // SPIR-V dimensions: 0 1d, 1 2d, 2 3d, 3 cube.
            const auto& [sampled_type, dim, arrayed] = found->second;
            const texture_view_dimension plain[] = {texture_view_dimension::d1, texture_view_dimension::d2,
                                                    texture_view_dimension::d3, texture_view_dimension::cube};
            if (dim > 3) {
                continue;
            }
            d.dimension = plain[dim];
            // An array replaces the plain dimension: a 2d image with the flag set first gets d2,
            // then d2_array.
            if (arrayed != 0) {
                d.dimension = dim == 3 ? texture_view_dimension::cube_array : texture_view_dimension::d2_array;
            }
            // A sampled type that is not a known integer leaves the default, float.
            if (const auto integer = signed_ints.find(sampled_type); integer != signed_ints.end()) {
                d.sample_type = integer->second != 0 ? texture_sample_type::sint : texture_sample_type::uint;
            }
        } else {
            continue;
        }
        declared.push_back(d);
    }
    return declared;
}

} // namespace

// Tells whether the selected textures still have the sample types the group layout was made with.
// If one was remade from a float to an integer format, the layout no longer matches and the slot
// has to go through build_pipeline again.
bool pipeline_slot::fits(const std::vector<texture_slot>& textures) const
{
    for (std::size_t i = 0; i < sampler_count; ++i) {
        if ((textureless_bits & (1u << i)) == 0 && sample_type_of(textures[selected[i]].format) != sample_types[i]) {
            return false;
        }
    }
    return true;
}

// Remakes the group 1 bind groups from the current selection. A bind group keeps the views it was
// made with, so force is for textures that were remade while the slot itself is clean.
void pipeline_slot::refresh_bind_groups(device_t device, const std::vector<texture_slot>& textures, bool force)
{
    if (!dirty && !force) {
        return;
    }
    texture_groups.clear();
    if (!fits(textures)) {
        // The slot stays dirty with no groups, so the next call tries again and bind sets no group
        // 1 in the meantime.
        dirty = true;
        return;
    }
    dirty = false;
    // No layout means that the shader uses no textures; the empty list of groups makes bind skip
    // group 1.
    if (!texture_layout) {
        return;
    }
    // One bind group is made per draw variant, as many as the longest per-draw candidate list.
    // With 3 candidates on sampler 0 and 2 on sampler 1 there are 3 variants, and in the last one
    // sampler 1 falls back to its selected texture.
    std::size_t variants = 1;
    for (std::size_t i = 0; i < sampler_count; ++i) {
        if (per_draw_bits & (1u << i)) {
            variants = std::max(variants, candidates[i].size());
        }
    }
    std::vector<bind_group_entry> entries;
    for (std::size_t j = 0; j < variants; ++j) {
        entries.clear();
        for (std::size_t i = 0; i < sampler_count; ++i) {
            if (textureless_bits & (1u << i)) {
                continue;
            }
            const bool own = (per_draw_bits & (1u << i)) && j < candidates[i].size();
            const auto& slot = textures[own ? candidates[i][j] : selected[i]];
            auto& texture = entries.emplace_back();
            // Sampler i owns bindings 2i for its texture and 2i + 1 for its sampler, so sampler 3
            // uses 6 and 7. The layout made in build_pipeline uses the same numbering, and the two
            // must change together.
            texture.binding = static_cast<std::uint32_t>(2 * i);
            texture.texture_view = slot.view.get();
            auto& sampler = entries.emplace_back();
            sampler.binding = static_cast<std::uint32_t>(2 * i + 1);
            sampler.sampler = slot.sampler.get();
        }
        for (const auto& empty : empty_bindings) {
            auto& entry = entries.emplace_back();
            entry.binding = empty.binding;
            entry.texture_view = empty.view;
            entry.sampler = empty.sampler;
        }
        bind_group_descriptor descriptor;
        descriptor.label = "bind group";
        descriptor.layout = texture_layout.get();
        descriptor.entry_count = entries.size();
        descriptor.entries = entries.data();
        texture_groups.push_back(wgpu_device_create_bind_group(device, descriptor));
    }
}

// Returns null when no pipeline was added for the key. bind passes the result straight on, so the
// key's pipeline has to be there before the draw.
render_pipeline_t pipeline_slot::pipeline(const pipeline_key& key) const
{
    for (const auto& [made_for, made] : pipelines) {
        if (made_for == key) {
            return made.get();
        }
    }
    return nullptr;
}

void pipeline_slot::bind(render_pass_encoder_t pass, const pipeline_key& key, std::uint32_t draw_id) const
{
    wgpu_render_pass_set_pipeline(pass, pipeline(key));
    if (!texture_groups.empty()) {
        // Draws past the last variant use the first: with 3 groups, draw id 5 gets group 0. A slot
        // with one group therefore uses it for every draw.
        const std::size_t variant = draw_id < texture_groups.size() ? draw_id : 0;
        wgpu_render_pass_set_bind_group(pass, 1, texture_groups[variant].get());
    }
}

// Picks another texture from the sampler's candidates and ignores what is out of range. Samplers
// with a single texture have no candidates, so calls for them change nothing. The bind groups
// follow at the next refresh.
void pipeline_slot::set_texture(std::uint32_t sampler, std::uint32_t choice)
{
    if (!built || sampler >= sampler_count || choice >= candidates[sampler].size()) {
        return;
    }
    selected[sampler] = candidates[sampler][choice];
    dirty = true;
}

void pipeline_slot::take_candidates(const rak::shader_info& shader)
{
    // A slot not built yet reads the shader when it is.
    if (!built) {
        return;
    }
    for (std::size_t i = 0; i < sampler_count && i < shader.sampler_textures_.size(); ++i) {
        const auto& textures = shader.sampler_textures_[i].textures_;
        // A list is taken over when it has at least two textures and a new length. The selection
        // holds a texture index, not a position in the list, so it stays as it was.
        if (textures.size() >= 2 && textures.size() != candidates[i].size()) {
            candidates[i] = textures;
            // Per-draw variants follow the candidates.
            dirty = true;
        }
    }
}

// Builds the slot's layouts, bind groups and a pipeline for one key. It also serves to rebuild a
// slot whose textures changed sample type, and then keeps the textures selected before.
void build_pipeline(pipeline_slot& slot,
                    device_t device,
                    bind_group_layout_t global_layout,
                    const rak::shader_info& shader,
                    const pipeline_key& key,
                    const rak::pass_info& pass,
                    const rak::vertex_source* vertices,
                    const rak::index_source* indices,
                    const std::vector<texture_slot>& textures,
                    const std::vector<texture_view_dimension>& view_dimensions,
                    empty_textures& empties)
{
    // Built aside: a failure leaves the slot as it was and releases what was
    // made for it.
    pipeline_slot built;
    const auto& samplers = shader.sampler_textures_;
    if (samplers.size() > max_samplers) {
        throw std::runtime_error("Too many samplers in shader named '" + shader.name_ + "'");
    }
    built.sampler_count = samplers.size();
    // Makes the unforced refresh_bind_groups call below do its work.
    built.dirty = true;

    std::vector<bind_group_layout_entry> layout_entries;
    for (std::size_t i = 0; i < samplers.size(); ++i) {
        const auto& sampler = samplers[i];
        // The sampler keeps its index, so the bindings of those after it do not shift, but it gets
        // layout entries only if the shader code declares them.
        if (sampler.textures_.empty()) {
            built.textureless_bits |= 1u << i;
            continue;
        }
        // An out-of-range choice falls back to the first texture, and counts only on the first
        // build: after that the slot's own selection wins.
        const std::uint32_t choice = sampler.choice_ < sampler.textures_.size() ? sampler.choice_ : 0;
        const std::uint32_t texture = slot.built ? slot.selected[i] : sampler.textures_[choice];
        built.selected[i] = texture;
        const auto sample_type = sample_type_of(textures[texture].format);
        built.sample_types[i] = sample_type;

        bind_group_layout_entry image;
        image.binding = static_cast<std::uint32_t>(2 * i);
        image.visibility = both_stages;
        image.texture.sample_type = sample_type;
        image.texture.view_dimension = view_dimensions[texture];
        image.texture.multisampled = 0;
        layout_entries.push_back(image);

        bind_group_layout_entry filter;
        filter.binding = static_cast<std::uint32_t>(2 * i + 1);
        filter.visibility = both_stages;
        // WebGPU does not let a filtering sampler read integer or unfilterable float textures, so
        // those get a non-filtering one.
        filter.sampler.type = sample_type == texture_sample_type::float_ ? sampler_binding_type::filtering
                                                                          : sampler_binding_type::non_filtering;
        layout_entries.push_back(filter);

        // A lone texture leaves the candidates empty, which adds no per-draw variants.
        if (sampler.textures_.size() >= 2) {
            built.candidates[i] = sampler.textures_;
        }
        if (sampler.per_draw_) {
            built.per_draw_bits |= 1u << i;
        }
    }
    // What the shader declares past the samplers it was given, or at those
    // without textures, samples an empty texture of its kind.
    auto declared = declared_texture_bindings(shader.vertex_code_);
    for (const auto& d : declared_texture_bindings(shader.fragment_code_)) {
        declared.push_back(d);
    }
    for (const auto& d : declared) {
        // Undoes the numbering above: bindings 6 and 7 both belong to sampler 3.
        const std::uint32_t sampler = d.binding / 2;
        const bool given = sampler < samplers.size() && (built.textureless_bits & (1u << sampler)) == 0;
        // Both stages may declare the same binding, but a layout may hold it only once. The first
        // one found, from the vertex stage if it has it, decides the kind.
        const bool listed = std::any_of(built.empty_bindings.begin(), built.empty_bindings.end(),
                                        [&d](const empty_binding& e) { return e.binding == d.binding; });
        if (given || listed) {
            continue;
        }
        if (sampler >= max_samplers) {
            throw std::runtime_error("Too many samplers in shader named '" + shader.name_ + "'");
        }
        bind_group_layout_entry entry;
        entry.binding = d.binding;
        entry.visibility = both_stages;
        empty_binding empty{d.binding};
        if (d.sampler) {
            // Nearest filters: it may sample a texture that cannot be filtered.
            entry.sampler.type = sampler_binding_type::non_filtering;
            empty.sampler = empties.sampler(device);
        } else {
            entry.texture.sample_type = d.sample_type;
            entry.texture.view_dimension = d.dimension;
            entry.texture.multisampled = 0;
            empty.view = empties.view(device, d.dimension, d.sample_type);
        }
        layout_entries.push_back(entry);
        built.empty_bindings.push_back(empty);
    }
    if (!layout_entries.empty()) {
        bind_group_layout_descriptor descriptor;
        descriptor.label = "blit bind group layout";
        descriptor.entry_count = layout_entries.size();
        descriptor.entries = layout_entries.data();
        built.texture_layout = wgpu_device_create_bind_group_layout(device, descriptor);
    }
    // Has to come after the layout and the empty bindings are complete, as the groups are made
    // from both. The sample types were just taken from these same textures, so fits holds.
    built.refresh_bind_groups(device, textures, false);

    // The position in this list is the group index: 0 for the globals, 1 for the textures.
    std::vector<bind_group_layout_t> group_layouts{global_layout};
    if (built.texture_layout) {
        group_layouts.push_back(built.texture_layout.get());
    }
    pipeline_layout_descriptor layout_descriptor;
    layout_descriptor.bind_group_layout_count = group_layouts.size();
    layout_descriptor.bind_group_layouts = group_layouts.data();
    built.layout = wgpu_device_create_pipeline_layout(device, layout_descriptor);
    built.built = true;
    add_pipeline(built, device, shader, key, pass, vertices, indices);
    // Replaces the whole slot, so pipelines made earlier for other keys go with their old layout
    // and have to be added again.
    slot = std::move(built);
}

// Makes one more pipeline with the slot's existing layout, so the slot must have been built. The
// key is not looked up first, and pipeline returns the earliest match, so call it only for a key
// the slot lacks.
void add_pipeline(pipeline_slot& slot,
                  device_t device,
                  const rak::shader_info& shader,
                  const pipeline_key& key,
                  const rak::pass_info& pass,
                  const rak::vertex_source* vertices,
                  const rak::index_source* indices)
{
    const auto vertex_words = words_of(shader.vertex_code_);
    const auto fragment_words = words_of(shader.fragment_code_);
    const auto vertex_module = wgpu_device_create_shader_module(device, vertex_words);
    const auto fragment_module = wgpu_device_create_shader_module(device, fragment_words);

    const auto blend = blend_of(shader.blend_);
    std::vector<color_target_state> targets;
    for (const auto& attachment : pass.color_attachments_) {
        color_target_state target;
        target.format = attachment_color_format(attachment.format_);
        // Blending "off" (one, zero, add) is the same as no blending, which
        // every format allows.
        target.blend = shader.blend_ != rak::blend_mode::off && is_blendable(target.format) ? &blend : nullptr;
        // With colour writes off the draw still runs, for instance to fill the depth buffer alone.
        target.write_mask = shader.color_write_ ? color_write_mask::all : color_write_mask::none;
        targets.push_back(target);
    }

    depth_stencil_state depth;
    // Without a depth attachment the shader's depth test and depth write settings have no effect,
    // because the pipeline then gets no depth state at all.
    if (pass.depth_attachment_) {
        depth.format = attachment_depth_format(pass.depth_attachment_->format_);
        depth.depth_write_enabled = shader.depth_write_ ? optional_bool::true_ : optional_bool::false_;
        depth.depth_compare = compare_of(shader.ztest_);
        // Zero masks keep the stencil part of a combined format out of use.
        depth.stencil_read_mask = 0;
        depth.stencil_write_mask = 0;
    }

    const vertex_layouts layouts(vertices);

    // The descriptor only points to the locals around it (blend, targets, depth, layouts,
    // fragment), so they must all live until the create call at the end.
    render_pipeline_descriptor descriptor;
    descriptor.label = shader.name_.c_str();
    descriptor.layout = slot.layout.get();
    descriptor.vertex.module = vertex_module.get();
    descriptor.vertex.entry_point = "main";
    descriptor.vertex.buffer_count = layouts.buffers.size();
    descriptor.vertex.buffers = layouts.buffers.data();
    descriptor.primitive.topology = topology_of(shader.topology_);
    const bool strip =
        shader.topology_ == rak::topology::line_strip || shader.topology_ == rak::topology::triangle_strip;
    // WebGPU needs the index format for indexed strips, since it fixes the value that restarts a
    // strip (0xFFFF or 0xFFFFFFFF), and rejects one for list topologies.
    descriptor.primitive.strip_index_format =
        strip && indices ? (indices->uint32_ ? index_format::uint32 : index_format::uint16) : index_format::undefined;
    descriptor.primitive.front_face = front_face::ccw;
    descriptor.primitive.cull_mode = shader.cull_ ? cull_mode::back : cull_mode::none;
    descriptor.depth_stencil = pass.depth_attachment_ ? &depth : nullptr;
    // A sample count of 0 means no multisampling, which WebGPU writes as 1.
    descriptor.multisample.count = pass.samples_ == 0 ? 1 : pass.samples_;
    descriptor.multisample.mask = 0xFFFFFFFFu;
    descriptor.multisample.alpha_to_coverage_enabled = 0;
    fragment_state fragment;
    fragment.module = fragment_module.get();
    fragment.entry_point = "main";
    fragment.target_count = targets.size();
    fragment.targets = targets.data();
    descriptor.fragment = &fragment;
    slot.pipelines.emplace_back(key, wgpuDeviceCreateRenderPipeline(device, descriptor));
}

global_uniforms::global_uniforms(device_t device, const std::vector<rak::parameter_info>& parameters)
{
    buffer_descriptor ids;
    ids.label = "draw_id_ubo";
    ids.usage = buffer_usage::uniform | buffer_usage::copy_dst;
    // Room for a single id; refresh_draw_ids replaces this buffer once there are draws.
    ids.size = 4;
    m_draw_id_buffer = wgpu_device_create_buffer(device, ids);

    bind_group_layout_entry entries[2];
    for (std::uint32_t binding = 0; binding < 2; ++binding) {
        entries[binding].binding = binding;
        entries[binding].visibility = both_stages;
        entries[binding].buffer.type = buffer_binding_type::uniform;
        // Instead of a dynamic offset, each draw gets its own bind group with a fixed offset into
        // the id buffer.
        entries[binding].buffer.has_dynamic_offset = 0;
    }
    bind_group_layout_descriptor layout;
    layout.label = "global_ubo_bind_group_layout";
    layout.entry_count = 2;
    layout.entries = entries;
    m_layout = wgpu_device_create_bind_group_layout(device, layout);
    // No global buffer exists yet, so this call creates one even for an empty parameter list.
    add_parameters(device, parameters);
}

// Takes the full list, in which new parameters may only follow the known ones: blocks already
// there are neither moved nor resized. A list of the same length is taken as unchanged.
void global_uniforms::add_parameters(device_t device, const std::vector<rak::parameter_info>& parameters)
{
    if (m_global && parameters.size() == m_blocks.size()) {
        return;
    }
    // Packed in order: the blocks there are keep their offsets.
    const auto packed = rak::layout_of(parameters);
    for (std::size_t i = m_blocks.size(); i < parameters.size(); ++i) {
        m_blocks.push_back({packed.offsets[i], rak::parameter_size(parameters[i].type_)});
    }
    const std::uint64_t old_size = std::max<std::uint64_t>(m_staging.size(), min_global_size);
    // Values already set are kept and the new bytes start at zero.
    m_staging.resize(packed.size, 0);
    const std::uint64_t size = std::max<std::uint64_t>(packed.size, min_global_size);
    // Both sizes are raised to the minimum, so going from no parameters to 16 bytes keeps the
    // buffer and its draw groups.
    if (m_global && size == old_size) {
        return;
    }
    buffer_descriptor global;
    global.label = "global_ubo";
    global.usage = buffer_usage::uniform | buffer_usage::copy_dst;
    global.size = size;
    m_global = wgpu_device_create_buffer(device, global);
    // The draw groups bind the buffer: the next frame makes them anew.
    m_draw_id_groups.clear();
    // The ids must go as well: refresh_draw_ids stops early when they match the commands, and
    // would then never remake the groups.
    m_draw_ids.clear();
}

// Copies as many bytes as the parameter's type takes, so data must hold at least that many. Only
// the CPU copy changes until upload runs.
void global_uniforms::update_parameters(std::uint32_t index, const std::uint8_t* data)
{
    zyk::rak::internal::check_index(index, m_blocks.size(), "parameter");
    const auto& b = m_blocks[index];
    if (b.size != 0) {
        std::memcpy(m_staging.data() + b.offset, data, b.size);
    }
}

void global_uniforms::upload(queue_t queue) const
{
    // With no parameters there is nothing to send, though the buffer still has its minimum size.
    if (!m_staging.empty()) {
        wgpu_queue_write_buffer(queue, m_global.get(), 0, m_staging.data(), m_staging.size());
    }
}

void global_uniforms::refresh_draw_ids(device_t device,
                                       queue_t queue,
                                       const std::vector<rak::render_command>& commands,
                                       std::uint64_t mask)
{
    // The draw ids in the order of the draws' positions, as the command
    // walk numbers them.
    struct draw_id_visitor {
        std::vector<std::uint32_t>& draw_ids;
        bool changed = false;

        void begin_pass(std::uint32_t) {}
        void blit(std::uint32_t) {}
        void draw(const rak::render_command& command, std::size_t position)
        {
            // Stored ids are compared as long as they match; from the first difference on, the
            // rest is cut off and appended anew. With 0, 1, 2 stored and draws 0, 5, 2, the list
            // is cut to one id, then gets 5 and 2. Fewer draws that all match count as no change,
            // and the spare groups just go unused.
            if (!changed && position < draw_ids.size() && draw_ids[position] == command.draw_id) {
                return;
            }
            if (!changed) {
                draw_ids.resize(position);
                changed = true;
            }
            draw_ids.push_back(command.draw_id);
        }
    } visitor{m_draw_ids};
    zyk::rak::internal::walk_commands(commands, mask, visitor);
    const bool changed = visitor.changed;
    if (!changed) {
        return;
    }
    // Only a draw sets changed, and it also appends an id, so count is at least 1 and the buffer
    // below is never empty.
    const std::size_t count = m_draw_ids.size();
    // With the same number of draws the groups still point at the right offsets, so new ids are
    // written into the existing buffer.
    if (count == m_draw_id_groups.size()) {
        for (std::size_t k = 0; k < count; ++k) {
            wgpu_queue_write_buffer(queue, m_draw_id_buffer.get(), k * draw_id_stride, &m_draw_ids[k], 4);
        }
        return;
    }
    buffer_descriptor ids;
    ids.label = "draw_id_ubo";
    ids.usage = buffer_usage::uniform | buffer_usage::copy_dst;
    // WebGPU demands an alignment for uniform buffer offsets, so the ids lie a stride apart
    // instead of 4 bytes.
    ids.size = count * draw_id_stride;
    ids.mapped_at_creation = 1;
    auto buffer = wgpu_device_create_buffer(device, ids);
    auto* mapped = static_cast<std::uint8_t*>(wgpu_buffer_get_mapped_range(buffer.get(), 0, ids.size));
    for (std::size_t k = 0; k < count; ++k) {
        std::memcpy(mapped + k * draw_id_stride, &m_draw_ids[k], 4);
    }
    // A buffer that is still mapped cannot be used by submitted work, so this has to come before
    // any draw.
    wgpu_buffer_unmap(buffer.get());

    m_draw_id_groups.resize(count);
    // The same formula that sized the buffer in add_parameters, so the binding covers all of it.
    const std::uint64_t global_size = std::max<std::uint64_t>(m_staging.size(), min_global_size);
    for (std::size_t k = 0; k < count; ++k) {
        bind_group_entry entries[2];
        entries[0].binding = 0;
        entries[0].buffer = m_global.get();
        entries[0].offset = 0;
        entries[0].size = global_size;
        entries[1].binding = 1;
        entries[1].buffer = buffer.get();
        // Group k belongs to the draw at position k of the command walk, so the draws must be
        // recorded with the same commands and mask.
        entries[1].offset = k * draw_id_stride;
        entries[1].size = 4;
        bind_group_descriptor descriptor;
        descriptor.label = "global_ubo_bind_group";
        descriptor.layout = m_layout.get();
        descriptor.entry_count = 2;
        descriptor.entries = entries;
        m_draw_id_groups[k] = wgpu_device_create_bind_group(device, descriptor);
    }
    m_draw_id_buffer = std::move(buffer);
}

} // namespace rak_wgpu
