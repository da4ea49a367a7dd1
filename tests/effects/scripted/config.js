// Finds the sticker below the scene's root, moves it into the lower right
// quarter at half its size, tints it and swaps its picture.

function find(entity, name) {
    if (entity.getName() === name) {
        return entity;
    }
    const children = entity.getChildren();
    for (let i = 0; i < children.length; ++i) {
        const found = find(children[i], name);
        if (found !== null) {
            return found;
        }
    }
    return null;
}

const sticker = find(zyk.scene.getRoot(), "sticker");

const transformation = sticker.getComponent(zyk.ComponentType.TRANSFORMATION).asTransformation();
transformation.setScale([0.5, 0.5, 1]);
transformation.setTranslation(new zyk.Vec3(0.5, -0.5, 0));

const material = sticker.getComponent(zyk.ComponentType.MESH_INSTANCE).asMeshInstance().getSubGeometryMaterial("badge");
material.findParameter("tint").setVector4([1, 0.5, 0.25, 1]);

zyk.scene.getAssetManager().findImage("picture").asTexture().load("pics/second.png");
