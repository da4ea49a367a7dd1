#pragma once

#include <zyk/scene/internal/gpu_asset_builder.hpp>
#include <zyk/scene/internal/render_engine.hpp>
#include <zyk/scene/internal/render_list.hpp>
#include <zyk/scene/internal/scene.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// A texture description as the engine received it, with a copy of its bytes
// (the description itself only views them).
struct recorded_texture {
    zyk::texture_description description;
    std::vector<std::uint8_t> bytes;
};

// A mesh description as the engine received it, with copies of the vertex
// and index bytes it viewed and where those views pointed.
struct recorded_mesh {
    std::string name;
    const std::uint8_t* vertex_view = nullptr;
    const std::uint8_t* index_view = nullptr;
    std::vector<std::uint8_t> vertex_bytes;
    std::vector<zyk::vertex_attribute> static_attributes;
    std::vector<zyk::vertex_attribute> dynamic_attributes;
    std::uint32_t vertex_count = 0;
    std::vector<std::uint8_t> index_bytes;
    zyk::index_type index_type = zyk::index_type::uint16;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> draw_ranges;
    std::vector<std::uint32_t> animation_texture_ids;
};

// A render engine that writes down every call it receives and answers each
// build with the next id. It is its own asset builder, so that the build
// calls stand in one list with the engine's calls, in the order they came.
class recording_render_engine
    : public zyk::render_engine
    , public zyk::gpu_asset_builder {
public:
    std::vector<std::string> calls;
    std::vector<zyk::uniform_block_description> blocks;
    std::uint32_t next_id = 100;

    void draw(zyk::render_list* list) override { calls.push_back(list ? "draw " + list->get_name() : "draw null"); }
    void draw_and_read_pixels(zyk::render_list* list, std::uint8_t*) override
    {
        calls.push_back(list ? "draw_and_read_pixels " + list->get_name() : "draw_and_read_pixels null");
    }
    void present_to_framebuffer(std::uint32_t, std::uint32_t) override { calls.push_back("present_to_framebuffer"); }
    void read_pixels(zyk::data_t&) override { calls.push_back("read_pixels"); }
    void create_updaters(zyk::scene& scene) override
    {
        calls.push_back("create_updaters");
        if (generic_updaters) {
            zyk::render_engine::create_updaters(scene);
        }
        for (auto& updater : pending_updaters) {
            get_updaters(scene).push_back(std::move(updater));
        }
        pending_updaters.clear();
    }
    void build(void* native_surface, zyk::scene&) override
    {
        calls.push_back(native_surface == nullptr ? "build" : "build surface");
    }
    void postprocess(zyk::scene&) override { calls.push_back("postprocess"); }
    zyk::gpu_asset_builder& get_asset_builder() override { return *this; }
    // The largest texture the back end makes (0: not known).
    std::uint32_t largest_side = 0;
    [[nodiscard]] std::uint32_t largest_texture_side() const override { return largest_side; }

    std::vector<recorded_texture> textures;
    std::vector<zyk::pass_description> passes;

    std::uint32_t build_texture(const zyk::texture_description& d) override
    {
        recorded_texture r;
        auto& c = r.description;
        c.name = d.name;
        c.width = d.width;
        c.height = d.height;
        c.depth = d.depth;
        c.layers = d.layers;
        c.kind = d.kind;
        c.pixel_format = d.pixel_format;
        c.filtering = d.filtering;
        c.tiling = d.tiling;
        c.mips = d.mips;
        c.ktx = d.ktx;
        c.spare = d.spare;
        r.bytes.assign(d.data.data(), d.data.data() + d.data.size());
        textures.push_back(std::move(r));
        return record("texture " + d.name);
    }
    std::uint32_t build_parameters(const zyk::uniform_block_description& d) override
    {
        blocks.push_back(d);
        return record("parameters " + d.name);
    }
    // What it says a program costs (program_bytes), whatever its sources.
    std::size_t program_cost = 0;
    std::size_t program_bytes(
        std::size_t /*code_bytes*/, std::size_t /*macro_bytes*/, std::size_t /*source_bytes*/) const noexcept override
    {
        return program_cost;
    }
    std::vector<zyk::shader_description> shaders;
    std::uint32_t build_shader(const zyk::shader_description& d) override
    {
        shaders.push_back(d);
        return record("shader " + d.name);
    }
    std::uint32_t build_pass(const zyk::pass_description& d) override
    {
        passes.push_back(d);
        return record("pass " + d.name);
    }
    std::vector<recorded_mesh> meshes;
    std::uint32_t build_mesh(const zyk::mesh_description& d) override
    {
        meshes.push_back({d.name, d.vertices.data(), d.indices.data(),
            {d.vertices.data(), d.vertices.data() + d.vertices.size()},
            d.static_attributes, d.dynamic_attributes, d.vertex_count,
            {d.indices.data(), d.indices.data() + d.indices.size()}, d.index_type, d.draw_ranges,
            d.animation_texture_ids});
        return record("mesh " + d.name);
    }
    std::vector<zyk::face_description> faces;
    std::vector<zyk::morph_description> morphs;

    std::uint32_t build_face(const zyk::face_description& d) override
    {
        faces.push_back(d);
        return record("face " + std::to_string(d.face_index));
    }
    std::uint32_t build_morph(const zyk::morph_description& d) override
    {
        morphs.push_back(d);
        return record("morph " + d.name);
    }

    // One update_parameters call: list id, block and the floats written.
    struct parameter_write {
        std::uint32_t params_id;
        std::uint32_t block;
        std::vector<float> values;
    };
    std::vector<parameter_write> parameter_writes;

    void set_native_texture(std::uint32_t id, std::uint32_t native) override
    {
        calls.push_back("set_native_texture " + std::to_string(id) + " " + std::to_string(native));
    }
    void update_texture(std::uint32_t id, const extent&, zyk::pixel_format_code, const zyk::data_t&) override
    {
        calls.push_back("update_texture " + std::to_string(id));
    }
    void update_parameters(std::uint32_t id, std::uint32_t block, std::span<const std::uint8_t> bytes) override
    {
        calls.push_back("update_parameters " + std::to_string(id) + " " + std::to_string(block));
        std::vector<float> values(bytes.size() / sizeof(float));
        std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
        parameter_writes.push_back({id, block, std::move(values)});
    }
    void set_shader_texture(std::uint32_t shader, std::uint32_t sampler, std::uint32_t texture) override
    {
        calls.push_back("set_shader_texture " + std::to_string(shader) + " " + std::to_string(sampler) + " " +
            std::to_string(texture));
    }
    void update_vertex_buffer(std::uint32_t id, const zyk::data_t&) override
    {
        calls.push_back("update_vertex_buffer " + std::to_string(id));
    }

    // The scene's updaters, in the order they run.
    static updater_list& updaters_of(zyk::scene& scene) { return get_updaters(scene); }

    // Whether create_updaters appends the generic updaters first.
    bool generic_updaters = false;
    // Handed to the scene by the next create_updaters.
    std::vector<std::unique_ptr<zyk::scene_updater>> pending_updaters;

private:
    std::uint32_t record(std::string call)
    {
        calls.push_back(std::move(call));
        return next_id++;
    }
};

// Build calls of one kind, in the order they came ("mesh ", "texture " ...).
inline std::vector<std::string> calls_starting(const std::vector<std::string>& calls, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const auto& c : calls) {
        if (c.rfind(prefix, 0) == 0) {
            out.push_back(c);
        }
    }
    return out;
}
