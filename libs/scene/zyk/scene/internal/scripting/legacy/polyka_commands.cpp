// The legacy command messages of zyk.PolykaApi (polykaMsg, polykaReset) and
// the per-frame step that starts the animations they queue.

#include <zyk/scene/internal/scripting/legacy/polyka_api.hpp>

#include <zyk/scene/interfaces/asset_manager.hpp>
#include <zyk/scene/interfaces/component.hpp>
#include <zyk/scene/interfaces/entity.hpp>
#include <zyk/scene/interfaces/face_morphing.hpp>
#include <zyk/scene/interfaces/image.hpp>
#include <zyk/scene/interfaces/material.hpp>
#include <zyk/scene/interfaces/mesh.hpp>
#include <zyk/scene/interfaces/mesh_instance.hpp>
#include <zyk/scene/interfaces/physics_simulator.hpp>
#include <zyk/scene/interfaces/scene.hpp>
#include <zyk/scene/internal/entity.hpp>
#include <zyk/scene/internal/parameter.hpp>
#include <zyk/scene/internal/scene.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zyk::scripting {

namespace {

// Null for a null entity as well as for one without the component, so callers can pass the result
// of a lookup straight in and test once.
std::shared_ptr<interfaces::mesh_instance> mesh_instance_of(const interfaces::entity* entity)
{
    if (!entity) {
        return nullptr;
    }
    const auto component = entity->get_component(interfaces::component_type::mesh_instance);
    return component ? component->as_mesh_instance() : nullptr;
}

std::shared_ptr<interfaces::mesh_instance> mesh_instance_of(const std::shared_ptr<interfaces::entity>& entity)
{
    return mesh_instance_of(entity.get());
}

// Up to `count` numbers of a text of numbers separated by spaces; how many
// were read.
int read_floats(const std::string& text, std::array<float, 4>& out, int count)
{
    // The count picks the format by position, so it must lie between 0 and 4. All four addresses
    // are passed each time, and sscanf ignores those the format does not use. The text "1 2" with
    // a count of 3 gives 2 and leaves the third number as the caller set it.
    const char* formats[] = {"", "%f", "%f %f", "%f %f %f", "%f %f %f %f"};
    const int read = std::sscanf(text.c_str(), formats[count], &out[0], &out[1], &out[2], &out[3]);
    // sscanf gives a negative result for an empty text, which counts as no number read.
    return read < 0 ? 0 : read;
}

float scaled(std::int64_t value)
{
    // Commands carry whole numbers, so fractions are sent in hundredths: 150 becomes 1.5 and -25
    // becomes -0.25.
    return static_cast<float>(value) / 100.0f;
}

// Every entity below the scene's root, depth first, each before its
// children, on the scene's own walk: a tree of any depth is walked in
// constant native stack.
template<typename F>
void walk_tree(const interfaces::scene& scene, const F& visit)
{
    walk_below(dynamic_cast<const entity&>(*scene.get_root()), [&visit](const entity& e) { visit(e); });
}

// The material of each sub-geometry of the entity's mesh, where it has one.
template<typename F>
void for_each_material(const interfaces::entity* entity, const F& visit)
{
    const auto instance = mesh_instance_of(entity);
    const auto mesh = instance ? instance->get_mesh() : nullptr;
    if (!mesh) {
        return;
    }
    for (const auto& geometry : mesh->get_sub_geometries()) {
        // The material is asked of the instance, not of the mesh, as two instances of one mesh may
        // be dressed differently. A material used by two sub-geometries is visited twice.
        if (const auto material = instance->get_sub_geometry_material(geometry)) {
            visit(*material);
        }
    }
}

std::shared_ptr<interfaces::component> as_component(const std::shared_ptr<interfaces::mesh_instance>& instance)
{
    // The result shares ownership with the instance; it is null if the object is not a component.
    return std::dynamic_pointer_cast<interfaces::component>(instance);
}

// Gives the entity this mesh instance in place of the one it had.
void replace_mesh_instance(interfaces::entity& entity, const std::shared_ptr<interfaces::mesh_instance>& instance)
{
    // The old instance leaves before the new one is added, so that the lookup by component type
    // cannot find the old one afterwards.
    if (const auto old = entity.get_component(interfaces::component_type::mesh_instance)) {
        entity.remove_component(old);
    }
    entity.add_component(as_component(instance));
}

bool is_face_mesh(const std::string& name)
{
    return name.find("!tuvo_FACE") != std::string::npos;
}

} // namespace

std::shared_ptr<interfaces::entity> polyka_api::legacy_entity(std::int64_t index) const
{
    // Compared as unsigned: a negative position is out of range too.
    const auto position = static_cast<std::uint64_t>(index);
    return position < m_legacy_entities.size() ? m_legacy_entities[position] : nullptr;
}

// The table is built on the first call and shared by all objects of the class. Its handlers
// capture nothing, which lets them be plain function pointers, and they get the object as an
// argument. The keys are views of string literals, which live as long as the program; a key made
// from a temporary string would dangle.
const std::unordered_map<std::string_view, polyka_api::command_handler>& polyka_api::commands()
{
    using interfaces::animation_mode;
    // Each command takes the operands it needs: a legacy entity's position
    // (index), a number (value) and a text.
    static const std::unordered_map<std::string_view, command_handler> table{
        {"spawn", [](polyka_api& api, const command_operands& op) { api.spawn(op.index, op.text); }},
        {"del", [](polyka_api& api, const command_operands& op) { api.delete_entity(op.index); }},
        {"animLoop",
            [](polyka_api& api, const command_operands& op) {
                // For the three animation commands the number is the slot, 0 to 3, and the text
                // the animation's name; they differ in the mode alone.
                api.queue_animation(op.index, op.value, op.text, animation_mode::loop);
            }},
        {"animOnce",
            [](polyka_api& api, const command_operands& op) {
                api.queue_animation(op.index, op.value, op.text, animation_mode::once);
            }},
        {"animOnceRev",
            [](polyka_api& api, const command_operands& op) {
                api.queue_animation(op.index, op.value, op.text, animation_mode::once_reversed);
            }},
        {"tex", [](polyka_api& api, const command_operands& op) { api.bind_texture(op.index, op.value, op.text); }},
        {"shaderVec4", [](polyka_api& api, const command_operands& op) { api.shader_vec4(op.value, op.text); }},
        {"dynImass",
            [](polyka_api& api, const command_operands& op) {
                if (const auto simulator = api.physics_simulator(op.index)) {
                    // The number is passed on whole, not in hundredths as for damping: 1 stays
                    // 1.0.
                    simulator->set_inv_mass(op.text, static_cast<float>(op.value));
                }
            }},
        {"dynGravity",
            [](polyka_api& api, const command_operands& op) {
                std::array<float, 4> v{};
                const auto simulator = api.physics_simulator(op.index);
                // All three numbers must be there: "0 -9.8 0" sets the gravity, while "0 -9.8"
                // reads two and leaves it as it was.
                if (simulator && read_floats(op.text, v, 3) == 3) {
                    simulator->set_gravity({v[0], v[1], v[2]});
                }
            }},
        {"dynDamping",
            [](polyka_api& api, const command_operands& op) {
                if (const auto simulator = api.physics_simulator(op.index)) {
                    // Sent in hundredths: 95 sets a damping of 0.95.
                    simulator->set_damping(scaled(op.value));
                }
            }},
        {"dynSphere",
            [](polyka_api& api, const command_operands& op) {
                std::array<float, 4> v{};
                const auto simulator = api.physics_simulator(op.index);
                // Needs four numbers: the first three form the vector and the fourth is passed by
                // itself. With fewer the call is dropped, so no half-read sphere is set.
                if (simulator && read_floats(op.text, v, 4) == 4) {
                    simulator->set_sphere_collider(static_cast<std::int32_t>(op.value), {v[0], v[1], v[2]}, v[3]);
                }
            }},
        {"dynConstraint",
            [](polyka_api& api, const command_operands& op) {
                const auto simulator = api.physics_simulator(op.index);
                // The text holds two names parted by spaces. "a  b" gives "a" and "b", "a " gives
                // "a" and an empty second name, and "a" without a space is ignored. What follows
                // the second name stays part of it: "a b c" gives "a" and "b c".
                const auto space = op.text.find(' ');
                if (!simulator || space == std::string::npos) {
                    return;
                }
                const auto second = op.text.find_first_not_of(' ', space);
                simulator->set_constraint(op.text.substr(0, space),
                    second == std::string::npos ? std::string() : op.text.substr(second), scaled(op.value));
            }},
        {"warp",
            [](polyka_api& api, const command_operands& op) {
                // The entity at the index only supplies the mesh. The morphs changed are those of
                // the mesh type anywhere in the scene, each with the number in hundredths as its
                // weight.
                api.face_morphs(op.index, interfaces::morphing_type::mesh,
                    [&](interfaces::face_morphing& morph, const auto& mesh) {
                        morph.get_morphing()->set_warp_mesh(mesh);
                        morph.set_weight(scaled(op.value));
                    });
            }},
        {"beautyMorph",
            [](polyka_api& api, const command_operands& op) {
                api.face_morphs(op.index, interfaces::morphing_type::beauty,
                    [&](interfaces::face_morphing& morph, const auto&) {
                        // face_morphs lets only morphs of the beauty type through, which is what
                        // makes this conversion fit. The text picks the one weight to change, so
                        // "nose" with 40 sets the nose to 0.4 and leaves eyes and face alone;
                        // another text changes nothing.
                        const auto beauty = morph.as_beauty_morphing();
                        if (op.text == "nose") {
                            beauty->set_nose_weight(scaled(op.value));
                        } else if (op.text == "eyes") {
                            beauty->set_eyes_weight(scaled(op.value));
                        } else if (op.text == "face") {
                            beauty->set_face_weight(scaled(op.value));
                        }
                    });
            }},
        {"wlut", [](polyka_api& api, const command_operands& op) { api.weighted_lut(op.index, op.value, op.text); }},
    };
    return table;
}

void polyka_api::polyka_msg(const std::string& command, std::int64_t index, std::int64_t value, const std::string& text)
{
    const auto& table = commands();
    // The name must match exactly, including its case.
    const auto found = table.find(command);
    if (found == table.end()) {
        get_logger().log(severity_level::error, "unknow polykaMsg: " + command);
        return;
    }
    // The operands refer to the caller's text and live for this call alone, so a handler must copy
    // what it wants to keep, as queue_animation does with the name.
    found->second(*this, {index, value, text});
}

void polyka_api::polyka_reset()
{
    // Deleting empties the entities but keeps them in the list, so the positions stay valid and a
    // later spawn can fill them again.
    for (std::size_t i = 0; i < m_legacy_entities.size(); ++i) {
        delete_entity(static_cast<std::int64_t>(i));
    }
}

void polyka_api::queue_animation(
    std::int64_t index, std::int64_t slot, const std::string& name, interfaces::animation_mode mode)
{
    const auto entity = legacy_entity(index);
    // A position out of range gives no entity and so no mesh instance, which makes this one test
    // guard the index used below as well.
    if (!mesh_instance_of(entity) || slot < 0 || slot > 3) {
        return;
    }
    // Overwrites whatever the slot held. Queuing again in the slot that is playing clears its
    // playing mark, so the next step starts the new animation without waiting for the old one to
    // finish.
    m_animation_slots[static_cast<std::size_t>(index)][static_cast<std::size_t>(slot)] = {name, mode, true, false};
}

void polyka_api::animation_step()
{
    for (std::size_t i = 0; i < m_legacy_entities.size() && i < m_animation_slots.size(); ++i) {
        auto& slots = m_animation_slots[i];
        // The lowest queued slot wins, not the one queued first. With slot 0 playing and slots 2
        // and then 1 queued, slot 1 starts once slot 0 has finished, and slot 2 waits for slot 1.
        const auto queued = std::find_if(slots.begin(), slots.end(), [](const auto& s) { return s.queued; });
        if (queued == slots.end()) {
            continue;
        }
        const auto instance = mesh_instance_of(m_legacy_entities[i]);
        // With the instance gone there is nothing to wait for, so the playing marks are cleared.
        // The queued entry stays and can start when the entity has a mesh instance again.
        if (!instance) {
            for (auto& s : slots) {
                s.playing = false;
            }
            continue;
        }
        const auto playing = std::find_if(slots.begin(), slots.end(), [](const auto& s) { return s.playing; });
        if (playing != slots.end() && playing != queued) {
            if (!instance->is_animation_finished()) {
                continue;
            }
            // Cleared before the new slot is marked, so an entity has at most one playing slot.
            playing->playing = false;
        }
        instance->animation_change(queued->animation, queued->mode);
        instance->animation_play();
        queued->queued = false;
        queued->playing = true;
    }
}

void polyka_api::delete_entity(std::int64_t index)
{
    const auto entity = legacy_entity(index);
    if (!entity) {
        return;
    }
    entity->set_active(false);
    entity->clear_children();
    // Held in a local so that the mesh can still be read from the instance after it was removed
    // from the entity.
    const auto instance = mesh_instance_of(entity);
    if (!instance) {
        return;
    }
    entity->remove_component(entity->get_component(interfaces::component_type::mesh_instance));
    const auto mesh = instance->get_mesh();
    // Undoes what spawn did for a face mesh: the face entities wear instances of the same mesh and
    // would otherwise stay active with it. They left the entity with its children above, but
    // m_face_entities still owns them for the next spawn.
    if (mesh && is_face_mesh(mesh->get_name())) {
        for (const auto& face_entity : m_face_entities) {
            face_entity->set_active(false);
            if (const auto component = face_entity->get_component(interfaces::component_type::mesh_instance)) {
                face_entity->remove_component(component);
            }
        }
    }
}

void polyka_api::shader_vec4(std::int64_t position, const std::string& text)
{
    auto& blocks = dynamic_cast<zyk::scene&>(*m_scene).get_parameters_blocks();
    // Without this block the command does nothing and logs nothing. The message's index is not
    // used here; its number is the position of the parameter in the block.
    const auto found = blocks.find("tuvo_GLOBALS");
    if (found == blocks.end()) {
        return;
    }
    // The local list has to outlive the plain pointer taken from it below.
    const auto parameters = found->second.get_parameters();
    // Only a vec4 parameter that the block has takes the four numbers.
    const auto at = static_cast<std::uint64_t>(position);
    // A position of -1 turns into a huge unsigned number and is reported here, in its signed form.
    if (at >= parameters.size()) {
        get_logger().log(severity_level::error, "shaderVec4: no parameter " + std::to_string(position));
        return;
    }
    const auto* parameter = dynamic_cast<const zyk::parameter*>(parameters[at].get());
    if (parameter == nullptr || parameter->get_type() != zyk::parameter::type::vec4) {
        get_logger().log(
            severity_level::error, "shaderVec4: parameter " + std::to_string(position) + " is not a vec4");
        return;
    }
    std::array<float, 4> v{};
    // The count is not needed: numbers that are missing stay zero, so "0.5 1" writes 0.5, 1, 0, 0.
    read_floats(text, v, 4);
    std::array<std::uint8_t, sizeof(v)> bytes{};
    // The render engine takes raw bytes. The array of four floats is copied as it lies in memory,
    // in the order of the text.
    std::memcpy(bytes.data(), v.data(), sizeof(v));
    // The same position that chose the parameter tells the engine which one of the block to
    // update.
    dynamic_cast<zyk::scene&>(*m_scene).get_render_engine()->update_parameters(
        found->second.get_id(), static_cast<std::uint32_t>(at), std::span<const std::uint8_t>(bytes));
}

std::shared_ptr<interfaces::physics_simulator> polyka_api::physics_simulator(std::int64_t index) const
{
    const auto instance = mesh_instance_of(legacy_entity(index));
    return instance ? instance->get_physics_simulator() : nullptr;
}

void polyka_api::weighted_lut(std::int64_t number, std::int64_t value, const std::string& path)
{
    // The number comes from the message's index, which for wlut is no entity position: 2 names the
    // sampler "tuvo_WLUT2".
    const std::string sampler = "tuvo_WLUT" + std::to_string(number);
    // The last element after "/" or "\\": effects written on Windows use
    // either.
    const auto cut = path.find_last_of("/\\");
    // The image is found by file name, extension included: "luts/warm.png" looks for "warm.png". A
    // path without a separator is used whole.
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    const auto image = m_scene->get_asset_manager()->find_image(name);
    if (!image) {
        get_logger().log(severity_level::error, "Cannot find lut image " + sampler);
        return;
    }
    if (image->get_type() != interfaces::image_type::weighted_lut) {
        get_logger().log(severity_level::error, "Image " + path + " is not weighted_lut.");
        return;
    }
    const auto lut = image->as_weighted_lut();
    const float weight = scaled(value);
    // Set before the file is loaded, so the new weight holds even if loading fails.
    lut->set_weight(weight);
    // The file comes from the effect folder; the LUT is reported updated
    // only when it was loaded.
    try {
        // Thrown to be caught just below, so that having no folder is logged like a failed load
        // and the binding after it still takes place.
        if (!m_files) {
            throw std::runtime_error("no effect folder to load it from");
        }
        lut->load(m_files(path, "wlut", effect_file_kind::file));
        char weight_text[64];
        // 64 characters are enough: a 64-bit number divided by 100 has at most 17 digits before
        // the point, to which %f adds the point, six decimals and perhaps a sign.
        std::snprintf(weight_text, sizeof(weight_text), "%f", static_cast<double>(weight));
        get_logger().log(
            severity_level::info, image->get_name() + " updated. New weight " + weight_text + ". New file " + path);
    } catch (const std::exception& e) {
        get_logger().log(severity_level::error, "Failed to load lut " + path + ": " + e.what());
    }
    // The whole scene is searched, not just the legacy entities. Materials that do not declare the
    // sampler are left alone.
    walk_tree(*m_scene, [&](const entity& e) {
        for_each_material(&e, [&](interfaces::material& material) {
            const auto samplers = material.get_samplers();
            if (std::find(samplers.begin(), samplers.end(), sampler) != samplers.end()) {
                material.add_image(sampler, image);
                get_logger().log(severity_level::info, material.get_name() + " sampler updated. " + sampler);
            }
        });
    });
}

void polyka_api::spawn(std::int64_t index, const std::string& mesh_name)
{
    const auto entity = legacy_entity(index);
    if (!entity) {
        return;
    }
    const auto assets = m_scene->get_asset_manager();
    const auto mesh = assets->find_mesh(mesh_name);
    // An unknown mesh ends the call before anything was changed, so the entity keeps the mesh it
    // had.
    if (!mesh) {
        return;
    }
    const auto instance = interfaces::mesh_instance::create();
    instance->set_mesh(mesh);
    for (const auto& geometry : mesh->get_sub_geometries()) {
        // Materials are found by name: sub-geometry "head" takes "shaders/head". Where there is
        // none, the instance gets no material for that part.
        if (const auto material = assets->find_material("shaders/" + geometry)) {
            instance->set_sub_geometry_material(geometry, material);
        }
    }
    if (is_face_mesh(mesh_name)) {
        const auto root = m_scene->get_root();
        if (!m_face_entities_detached) {
            // The face entities move under the legacy entity for good.
            m_face_entities_detached = true;
            for (const auto& face_entity : m_face_entities) {
                // Takes out the ones directly under the root. Those that hang elsewhere are moved
                // by the parent step further down.
                if (face_entity->get_parent() == root) {
                    root->remove_child(face_entity);
                }
            }
        }
        // Clears what an earlier spawn put under this entity, before the face entities are added
        // again.
        entity->clear_children();
        // Materials and entities belong together by position, and the shorter list sets the end:
        // three materials and two entities dress two.
        for (std::size_t j = 0; j < m_face_materials.size() && j < m_face_entities.size(); ++j) {
            // Each face entity needs its own instance, because the material is set on the
            // instance; the mesh itself is shared.
            const auto face_instance = interfaces::mesh_instance::create();
            face_instance->set_visible(true);
            face_instance->set_mesh(mesh);
            face_instance->set_sub_geometry_material("retouch", m_face_materials[j]);
            const auto& face_entity = m_face_entities[j];
            face_entity->set_active(true);
            replace_mesh_instance(*face_entity, face_instance);
            // A face mesh spawned on another legacy entity before keeps them
            // there: they move.
            if (const auto parent = face_entity->get_parent()) {
                parent->remove_child(face_entity);
            }
            entity->add_child(face_entity);
        }
    }
    // The del command switches the entity off, so a spawn has to switch it on again.
    entity->set_active(true);
    instance->set_visible(true);
    replace_mesh_instance(*entity, instance);
    if (const auto animations = mesh->get_animations(); !animations.empty()) {
        // Has to follow the replacement above, since queue_animation refuses an entity without a
        // mesh instance. It takes over slot 0, and the animation starts with the next
        // animation_step.
        queue_animation(index, 0, animations.front(), interfaces::animation_mode::fixed);
    }
}

void polyka_api::bind_texture(std::int64_t index, std::int64_t sampler_index, const std::string& image_name)
{
    const auto image = m_scene->get_asset_manager()->find_image(image_name);
    const auto entity = legacy_entity(index);
    // The entity itself must have a mesh instance, even if the materials wanted are those of its
    // children.
    if (!image || !mesh_instance_of(entity)) {
        return;
    }
    const auto legacy_index = static_cast<std::int32_t>(sampler_index);
    const auto bind = [&](const std::shared_ptr<interfaces::entity>& target) {
        for_each_material(target.get(), [&](interfaces::material& material) {
            // Two lookups lead to the sampler: the material's name, then the legacy index. If the
            // map gives material "skin" the entry 0 -> "diffuse", index 0 binds the image to
            // "diffuse" and index 1 leaves that material as it is.
            const auto samplers = m_samplers.find(material.get_name());
            if (samplers == m_samplers.end()) {
                return;
            }
            if (const auto sampler = samplers->second.find(legacy_index); sampler != samplers->second.end()) {
                material.add_image(sampler->second, image);
            }
        });
    };
    bind(entity);
    // One level down is enough to reach the face entities, which spawn puts directly under the
    // legacy entity. Deeper descendants are not touched.
    for (const auto& child : entity->get_children()) {
        bind(child);
    }
}

void polyka_api::face_morphs(std::int64_t index, interfaces::morphing_type type,
    const std::function<void(interfaces::face_morphing&, const std::shared_ptr<interfaces::mesh>&)>& apply)
{
    const auto instance = mesh_instance_of(legacy_entity(index));
    const auto mesh = instance ? instance->get_mesh() : nullptr;
    // The mesh is a condition for every type, also for callbacks that do not use it: without one
    // at the index, no morph is changed.
    if (!mesh) {
        return;
    }
    walk_tree(*m_scene, [&](const entity& e) {
        const auto component = e.get_component(interfaces::component_type::face_morphing);
        const auto morph = component ? component->as_face_morphing() : nullptr;
        const auto morphing = morph ? morph->get_morphing() : nullptr;
        // Comparing the type here lets the callbacks convert the morph to its kind without a test
        // of their own.
        if (morphing && morphing->get_type() == type) {
            apply(*morph, mesh);
        }
    });
}

} // namespace zyk::scripting
