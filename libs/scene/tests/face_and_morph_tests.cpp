/*
 * Builds one face or morphing asset at a time on the fixture's engine and checks the description
 * that engine recorded. Each test sets an asset's properties, calls build() and then reads the
 * engine's lists of faces, blocks, morphs and calls. Meshes are built before the asset that refers
 * to them, because the recorded description carries the mesh's id and not the mesh.
 */
#include "asset_fixture.hpp"
#include <zyk/testing/located.hpp>

#include <zyk/scene/internal/assets/face.hpp>
#include <zyk/scene/internal/assets/mesh.hpp>
#include <zyk/scene/internal/assets/morphing.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ElementsAre;
using zyk::interfaces::morphing_type;

constexpr const char* face_path = "libs/scene/zyk/scene/internal/assets/face";

class face_and_morph_test : public asset_manager_test {
protected:
    // A mesh built by the engine, as the asset manager builds meshes first
    // (a mesh needs data to build: the built-in triangle).
    std::shared_ptr<zyk::assets::mesh> built_mesh(const std::string& name)
    {
        auto m = std::dynamic_pointer_cast<zyk::assets::mesh>(assets.create_mesh(name));
        assets.upload_mesh_data(m, "$builtin$meshes/fs_tri");
        m->build();
        return m;
    }
};

TEST_F(face_and_morph_test, a_face_follows_its_index_and_registers_its_mesh)
{
    zyk::assets::face face("face0", &engine);
    EXPECT_EQ(face.get_name(), "face0");
    EXPECT_EQ(face.get_index(), 0u);
    EXPECT_EQ(face.get_face_mesh(), nullptr);

    face.set_index(1);
    EXPECT_EQ(face.get_index(), 1u);
    const auto m = built_mesh("head");
    face.set_face_mesh(m);
    EXPECT_EQ(face.get_face_mesh(), m);

    const auto id = face.build();
    EXPECT_EQ(id, face.get_face_id());
    ASSERT_EQ(engine.faces.size(), 1u);
    // Index 1 rather than the starting 0 shows that build() passes on the index set last.
    EXPECT_EQ(engine.faces[0].face_index, 1u);
    EXPECT_EQ(engine.faces[0].face_mesh_id, m->get_mesh_id());
    // Guards the line above, which would also hold if both ids were invalid.
    EXPECT_NE(m->get_mesh_id(), zyk::invalid_id);

    // Replacing the mesh releases the previous one.
    face.set_face_mesh(nullptr);
    // While the face held the mesh there were three owners; 3 here would mean the face had kept
    // its reference.
    EXPECT_EQ(m.use_count(), 2);  // the asset manager and m
}

TEST_F(face_and_morph_test, a_face_without_a_mesh_is_not_built)
{
    zyk::assets::face face("face0", &engine);
    EXPECT_LOCATED_THROW(face.build(), std::runtime_error, face_path, "face mesh was not assigned to face.");
    // The check for a mesh comes before the engine is asked for anything, so a failed build leaves
    // no record.
    EXPECT_TRUE(engine.faces.empty());
}

TEST_F(face_and_morph_test, a_beauty_morph_owns_a_weight_block_named_after_it)
{
    zyk::assets::morphing morph("slim", &engine);
    morph.set_type(morphing_type::beauty);
    EXPECT_EQ(morph.get_type(), morphing_type::beauty);
    EXPECT_EQ(morph.get_name(), "slim");
    EXPECT_EQ(morph.get_warp_mesh(), nullptr);

    morph.build();
    ASSERT_EQ(engine.blocks.size(), 1u);
    const auto& block = engine.blocks[0];
    EXPECT_EQ(block.name, "slim");
    // The block's single member takes the morph's name with "_weight" added: "slim" gives
    // "slim_weight".
    EXPECT_THAT(block.members, ElementsAre(zyk::uniform_block_member{"slim_weight", zyk::parameter::type::vec4}));
    EXPECT_FALSE(block.is_array);
    EXPECT_EQ(block.element_type, zyk::parameter::type::none);
    EXPECT_EQ(block.array_length, 0u);

    ASSERT_EQ(engine.morphs.size(), 1u);
    const auto& d = engine.morphs[0];
    EXPECT_EQ(d.name, "slim");
    EXPECT_EQ(d.type, morphing_type::beauty);
    // With no warp mesh set, build() still succeeds and hands over the invalid id, unlike a face
    // without a mesh.
    EXPECT_EQ(d.warp_mesh_id, zyk::invalid_id);
    EXPECT_EQ(d.parameters_block_id, morph.get_parameters_block_id());
    // The parameter block has to come first, since the morph's description carries its id.
    EXPECT_THAT(engine.calls, ElementsAre("parameters slim", "morph slim"));
    EXPECT_EQ(morph.get_morph_id(), 101u);
}

TEST_F(face_and_morph_test, a_mesh_morph_hands_its_warp_mesh_id)
{
    zyk::assets::morphing morph("warp", &engine);
    morph.set_type(morphing_type::mesh);
    const auto m = built_mesh("warp_mesh");
    morph.set_warp_mesh(m);
    EXPECT_EQ(morph.get_warp_mesh(), m);
    morph.build();
    ASSERT_EQ(engine.morphs.size(), 1u);
    EXPECT_EQ(engine.morphs[0].type, morphing_type::mesh);
    EXPECT_EQ(engine.morphs[0].warp_mesh_id, m->get_mesh_id());

    morph.set_warp_mesh(nullptr);
    EXPECT_EQ(morph.get_warp_mesh(), nullptr);
}

} // namespace
