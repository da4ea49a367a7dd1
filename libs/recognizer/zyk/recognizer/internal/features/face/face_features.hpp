/*
 * Gives a set of face features a type and a name while doing no work on a frame: each class passes
 * a fixed string to its base and overrides process_impl with an empty body. That body leaves the
 * frame as it was, so it adds no event or mask. The classes hold no state of their own and do not
 * call one another, so they set no order of calls. They differ in how they are built: some require
 * an options_storage that they do not read, and the templates take a Runner that just tells one
 * type from another.
 */
#pragma once

// The face features: triggers from action units, eye and light measures,
// face segmentations, skin smoothing and inpainting.

#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/nn/runners.hpp>
#include <zyk/recognizer/internal/options_storage.hpp>

namespace zyk::features {

class eyes : public base<eyes> {
public:
    eyes()
        : base("Eyes")
    {
    }
    // The parameter is unnamed because nothing is read from it. Code that looks for a result of
    // this step in the frame must cope with finding none.
    void process_impl(zyk::frame_data&) override {}
};

class pulse : public base<pulse> {
public:
    pulse()
        : base("pulse")
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

class acne_detector : public base<acne_detector> {
public:
    acne_detector()
        : base("ACNE_DETECTOR")
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

class acne_inpaint : public base<acne_inpaint> {
public:
    acne_inpaint()
        : base("ACNE_INPAINT")
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

class skin_smooth_half_stuff : public base<skin_smooth_half_stuff> {
public:
    // The reference is not stored, so the options need not outlive the feature on its account. The
    // explicit keeps an options_storage from converting silently into a feature.
    explicit skin_smooth_half_stuff(options_storage& /*options*/)
        : base("SKIN_SMOOTH_HALF_STUFF")
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

class neck_smooth_half_stuff : public base<neck_smooth_half_stuff> {
public:
    explicit neck_smooth_half_stuff(options_storage& /*options*/)
        : base("NECK_SMOOTH_HALF_STUFF")
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

// Two Runners give two unrelated types, each with its own base, but both carry the same name
// string, so the name alone does not tell them apart.
template<typename Runner>
class skin_segm : public base<skin_segm<Runner>> {
public:
    // The base depends on Runner, so plain lookup inside the template does not find its short
    // name. The initializer has to spell the base out in full, where the non-template classes can
    // write just base.
    skin_segm()
        : base<skin_segm<Runner>>("SkinSegmDummy")
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

template<typename Runner>
class face_skin_segm : public base<face_skin_segm<Runner>> {
public:
    face_skin_segm()
        : base<face_skin_segm<Runner>>("faceSegmDummy")
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

template<typename Runner>
class occlusion : public base<occlusion<Runner>> {
public:
    occlusion()
        : base<occlusion<Runner>>("occlusionDummy")
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

template<typename Runner>
class eye_segmentation : public base<eye_segmentation<Runner>> {
public:
    eye_segmentation()
        : base<eye_segmentation<Runner>>("EyeSegmentationDummy")
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

template<typename Runner>
class lips_segm : public base<lips_segm<Runner>> {
public:
    // The name is fixed text and does not follow Runner: lips_segm<nn::dummy_runner> is called
    // LipsTFL too.
    lips_segm()
        : base<lips_segm<Runner>>("LipsTFL")
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

template<typename Runner>
class face_segm : public base<face_segm<Runner>> {
public:
    face_segm()
        : base<face_segm<Runner>>("FaceSegmentationDummy")
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

template<typename Runner>
class brows_segm : public base<brows_segm<Runner>> {
public:
    brows_segm()
        : base<brows_segm<Runner>>("BrowsSegmentationDummy")
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

template<typename Runner>
class retina_segmentation : public base<retina_segmentation<Runner>> {
public:
    retina_segmentation()
        : base<retina_segmentation<Runner>>("RetinaSegmentationDummy")
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

class glasses : public base<glasses> {
public:
    explicit glasses(options_storage& /*options*/)
        : base("glasses")
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

template<typename Runner>
class eyebags : public base<eyebags<Runner>> {
public:
    eyebags()
        : base<eyebags<Runner>>("EyeBagsDummy")
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

class eyebags_inpaint : public base<eyebags_inpaint> {
public:
    // Nothing here ties this step to eyebags: it neither holds that feature nor looks for its
    // result.
    explicit eyebags_inpaint(options_storage& /*options*/)
        : base("eyebags_inpaint")
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

template<typename Runner>
class face_acne : public base<face_acne<Runner>> {
public:
    face_acne()
        : base<face_acne<Runner>>("FaceAcneDummy")
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

class face_acne_inpaint : public base<face_acne_inpaint> {
public:
    explicit face_acne_inpaint(options_storage& /*options*/)
        : base("face_acne_inpaint")
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

template<typename Runner>
class creepy_smile : public base<creepy_smile<Runner>> {
public:
    // The one template here without a default constructor: Runner picks the type, and the caller
    // must still supply options although they are ignored.
    explicit creepy_smile(options_storage& /*options*/)
        : base<creepy_smile<Runner>>("CreepySmileDummy")
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

class lips_shine : public base<lips_shine> {
public:
    lips_shine()
        : base("LipsShine")
    {
    }
    void process_impl(zyk::frame_data&) override {}
};

} // namespace zyk::features
