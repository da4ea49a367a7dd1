// The script API sweep, the config.js of a copy of the scripted fixture
// effect. Every function that `zyk` exposes is called with good arguments,
// with missing and extra ones, with wrong types, with huge sizes, without an
// object of its class and with objects taken out of the scene: at load with
// good arguments, and every row from the second frame of the clip on (a
// share of the table per frame, a count of rows). What the rows
// make is drawn too: a texture, a mask, a material, a mesh and render
// targets, some larger than a device holds. Each call either works or throws
// an error that this script catches. The lines "sweep ..." report:
//   sweep uncovered <Class>.<method>   an exposed function without rows
//   sweep unexpected <row>: <error>    a row with good arguments that threw
//   sweep <phase> done: <n> calls, <w> worked, <t> threw
// Beside the rows, from the second frame on, assets of every kind are made
// in frames, a set a frame, that no instance draws; the sticker then draws
// those of the first set, more are made while it does, and it drops them
// again ("sweep assets made in frames: <n> sets, <d> drawn and dropped").
// The effect's folder holds the files the good arguments name beside the
// fixture's own: sweep.wav, sweep.mp4, sweep_cube.ktx, sweep_lut.png (a LUT
// of 4 x 4 x 4) and sweep_wide.png (a picture wider than WebGPU's largest
// texture).

const am = zyk.scene.getAssetManager();

const root = zyk.scene.getRoot();
const holder = root.findChildByName('holder');
const sticker = holder.findChildByName('sticker');
const pre = zyk.scene.getLayer('pre');
const stickerInstance = sticker.getComponent(zyk.ComponentType.MESH_INSTANCE).asMeshInstance();
const stickerMaterial = stickerInstance.getSubGeometryMaterial('badge');
const frameTarget = am.findRenderTarget('RT');

// One object of each kind, made the way scripts get them; assets by a fixed
// name, so that the table makes each once.
function image(name, type) {
    return am.findImage(name) || am.createImage(name, type);
}
const make = {
    AssetManager: () => zyk.scene.getAssetManager(),
    AudioTrack: () => am.findAudioTrack('sweep_audio') || am.createAudioTrack('sweep_audio'),
    Media: () => make.AudioTrack().asMedia(),
    Video: () => image('sweep_video', zyk.ImageType.VIDEO).asVideo(),
    Parameter: () => zyk.Parameter.create('sweep_parameter'),
    Camera: () => zyk.scene.getCamera(),
    Attachment: () => image('sweep_attachment', zyk.ImageType.ATTACHMENT).asAttachment(),
    Face: () => am.createFace('sweep_face'),
    Component: () => zyk.Entity.create('sweep_component_owner').getComponent(zyk.ComponentType.TRANSFORMATION)
        || sticker.getComponent(zyk.ComponentType.TRANSFORMATION),
    Cubemap: () => image('sweep_cubemap', zyk.ImageType.CUBEMAP).asCubemap(),
    Entity: () => zyk.Entity.create('sweep_entity'),
    Morphing: () => am.createMorph('sweep_morph'),
    BeautyMorphing: () => zyk.FaceMorphing.create(zyk.MorphingType.BEAUTY).asBeautyMorphing(),
    FaceMorphing: () => zyk.FaceMorphing.create(zyk.MorphingType.BEAUTY),
    FaceTracker: () => zyk.FaceTracker.create(),
    Image: () => image('sweep_image', zyk.ImageType.TEXTURE),
    CameraTexture: () => image('sweep_camera', zyk.ImageType.CAMERA_TEXTURE).asCameraTexture(),
    Mesh: () => am.createMesh('sweep_mesh'),
    Texture: () => image('sweep_texture', zyk.ImageType.TEXTURE).asTexture(),
    Material: () => am.createMaterial('sweep_material'),
    Layer: () => zyk.Layer.create('sweep_layer'),
    // No script function returns one: only calls without an object reach it.
    PhysicsSimulator: () => ({}),
    MeshInstance: () => zyk.MeshInstance.create(),
    RenderList: () => zyk.RenderList.create('sweep_list'),
    RenderTarget: () => am.findRenderTarget('sweep_target') || am.createRenderTarget('sweep_target'),
    Scene: () => zyk.scene,
    SegmentationMask: () => (am.findImage('sweep_mask') || am.createSegmentationMask('sweep_mask',
        zyk.SegmentationMaskType.HAIR)).asSegmentationMask(),
    Transformation3D: () => zyk.Transformation3D.create(),
    WeightedLut: () => image('sweep_lut', zyk.ImageType.LUT).asWeightedLut(),
    RenderInfo: () => ({}),
    EventListener: () => zyk.eventListener,
};

// Good values of each kind of argument.
const good = {
    s: () => 'sweep',
    i: () => 1,
    i64: () => 1000000,
    f: () => 0.5,
    b: () => true,
    vec3: () => [1, 2, 3],
    vec4: () => new zyk.Vec4(1, 0.5, 0.25, 1),
    mat2x4: () => [[1, 0, 0, 0], [0, 1, 0, 0]],
    mat3x4: () => [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0]],
    mat4x4: () => [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]],
    state: () => new zyk.State(zyk.BlendingMode.ALPHA, false, false, true, true),
    camera: () => new zyk.CameraParameters(zyk.ProjectionType.PERSPECTIVE, 0.1, 1000, 60, 64, 64),
    names: () => ['badge'],
    fn: () => function () {},
};
// An enumeration's good value is its first.
function enumeration(name) {
    return () => zyk[name][Object.keys(zyk[name])[0]];
}
// An object of a class.
function object(name) {
    return () => make[name]();
}

// Values of the wrong type for any argument, and huge sizes for numbers
// and lists.
const wrong = [undefined, null, 'text', {}, [], () => 1, Symbol('sweep')];
const hugeNumbers = [2 ** 31, -(2 ** 31) - 1, 2 ** 64, 1e300, -1e300, NaN, -Infinity];
const hugeList = new Array(10000).fill(1e300);
const huge = {
    i: hugeNumbers, i64: hugeNumbers, f: hugeNumbers, enum: hugeNumbers,
    vec3: [hugeList], vec4: [hugeList], mat4x4: [new Array(1000).fill(hugeList.slice(0, 4))],
    names: [new Array(10000).fill('badge')],
};
const longText = 'x'.repeat(1 << 16);

// The table: per class, its functions with the kinds of their arguments
// (a kind name, or [kind, good value]) and, for "any", whether good
// arguments may fail in this effect (a file it does not hold, say).
const E = enumeration;
const O = object;
const table = {
    Media: {
        setStartPosition: ['f'], setEndPosition: ['f'], setLooped: ['b'], isLooped: [], getStartPosition: [],
        getEndPosition: [], isPlaying: [], play: [], pause: [], stop: [], resume: [],
    },
    AudioTrack: {
        setVolume: ['f'], getVolume: [], load: [['s', () => 'sweep.wav']], getCurrentTrack: [], asMedia: [],
    },
    Video: {
        getCurrentVideo: [], getWidth: [], getHeight: [], load: [['s', () => 'sweep.mp4']], asMedia: [],
    },
    AssetManager: {
        createImage: ['s', ['enum', () => zyk.ImageType.TEXTURE]],
        createSegmentationMask: [['s', () => 'sweep_mask_' + serial++], ['enum', E('SegmentationMaskType')]],
        createRenderTarget: ['s'], createAudioTrack: ['s'], createFace: ['s'], createMorph: ['s'],
        createMesh: ['s'], uploadMeshData: [['obj', O('Mesh')], ['s', () => 'badge.ksm2']],
        createMaterial: ['s'], uploadMaterialData: [['obj', O('Material')], ['s', () => 'shaders/sticker']],
        findImage: ['s'], findRenderTarget: ['s'], findAudioTrack: ['s'], findFace: ['s'], findMorph: ['s'],
        findMesh: ['s'], findMaterial: ['s'],
    },
    Parameter: {
        create: ['s'], getName: [], setInteger: ['i'], getInteger: [], setReal: ['f'], getReal: [],
        setString: ['s'], getString: [], setVector3: ['vec3'], getVector3: [], setVector4: ['vec4'],
        getVector4: [], setMat2x4: ['mat2x4'], getMat2x4: [], setMat3x4: ['mat3x4'], getMat3x4: [],
        setMat4x4: ['mat4x4'], getMat4x4: [],
    },
    Camera: { setParameters: ['camera'], getParameters: [] },
    Attachment: {
        getAttachmentType: [], setClearColor: ['vec3'], getClearColor: [], setWidth: ['i'], getWidth: [],
        setHeight: ['i'], getHeight: [],
    },
    Face: { getName: [], setIndex: ['i'], getIndex: [], setFaceMesh: [['obj', O('Mesh')]], getFaceMesh: [] },
    Component: { getComponentType: [], asFaceTracker: [], asMeshInstance: [], asFaceMorphing: [], asTransformation: [] },
    Cubemap: { load: [['s', () => 'sweep_cube.ktx']] },
    Entity: {
        create: ['s'], setName: ['s'], getName: [], addChild: [['obj', O('Entity')]],
        removeChild: [['obj', O('Entity')]], getChildren: [], clearChildren: [], findChildByName: ['s'],
        getParent: [], setActive: ['b'], addIntoLayer: [['obj', O('Layer')]], removeFromLayer: [['obj', O('Layer')]],
        getLayers: [], addComponent: [['obj', O('Transformation3D')]], getComponent: [['enum', E('ComponentType')]],
        removeComponent: [['obj', O('Transformation3D')]],
    },
    Morphing: { setType: [['enum', E('MorphingType')]], getType: [], getName: [], setWarpMesh: [['obj', O('Mesh')]], getWarpMesh: [] },
    BeautyMorphing: {
        setFaceWeight: ['f'], getFaceWeight: [], setNoseWeight: ['f'], getNoseWeight: [], setEyesWeight: ['f'],
        getEyesWeight: [],
    },
    FaceMorphing: {
        create: [['enum', E('MorphingType')]], setMorphing: [['obj', O('Morphing')]], getMorphing: [],
        asBeautyMorphing: [],
    },
    FaceTracker: {
        create: [], setFace: [['obj', O('Face')]], getFace: [], hasFace: [], isMouthOpen: [], isSmiling: [],
        isEyebrowsUp: [], isDisgust: [], getEyesStatus: [],
    },
    Image: {
        getName: [], getType: [], asAttachment: [], asCubemap: [], asSegmentationMask: [], asTexture: [],
        asVideo: [], asWeightedLut: [], asCameraTexture: [],
    },
    CameraTexture: { getFormat: [], setFormat: [['enum', E('CameraTextureFormat')]] },
    Mesh: { getName: [], getSubGeometries: [], getAnimations: [] },
    Texture: {
        load: [['s', () => 'pics/first.png']], getWidth: [], getHeight: [], getLayers: [], setMips: ['b'],
        hasMips: [], setTiling: ['b'], getTiling: [], setFiltering: [['enum', E('TextureFilteringMode')]],
        getFilteringMode: [],
    },
    Material: {
        getName: [], addParameter: [['obj', O('Parameter')]], getParameters: [], findParameter: ['s'],
        removeParameter: [['obj', O('Parameter')]], setState: ['state'],
        addImage: [['s', () => 'tex_picture'], ['obj', O('Image')]], getSamplers: [], getImages: [],
    },
    Layer: {
        create: ['s'], setName: ['s'], getName: [], setActive: ['b'], isActive: [], enableMorphing: ['b'],
        isMorphingEnabled: [],
    },
    PhysicsSimulator: {
        setInvMass: ['s', 'f'], setConstraint: ['s', 's', 'f'], setDamping: ['f'], setSphereCollider: ['i', 'vec3', 'f'],
        setGravity: ['vec3'], reset: [],
    },
    MeshInstance: {
        create: [], setVisible: ['b'], isVisible: [], setSubGeometryMaterial: [['s', () => 'badge'], ['obj', O('Material')]],
        getSubGeometryMaterial: [['s', () => 'badge']], setMesh: [['obj', O('Mesh')]], getMesh: [],
        animationChange: ['s', ['enum', E('AnimationMode')]], animationPlay: [], animationPause: [],
        animationSeek: ['i64'], getAnimation: [], getAnimationMode: [], getAnimationPosNS: [],
        isAnimationPlaying: [], getAnimationDurationNS: [], getAnimationTimeOffsetNS: [],
        setAnimationTimeOffsetNS: ['i64'],
    },
    RenderList: {
        create: ['s'], setName: ['s'], getName: [],
        addTask: [['obj', () => pre], ['obj', O('RenderTarget')], 'names'],
        getTaskLayer: [['i', () => 0]], getTaskTarget: [['i', () => 0]], clear: [],
    },
    RenderTarget: {
        getName: [], setSamplesCount: [['i', () => 4]], getSamplesCount: [], setExtent: [['i', () => 32], ['i', () => 16]],
        getWidth: [], getHeight: [], setScale: ['f'], geScale: [],
        addAttachment: [['obj', () => image('sweep_attachment', zyk.ImageType.ATTACHMENT)]],
        removeAttachment: [['obj', () => image('sweep_attachment', zyk.ImageType.ATTACHMENT)]], getAttachments: [],
    },
    Scene: {
        setName: ['s'], getName: [], getRoot: [], getAssetManager: [], addLayer: [['obj', O('Layer')]],
        getLayers: [], getComponents: [['enum', E('ComponentType')]], getLayer: [['s', () => 'pre']],
        setRenderList: [['obj', () => sweepList]], removeLayer: [['obj', O('Layer')]], clearRenderList: [],
        getCamera: [],
    },
    SegmentationMask: { getMaskType: [], setActive: ['b'], isActive: [] },
    Transformation3D: {
        create: [], setTranslation: ['vec3'], getTranslation: [], setRotation: ['vec3'], getRotation: [],
        setScale: ['vec3'], getScale: [],
    },
    WeightedLut: { setWeight: ['f'], getWeight: [], load: [['s', () => 'pics/first.png']] },
    RenderInfo: { getFtkVersion: [], getPlatform: [] },
    EventListener: {
        on: [['s', () => 'onFinish'], 'fn'], once: [['s', () => 'onUpdate'], 'fn'], off: [['s', () => 'onFinish'], 'fn'],
    },
};
// Good arguments that may fail in this effect: files it cannot use, casts
// to another kind, names of what it does not hold.
const mayFail = new Set(['Cubemap.load', 'WeightedLut.load', 'Video.load', 'Image.asAttachment', 'Image.asCubemap',
    'Image.asSegmentationMask', 'Image.asVideo', 'Image.asWeightedLut', 'Image.asCameraTexture',
    'FaceMorphing.asBeautyMorphing', 'Component.asFaceTracker', 'Component.asMeshInstance',
    'Component.asFaceMorphing', 'RenderList.getTaskLayer', 'RenderList.getTaskTarget', 'Parameter.getInteger',
    'Parameter.getReal', 'Parameter.getString', 'Parameter.getVector3', 'Parameter.getVector4', 'Parameter.getMat2x4',
    'Parameter.getMat3x4', 'Parameter.getMat4x4', 'Entity.removeChild', 'Entity.removeFromLayer',
    'Entity.removeComponent', 'Material.removeParameter', 'RenderTarget.removeAttachment', 'AudioTrack.load']);
const statics = new Set(['create', 'getFtkVersion', 'getPlatform']);
let serial = 0;

// The list the scene draws: the effect's own task, after a task into a
// render target the script made.
const sweepTarget = am.createRenderTarget('sweep_drawn_target');
sweepTarget.addAttachment(am.createImage('sweep_drawn_color', zyk.ImageType.ATTACHMENT));
const sweepList = zyk.RenderList.create('sweep_drawn_list');
sweepList.addTask(pre, sweepTarget, null);
sweepList.addTask(pre, frameTarget, null);

function classOf(name) {
    return typeof zyk[name] === 'function' ? zyk[name].prototype : zyk[name];
}

// The rows of one function, [label, call, "must" when it has to work],
// made as they are asked for: the table is long, and a script's time is
// short.
function* rowsOf(cls, method, kinds, full, objects) {
    const global = cls === 'zyk';
    const fn = global ? zyk[method] : classOf(cls)[method];
    const key = cls + '.' + method;
    const isStatic = global || statics.has(method);
    // One object of each class serves the rows of a sweep.
    const self = () => (global ? zyk : isStatic ? classOf(cls) : objects[cls] || (objects[cls] = make[cls]()));
    const goodArgs = () => kinds.map((k) => (Array.isArray(k) ? k[1]() : good[k]()));
    const reachable = cls !== 'PhysicsSimulator';
    yield [key + ' good', () => fn.apply(self(), goodArgs()), reachable && !mayFail.has(key) ? 'must' : 'may'];
    if (!full) {
        return;
    }
    if (kinds.length > 0) {
        yield [key + ' no arguments', () => fn.apply(self(), []), 'may'];
    }
    yield [key + ' an extra argument', () => fn.apply(self(), goodArgs().concat([1])), 'may'];
    if (!isStatic) {
        yield [key + ' without its object', () => fn.apply({}, goodArgs()), 'may'];
        yield [key + ' on the prototype', () => fn.apply(classOf(cls), goodArgs()), 'may'];
        yield [key + ' on another class', () => fn.apply(cls === 'Scene' ? make.Entity() : zyk.scene, goodArgs()),
            'may'];
    }
    for (let position = 0; position < kinds.length; ++position) {
        const kind = Array.isArray(kinds[position]) ? kinds[position][0] : kinds[position];
        const values = wrong.concat(huge[kind] || []);
        for (let v = 0; v < values.length; ++v) {
            yield [key + ' argument ' + position + ' value ' + v, () => {
                const args = goodArgs();
                args[position] = values[v];
                return fn.apply(self(), args);
            }, 'may'];
        }
    }
}

// Objects the scene no longer holds, used again.
function freedRows() {
    return [
        ['an entity taken out of the scene', () => {
            const e = zyk.Entity.create('sweep_taken');
            holder.addChild(e);
            holder.removeChild(e);
            e.getParent();
            e.setName('sweep_taken_again');
            e.addChild(zyk.Entity.create('sweep_under_taken'));
            e.clearChildren();
        }, 'must'],
        ['an entity taken out of the scene twice', () => {
            const e = zyk.Entity.create('sweep_taken_twice');
            holder.addChild(e);
            holder.removeChild(e);
            holder.removeChild(e);
        }, 'may'],
        ['an entity made its own child', () => {
            const e = zyk.Entity.create('sweep_cycle');
            e.addChild(e);
        }, 'may'],
        ['two entities made each other\'s child', () => {
            const a = zyk.Entity.create('sweep_cycle_a');
            const b = zyk.Entity.create('sweep_cycle_b');
            holder.addChild(a);
            a.addChild(b);
            b.addChild(a);
        }, 'may'],
        ['the root made a child of the sticker', () => sticker.addChild(root), 'may'],
        ['a layer taken out of the scene', () => {
            const layer = zyk.Layer.create('sweep_removed_layer');
            zyk.scene.addLayer(layer);
            zyk.scene.removeLayer(layer);
            sticker.addIntoLayer(layer);
            layer.setActive(false);
            const list = zyk.RenderList.create('sweep_removed_list');
            list.addTask(layer, frameTarget, null);
            sticker.removeFromLayer(layer);
        }, 'must'],
        ['a cleared render list', () => {
            const list = zyk.RenderList.create('sweep_cleared');
            list.addTask(pre, frameTarget, undefined);
            list.clear();
            list.getTaskLayer(0);
        }, 'may'],
        ['a parameter taken out of its material', () => {
            const p = zyk.Parameter.create('sweep_taken_parameter');
            stickerMaterial.addParameter(p);
            stickerMaterial.removeParameter(p);
            p.setVector4([1, 1, 1, 1]);
            stickerMaterial.removeParameter(p);
        }, 'must'],
        ['a component taken out of its entity', () => {
            const e = zyk.Entity.create('sweep_component_entity');
            const t = zyk.Transformation3D.create();
            e.addComponent(t);
            const c = e.getComponent(zyk.ComponentType.TRANSFORMATION);
            e.removeComponent(t);
            c.asTransformation().setScale([2, 2, 2]);
            e.removeComponent(t);
        }, 'must'],
        ['an attachment taken out of its render target', () => {
            const target = am.createRenderTarget('sweep_attachment_target');
            const a = am.createImage('sweep_taken_attachment', zyk.ImageType.ATTACHMENT);
            target.addAttachment(a);
            target.removeAttachment(a);
            a.asAttachment().setWidth(8);
            target.removeAttachment(a);
            target.getAttachments();
        }, 'must'],
        ['an image the material no longer samples', () => {
            const t = am.createImage('sweep_unsampled', zyk.ImageType.TEXTURE);
            stickerMaterial.addImage('sweep_sampler', t);
            stickerMaterial.addImage('sweep_sampler', am.createImage('sweep_sampled', zyk.ImageType.TEXTURE));
            t.asTexture().load('pics/second.png');
        }, 'must'],
        ['a face tracker without a face', () => {
            const tracker = zyk.FaceTracker.create();
            tracker.getFace();
            tracker.getEyesStatus();
            tracker.setFace(am.createFace('sweep_tracked_face'));
            tracker.getFace().getFaceMesh();
        }, 'must'],
        ['a morphing without a warp mesh', () => {
            const m = zyk.FaceMorphing.create(zyk.MorphingType.MESH);
            m.getMorphing();
            m.setMorphing(am.createMorph('sweep_morph_alone'));
            m.asBeautyMorphing();
        }, 'may'],
        ['a long name and a long text', () => {
            zyk.Entity.create(longText).getName();
            zyk.Parameter.create('sweep_long').setString(longText);
            zyk.log(longText);
            am.findImage(longText);
        }, 'must'],
        ['records built with too few, too many and wrong arguments', () => {
            new zyk.Vec3();
            new zyk.Vec4(1, 2, 3, 4, 5, 6);
            new zyk.Mat4x4('a', {}, null);
            new zyk.State(1e300, 'x');
            new zyk.CameraParameters(NaN, 1e300, -1e300);
            new zyk.EyesStatus(undefined);
            new zyk.Touch(1e300, -1e300, -1);
            const v = new zyk.Vec3(1, 2, 3);
            v.x = 1e300;
            const t = new zyk.Touch(1, 2, 3);
            t.x = 1e300;
            t.id = -5;
            t.y = 'text';
            return [v.x, t.x, t.y, t.id];
        }, 'may'],
        ['a second scene and event listener', () => {
            new zyk.Scene().getName();
            new zyk.EventListener().on('onFinish', function () {});
        }, 'may'],
        ['constructors called without new', () => {
            zyk.Vec3(1, 2, 3);
        }, 'may'],
        ['a constructor called through its prototype', () => zyk.Touch.prototype.export(1, 2, 3), 'may'],
        ['the scene constructor called through its prototype', () => zyk.Scene.prototype.export(), 'may'],
        ['zyk.log with no text, a number and an object', () => {
            zyk.log();
            zyk.log(5);
            zyk.log({});
        }, 'may'],
    ];
}

// What the scene draws from here on: a texture, a segmentation mask, a
// material, a mesh and a render target that this script made.
function drawnRows() {
    return [
        ['the sticker samples a texture the script made', () => {
            const t = image('sweep_drawn_texture', zyk.ImageType.TEXTURE);
            t.asTexture().load('pics/second.png');
            stickerMaterial.addImage('tex_picture', t);
        }, 'must'],
        ['the sticker draws with a material and a mesh the script made', () => {
            // The shader reads the sticker material's tint: the parameters
            // of an effect's materials share one block, by name.
            const material = am.createMaterial('sweep_drawn_material');
            am.uploadMaterialData(material, 'shaders/sticker');
            material.setState(new zyk.State(zyk.BlendingMode.OFF, false, false, true, true));
            material.addImage('tex_picture', image('sweep_drawn_texture', zyk.ImageType.TEXTURE));
            const mesh = am.createMesh('sweep_drawn_mesh');
            am.uploadMeshData(mesh, 'badge.ksm2');
            stickerInstance.setMesh(mesh);
            stickerInstance.setSubGeometryMaterial('badge', material);
        }, 'must'],
        ['a segmentation mask the script made is sampled', () => {
            // (Of a type no other row makes: the blocks of two masks of one
            // type have the same names, which no shader built later takes.)
            const mask = am.findImage('sweep_drawn_mask') ||
                am.createSegmentationMask('sweep_drawn_mask', zyk.SegmentationMaskType.SKIN);
            am.findMaterial('sweep_drawn_material').addImage('tex_picture', mask);
        }, 'must'],
        ['the scene draws into a render target the script made', () => zyk.scene.setRenderList(sweepList), 'must'],
    ];
}

// Sizes past what a device holds, drawn in the frames that follow.
function hugeRows() {
    const drawnInto = (name, size) => () => {
        const target = am.findRenderTarget(name) || am.createRenderTarget(name);
        size(target);
        target.addAttachment(image(name + '_color', zyk.ImageType.ATTACHMENT));
        const list = zyk.RenderList.create(name + '_list');
        list.addTask(pre, target, null);
        list.addTask(pre, frameTarget, null);
        zyk.scene.setRenderList(list);
    };
    return [
        ['a render target of a huge size is drawn into', drawnInto('sweep_huge', (t) => t.setExtent(1 << 20, 1 << 20)),
            'must'],
        ['a render target of a negative size is drawn into', drawnInto('sweep_negative', (t) => t.setExtent(-1, -1)),
            'must'],
        ['a render target of a huge scale is drawn into', drawnInto('sweep_scaled', (t) => t.setScale(1e30)), 'must'],
        ['an attachment of a huge size is drawn into', drawnInto('sweep_huge_attachment', (t) => {
            const a = image('sweep_huge_attachment_color', zyk.ImageType.ATTACHMENT).asAttachment();
            a.setWidth(1 << 20);
            a.setHeight(-1);
        }), 'must'],
        ['a texture wider than a device takes is refused by its header or sampled', () => {
            const t = image('sweep_wide', zyk.ImageType.TEXTURE);
            try {
                t.asTexture().load('sweep_wide.png');
            } catch (e) {
                // Where the back end draws less (WebGPU, 4096 a side), the
                // load is refused before the picture is decoded.
                if (String(e).indexOf('larger than the render back end draws') < 0) {
                    throw e;
                }
            }
            stickerMaterial.addImage('tex_picture', t);
        }, 'must'],
    ];
}

// Every exposed class function without rows.
function uncovered() {
    const missing = [];
    for (const name of Object.keys(zyk)) {
        const value = zyk[name];
        if (name === 'scene' || name === 'eventListener' || value === null) {
            continue;
        }
        const holder_ = typeof value === 'function' ? value.prototype : value;
        if (typeof holder_ !== 'object' || holder_ === null) {
            continue;
        }
        for (const method of Object.getOwnPropertyNames(holder_)) {
            // Fields are accessors, which need an object of the class.
            const described = Object.getOwnPropertyDescriptor(holder_, method);
            // (`export` is how the engine keeps a class's constructor.)
            if (method === 'constructor' || method === 'export' || typeof described.value !== 'function') {
                continue;
            }
            if (!(table[name] && Object.prototype.hasOwnProperty.call(table[name], method))) {
                missing.push(name + '.' + method);
            }
        }
    }
    return missing;
}

function* allRows(full) {
    const objects = {};
    yield* drawnRows();
    if (full) {
        yield* freedRows();
        yield* hugeRows();
    }
    for (const cls of Object.keys(table)) {
        for (const method of Object.keys(table[cls])) {
            yield* rowsOf(cls, method, table[cls][method], full, objects);
        }
    }
    yield* rowsOf('zyk', 'log', ['s'], full, objects);
    // The scene draws the list again after the rows that changed it, and
    // the sticker its texture.
    yield ['the scene draws the script\'s list again', () => {
        zyk.scene.setRenderList(sweepList);
        stickerMaterial.addImage('tex_picture', image('sweep_drawn_texture', zyk.ImageType.TEXTURE));
    }, 'must'];
}

// Runs at most `share` rows of the iterator (0: no bound); the counts go on
// across runs. The share is a count, not a time, so that a slow or busy
// machine runs the same rows in the same frames as a fast one.
function runRows(phase, state, share) {
    let ran = 0;
    while (!state.done && (share === 0 || ran++ < share)) {
        const next = state.rows.next();
        if (next.done) {
            state.done = true;
            zyk.log('sweep ' + phase + ' done: ' + state.calls + ' calls, ' + state.worked + ' worked, ' +
                state.threw + ' threw');
            break;
        }
        const [label, call, want] = next.value;
        ++state.calls;
        try {
            call();
            ++state.worked;
        } catch (e) {
            ++state.threw;
            if (want === 'must') {
                zyk.log('sweep unexpected ' + phase + ' ' + label + ': ' + e);
            }
        }
    }
}

// Assets made in frames. Each kind's maker makes one asset by name.
const frameKinds = {
    texture: (n) => am.createImage(n, zyk.ImageType.TEXTURE).asTexture().load('pics/second.png'),
    attachment: (n) => am.createImage(n, zyk.ImageType.ATTACHMENT).asAttachment().setWidth(16),
    mask: (n) => am.createSegmentationMask(n, zyk.SegmentationMaskType.HAIR),
    lut: (n) => am.createImage(n, zyk.ImageType.LUT).asWeightedLut().load('sweep_lut.png'),
    cubemap: (n) => am.createImage(n, zyk.ImageType.CUBEMAP).asCubemap().load('sweep_cube.ktx'),
    video: (n) => am.createImage(n, zyk.ImageType.VIDEO).asVideo().load('sweep.mp4'),
    camera: (n) => am.createImage(n, zyk.ImageType.CAMERA_TEXTURE),
    mesh: (n) => am.uploadMeshData(am.createMesh(n), 'badge.ksm2'),
    material: (n) => am.uploadMaterialData(am.createMaterial(n), 'shaders/sticker'),
    target: (n) => am.createRenderTarget(n).addAttachment(am.createImage(n + '_color', zyk.ImageType.ATTACHMENT)),
    sound: (n) => am.createAudioTrack(n).load('sweep.wav'),
    face: (n) => am.createFace(n),
    morph: (n) => am.createMorph(n),
};
const frameAssets = { sets: 0, drawn: 0, step: 0, done: false };
function makeFrameSet() {
    const set = frameAssets.sets++;
    for (const kind of Object.keys(frameKinds)) {
        try {
            frameKinds[kind]('sweep_frame_' + kind + '_' + set);
        } catch (e) {
            zyk.log('sweep unexpected frame asset ' + kind + ' ' + set + ': ' + e);
        }
    }
}
// The sticker draws the first set's mesh with its material, sampling its
// texture, and the scene draws into its render target; or the sticker's
// own again.
const stickerMesh = stickerInstance.getMesh();
function drawFrameSet(draw) {
    try {
        if (draw) {
            const material = am.findMaterial('sweep_frame_material_0');
            material.addImage('tex_picture', am.findImage('sweep_frame_texture_0'));
            stickerInstance.setMesh(am.findMesh('sweep_frame_mesh_0'));
            stickerInstance.setSubGeometryMaterial('badge', material);
            const list = zyk.RenderList.create('sweep_frame_list');
            list.addTask(pre, am.findRenderTarget('sweep_frame_target_0'), null);
            list.addTask(pre, frameTarget, null);
            zyk.scene.setRenderList(list);
            ++frameAssets.drawn;
        } else {
            stickerInstance.setMesh(stickerMesh);
            stickerInstance.setSubGeometryMaterial('badge', stickerMaterial);
            zyk.scene.setRenderList(sweepList);
        }
    } catch (e) {
        zyk.log('sweep unexpected frame asset ' + (draw ? 'drawn' : 'dropped') + ': ' + e);
    }
}
// A step a frame: three sets nothing draws, the first drawn, a set made
// while it is drawn, the first dropped, a last set made.
const frameSteps = [makeFrameSet, makeFrameSet, makeFrameSet, () => drawFrameSet(true), makeFrameSet,
    () => drawFrameSet(false), makeFrameSet];
function frameAssetStep() {
    if (frameAssets.done) {
        return;
    }
    frameSteps[frameAssets.step++]();
    if (frameAssets.step === frameSteps.length) {
        frameAssets.done = true;
        zyk.log('sweep assets made in frames: ' + frameAssets.sets + ' sets, ' + frameAssets.drawn +
            ' drawn and dropped');
    }
}

for (const name of uncovered()) {
    zyk.log('sweep uncovered ' + name);
}
zyk.log('sweep coverage checked');

function sweep(full) {
    return { rows: allRows(full), calls: 0, worked: 0, threw: 0, done: false };
}
runRows('load', sweep(false), 0);

const frameSweep = sweep(true);
let frames = 0;
zyk.eventListener.on('onUpdate', function () {
    ++frames;
    // The first frame draws what the rows at load made.
    if (frames > 1) {
        frameAssetStep();
    }
    if (frames > 1 && !frameSweep.done) {
        runRows('frame', frameSweep, 500);
        if (frameSweep.done) {
            zyk.log('sweep frames: ' + frames);
        }
    }
});
