/*
 * Sets up a scene over a recording engine and gives tests short ways to fill its entity tree and a
 * frame's data. The constructor hands the engine to the scene and keeps a plain pointer to it, so
 * a test can still reach it. The entity helpers build on one another: an entity is hung under its
 * parent first, then given its component. The static helpers need no scene; they put a picture or
 * a tracking result into a frame and make the faces for such a result.
 */
#pragma once

#include "recording_render_engine.hpp"

#include <zyk/audio_player/audio_manager.hpp>
#include <zyk/scene/interfaces/entity.hpp>
#include <zyk/scene/interfaces/face.hpp>
#include <zyk/scene/interfaces/morphing.hpp>
#include <zyk/scene/interfaces/face_morphing.hpp>
#include <zyk/scene/interfaces/face_tracker.hpp>
#include <zyk/scene/interfaces/mesh_instance.hpp>
#include <zyk/scene/internal/asset_manager.hpp>
#include <zyk/scene/asset_manager_delegate.hpp>
#include <zyk/scene/internal/components/face_morphing.hpp>
#include <zyk/scene/internal/components/face_tracker.hpp>
#include <zyk/scene/internal/components/mesh_instance.hpp>
#include <zyk/scene/internal/components/transformation.hpp>
#include <zyk/scene/internal/entity.hpp>
#include <zyk/scene/internal/scene.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/video_player/video_player.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>

// A scene over a recording render engine with an fx size of 720 x 1280, and
// helpers that put trackers, meshes and morphs into its tree.
class updater_test : public ::testing::Test {
protected:
    class fixed_surface : public zyk::asset_manager_delegate {
    public:
        zyk::size surface_size() override { return {720, 1280}; }
    };

    updater_test()
    {
        auto owned = std::make_unique<recording_render_engine>();
        // Taken before the move below, which leaves `owned` empty; from then on the scene owns the
        // engine.
        engine = owned.get();
        engine->set_fx_size({720, 1280});
        engine->set_surface_size({720, 1280});
        scene = std::make_unique<zyk::scene>("scene", assets, std::move(owned));
    }

    // Casts across from a component's public interface to the base that add_component takes. The
    // result is null if the object does not also derive from that base.
    template<typename T>
    static std::shared_ptr<zyk::interfaces::component> as_component(const std::shared_ptr<T>& c)
    {
        return std::dynamic_pointer_cast<zyk::interfaces::component>(c);
    }

    // The cast is unchecked, so it relies on the root being a zyk::entity.
    zyk::entity& root() { return static_cast<zyk::entity&>(*scene->get_root()); }

    // A new entity under `parent` (the root when null).
    std::shared_ptr<zyk::entity> add_entity(const std::string& name, zyk::entity* parent = nullptr)
    {
        auto e = std::make_shared<zyk::entity>(name);
        (parent != nullptr ? *parent : root()).add_child(e);
        return e;
    }

    // An entity with a face tracker following face `index`.
    std::shared_ptr<zyk::entity> add_tracker(const std::string& name, std::uint32_t index, zyk::entity* parent = nullptr)
    {
        auto e = add_entity(name, parent);
        // The asset's name follows from the index, so index 0 asks for "face0", and two trackers
        // of one index ask for the same name.
        auto face = assets->create_face("face" + std::to_string(index));
        face->set_index(index);
        auto tracker = zyk::interfaces::face_tracker::create();
        tracker->set_face(face);
        e->add_component(as_component(tracker));
        return e;
    }

    std::shared_ptr<zyk::entity> add_mesh_entity(const std::string& name, zyk::entity* parent)
    {
        auto e = add_entity(name, parent);
        e->add_component(as_component(zyk::interfaces::mesh_instance::create()));
        return e;
    }

    std::shared_ptr<zyk::entity> add_morph_entity(
        const std::string& name, zyk::entity* parent, zyk::interfaces::morphing_type type)
    {
        auto e = add_entity(name, parent);
        auto morph = assets->create_morph(name);
        morph->set_type(type);
        // The component gets the same type as the morph asset it is given, so the two agree.
        auto morphing = zyk::interfaces::face_morphing::create(type);
        morphing->set_morphing(morph);
        e->add_component(as_component(morphing));
        return e;
    }

    // A frame whose picture is a w x h BGR image.
    static void add_picture(zyk::frame_data& frame, std::uint32_t w = 480, std::uint32_t h = 640,
        zyk::camera_orientation orientation = zyk::camera_orientation::deg_0, bool mirrored = false)
    {
        // Three zero bytes a pixel, 921,600 for the default size. Widening `w` first keeps the
        // product from wrapping at 32 bits.
        frame.add_full_img(zyk::full_image_t(zyk::bpc8_image_t(zyk::image_format(w, h, orientation, mirrored),
            zyk::color_plane_vector(std::vector<std::uint8_t>(std::size_t{w} * h * 3)),
            zyk::interfaces::pixel_format::bgr)));
    }

    // A tracking result of the given faces.
    static zyk::ftk_recognition_result& add_result(zyk::frame_data& frame, std::vector<zyk::face_data> faces)
    {
        auto result = zyk::allocate_unique<zyk::ftk_recognition_result>();
        result->faces = std::move(faces);
        result->frame_rect = {0, 0, 480, 640};
        // Moving the pointer does not move the result, so this reference holds for as long as the
        // frame keeps the event.
        auto& ref = *result;
        frame.add_event(std::move(result));
        return ref;
    }

    // A present face with a perspective projection of the given near and far
    // planes and P[5] = `focal`.
    static zyk::face_data present_face(float near, float far, float focal = 2.0f)
    {
        zyk::face_data face;
        face.face_rect.valid = 1;
        face.camera_pos.model_view = zyk::math::identity();
        auto& p = face.camera_pos.projection;
        p[0] = focal * 640.0f / 480.0f;
        p[5] = focal;
        // With near 1 and far 3, p[10] is -2 and p[14] is -3. As p[11] makes w equal to -z, a
        // point at z = -1 gets depth -1 and one at z = -3 gets depth 1. Equal planes would divide
        // by zero.
        p[10] = -(far + near) / (far - near);
        p[11] = -1;
        p[14] = -2 * far * near / (far - near);
        return face;
    }

    // The order of these members matters: the asset manager is built from the three above it, and
    // the scene, declared last, is destroyed first.
    fixed_surface surface;
    zyk::video_player videos;
    zyk::audio_manager audio;
    std::shared_ptr<zyk::asset_manager> assets = std::make_shared<zyk::asset_manager>(surface, videos, audio);
    recording_render_engine* engine = nullptr;
    std::unique_ptr<zyk::scene> scene;
};
