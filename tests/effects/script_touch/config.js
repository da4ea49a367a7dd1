// Slides the half-size sticker from left to right, one step a frame, and
// tints it by where the first touch began.

const sticker = zyk.scene.getRoot().findChildByName("sticker");
const transformation = sticker.getComponent(zyk.ComponentType.TRANSFORMATION).asTransformation();
const tint = sticker.getComponent(zyk.ComponentType.MESH_INSTANCE).asMeshInstance()
    .getSubGeometryMaterial("badge").findParameter("tint");
let frames = 0;

zyk.eventListener.on("onUpdate", function () {
    frames += 1;
    transformation.setTranslation(new zyk.Vec3(-0.5 + 0.125 * Math.min(frames, 8), 0.25, 0));
});

zyk.eventListener.on("onTouchesBegan", function (touches) {
    const touch = touches[0];
    tint.setVector4([touch.x / 64, touch.y / 64, 0.25, 1]);
});
