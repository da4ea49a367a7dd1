/*
 * Turns calls made through the scene interfaces into lines of text, so a test can compare what
 * arrived, with which arguments and in which order. A world builds one object for each interface
 * and owns them; each object keeps a reference back to it. An operation first hands its name and
 * arguments to rec, which formats them with the text overloads and appends the line to
 * world::calls, then returns a constant or another object of the same world. Setters store
 * nothing, so getters answer the same before and after them. The world has to outlive any call on
 * its objects.
 */
#pragma once

// One recording object for each interface that the script API binds. Each
// operation writes "<interface>.<operation>(<arguments>)" into the shared
// call list and answers with a fixed value: floats 0.25, 32-bit integers 7,
// unsigned ones 9, 64-bit ones 5000000000, true, the text "text" (names:
// the interface's name), the records (1, 2, 3...), and the recording object
// of any interface asked for.

#include <zyk/scene/interfaces/asset_manager.hpp>
#include <zyk/scene/interfaces/audio_track.hpp>
#include <zyk/scene/interfaces/camera.hpp>
#include <zyk/scene/interfaces/component.hpp>
#include <zyk/scene/interfaces/entity.hpp>
#include <zyk/scene/interfaces/face.hpp>
#include <zyk/scene/interfaces/face_morphing.hpp>
#include <zyk/scene/interfaces/face_tracker.hpp>
#include <zyk/scene/interfaces/image.hpp>
#include <zyk/scene/interfaces/layer.hpp>
#include <zyk/scene/interfaces/material.hpp>
#include <zyk/scene/interfaces/media.hpp>
#include <zyk/scene/interfaces/mesh.hpp>
#include <zyk/scene/interfaces/mesh_instance.hpp>
#include <zyk/scene/interfaces/morphing.hpp>
#include <zyk/scene/interfaces/parameter.hpp>
#include <zyk/scene/interfaces/physics_simulator.hpp>
#include <zyk/scene/interfaces/render_list.hpp>
#include <zyk/scene/interfaces/render_target.hpp>
#include <zyk/scene/interfaces/scene.hpp>
#include <zyk/scene/interfaces/transformation_3d.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace recording {

namespace i = zyk::interfaces;

// What every recording object is besides its interface: a name.
class named {
public:
    // The name is fixed here for the object's whole life. The set_name operations further down
    // just record their argument, so neither the prefix in the call list nor the answer of
    // get_name changes afterwards.
    explicit named(std::string name) : m_name(std::move(name)) {}
    virtual ~named() = default;
    // Read by rec for the prefix of a line, by text for an object passed as an argument, and by
    // the get_name operations as their answer, so the three agree.
    [[nodiscard]] const std::string& name() const noexcept { return m_name; }

private:
    std::string m_name;
};

// bool is an arithmetic type too, but a plain function wins over a template that fits equally
// well, so flags come out as true and false instead of 1 and 0. A string literal would also land
// here, because pointer to bool is a standard conversion and ranks above building a std::string;
// wrap a literal in std::string before passing it to rec as an argument.
inline std::string text(bool v) { return v ? "true" : "false"; }
// Strings go in as they are, without quotes or escapes. An empty one leaves nothing between the
// separators, and one that holds a comma reads like two arguments in the recorded line.
inline std::string text(const std::string& v) { return v; }
template<typename T>
std::enable_if_t<std::is_arithmetic_v<T>, std::string> text(T v)
{
    std::ostringstream out;
    out << v;
    return out.str();
}
// An enum shows as its number, not as the enumerator's name, so expected lines that contain one
// change when the enumerators are renumbered.
template<typename E>
std::enable_if_t<std::is_enum_v<E>, std::string> text(E v)
{
    // The cast leads to the number overload above. Casting to the enum's own underlying type would
    // not do for a one-byte enum, because a stream prints such a type as a character.
    return text(static_cast<std::int64_t>(v));
}
// Any record of floats, in field order.
template<typename R>
std::enable_if_t<std::is_class_v<R> && !std::is_same_v<R, std::string>, std::string> text(const R& record)
{
    // The check sits in the body, not in the signature, so a record of an unsuitable size stops
    // the build instead of dropping out of overload resolution. It looks at the size alone: a
    // struct of 32-bit integers would pass and have its bits read as floats. A record with fields
    // other than floats needs its own overload, as camera_parameters has below.
    static_assert(sizeof(R) % sizeof(float) == 0);
    // Reads the record as a run of floats and takes their number from its size: three floats are
    // 12 bytes, so the loop runs three times and {1, 2, 3} becomes (1,2,3). Padding inside a
    // record would be printed as if it were a field.
    const auto* floats = reinterpret_cast<const float*>(&record);
    std::string out = "(";
    for (std::size_t k = 0; k < sizeof(R) / sizeof(float); ++k) {
        out += (k > 0 ? "," : "") + text(floats[k]);
    }
    return out + ")";
}
// A plain function, so it is preferred to the float record template above. Each field goes through
// the text overload for its own type, in the order written here. A field added to the record stays
// out of the call list until it is added here as well.
inline std::string text(const i::state& s)
{
    return "state(" + text(s.blending) + "," + text(s.z_write) + "," + text(s.z_test) + "," + text(s.color_write) + "," +
        text(s.back_faces) + ")";
}
// The projection is an enum, so this record cannot be read as a run of floats. Near 1, far 100,
// fov 60 and a frame of 640 by 480 give a text that ends in ",1,100,60,640,480)", after the number
// of the projection type.
inline std::string text(const i::camera_parameters& p)
{
    return "camera(" + text(p.projection) + "," + text(p.z_near) + "," + text(p.z_far) + "," + text(p.fov) + "," +
        text(p.frame_width) + "," + text(p.frame_height) + ")";
}
// Both this and the record template accept a shared_ptr, but this one is more specialized and is
// chosen, so the pointer object itself is not read as floats. T is the interface type of the
// parameter and has to be polymorphic for the cast below.
template<typename T>
std::string text(const std::shared_ptr<T>& p)
{
    if (!p) {
        return "null";
    }
    // This is a sideways cast: T and named are separate bases of the same object, so the step is
    // resolved at run time from the object's real type. It needs named to be a public base that
    // occurs once. An object that implements the interface without named gives null here and shows
    // as "other", so a foreign object stands out in the line.
    const auto* n = dynamic_cast<const named*>(p.get());
    return n != nullptr ? n->name() : "other";
}
// Keeps a missing list apart from an empty one: no value gives none, an empty vector gives [], and
// the names a and b give [a,b].
inline std::string text(const std::optional<std::vector<std::string>>& names)
{
    if (!names) {
        return "none";
    }
    std::string out = "[";
    for (const auto& n : *names) {
        // The text starts as the bracket alone, so a size above 1 means that a name is already in
        // and a comma is due.
        out += (out.size() > 1 ? "," : "") + n;
    }
    return out + "]";
}

// Declared ahead because world holds a pointer to each class, while the classes need a complete
// world through recorder. A shared_ptr may name an incomplete type as long as nothing creates or
// converts the object. From here on a bare name such as image means the recording class; the
// interface is written with the i:: prefix.
class media;
class audio_track;
class video;
class asset_manager;
class parameter;
class camera;
class attachment;
class face;
class component;
class cubemap;
class entity;
class morphing;
class beauty_morphing;
class face_morphing;
class face_tracker;
class image;
class camera_texture;
class mesh;
class texture;
class material;
class layer;
class physics_simulator;
class mesh_instance;
class render_list;
class render_target;
class scene;
class segmentation_mask;
class transformation_3d;
class weighted_lut;

// Every recording object and the calls they received.
struct world {
    // The objects refer to this very world. A copy would share them, and they would go on writing
    // into the calls of the first world, so pass a world by reference.
    world();

    // All objects append here, so calls on different interfaces stand in one order of arrival. It
    // starts empty and nothing in this header clears it; a test that wants just the lines of its
    // next step clears it first. There is no lock, so calls must not come from several threads at
    // once.
    std::vector<std::string> calls;
    // There is one object for an interface, however many a script creates or looks up. The
    // returned pointer therefore cannot tell two requests apart; the recorded arguments can.
    std::shared_ptr<media> the_media;
    std::shared_ptr<audio_track> the_audio_track;
    std::shared_ptr<video> the_video;
    std::shared_ptr<asset_manager> the_asset_manager;
    std::shared_ptr<parameter> the_parameter;
    std::shared_ptr<camera> the_camera;
    std::shared_ptr<attachment> the_attachment;
    std::shared_ptr<face> the_face;
    std::shared_ptr<component> the_component;
    std::shared_ptr<cubemap> the_cubemap;
    std::shared_ptr<entity> the_entity;
    std::shared_ptr<morphing> the_morphing;
    std::shared_ptr<beauty_morphing> the_beauty_morphing;
    std::shared_ptr<face_morphing> the_face_morphing;
    std::shared_ptr<face_tracker> the_face_tracker;
    std::shared_ptr<image> the_image;
    std::shared_ptr<camera_texture> the_camera_texture;
    std::shared_ptr<mesh> the_mesh;
    std::shared_ptr<texture> the_texture;
    std::shared_ptr<material> the_material;
    std::shared_ptr<layer> the_layer;
    std::shared_ptr<physics_simulator> the_physics_simulator;
    std::shared_ptr<mesh_instance> the_mesh_instance;
    std::shared_ptr<render_list> the_render_list;
    std::shared_ptr<render_target> the_render_target;
    std::shared_ptr<scene> the_scene;
    std::shared_ptr<segmentation_mask> the_segmentation_mask;
    std::shared_ptr<transformation_3d> the_transformation_3d;
    std::shared_ptr<weighted_lut> the_weighted_lut;
};

// Base of the recording objects: the name and the call list.
class recorder : public named {
public:
    // The world is bound here but not used, because its own constructor is still running when the
    // objects are made. Writing to it belongs in the operations, not in a constructor.
    recorder(world& w, const std::string& name) : named(name), m_world(w) {}

protected:
    // The text overloads are found where this template stands. Lookup by argument type adds
    // namespaces such as std and zyk::interfaces, but not recording, so an overload for a new
    // argument type has to be declared above this point. The method is const because const getters
    // record their calls too.
    template<typename... Args>
    void rec(const std::string& operation, const Args&... args) const
    {
        std::string call = name() + "." + operation + "(";
        // The fold below runs from left to right and puts a comma before each argument except the
        // first. A sphere collider set with 2, {1, 2, 3} and 0.5 gives
        // physics_simulator.set_sphere_collider(2,(1,2,3),0.5); without arguments just the
        // brackets remain, as in media.play().
        bool first = true;
        ((call += (first ? "" : ",") + text(args), first = false), ...);
        // The line is appended once all arguments are formatted, so an exception on the way leaves
        // no half-written line in the list.
        m_world.calls.push_back(call + ")");
    }
    // Constness does not reach through a reference member, so a const operation still gets a
    // changeable world. Const getters such as entity::get_parent rely on this to hand out the
    // shared objects.
    [[nodiscard]] world& w() const noexcept { return m_world; }

private:
    // A plain reference, not a shared_ptr, so world and objects do not keep each other alive. A
    // test may hold one of the objects longer than the world, but must not call an operation on it
    // then.
    world& m_world;
};

class media : public i::media, public recorder {
public:
    explicit media(world& w) : recorder(w, "media") {}
    void set_start_position(float s) override { rec("set_start_position", s); }
    void set_end_position(float s) override { rec("set_end_position", s); }
    void set_looped(bool l) override { rec("set_looped", l); }
    // The comma operator runs rec first, drops its void result and then yields the value on the
    // right. The getters below use the same form, so a call is in the list before its answer is
    // made.
    bool is_looped() override { return rec("is_looped"), true; }
    // 0.25 has an exact binary form, so it survives a trip through a script's double and back, and
    // a test can compare it for equality.
    float get_start_position() override { return rec("get_start_position"), 0.25f; }
    float get_end_position() override { return rec("get_end_position"), 0.25f; }
    bool is_playing() override { return rec("is_playing"), true; }
    void play() override { rec("play"); }
    void pause() override { rec("pause"); }
    void stop() override { rec("stop"); }
    void resume() override { rec("resume"); }
};

// load accepts any path, opens nothing and has no effect on what get_current_track answers. A path
// a.mp3 gives the line audio_track.load(a.mp3).
class audio_track : public i::audio_track, public recorder {
public:
    explicit audio_track(world& w) : recorder(w, "audio_track") {}
    void set_volume(float v) override { rec("set_volume", v); }
    float get_volume() override { return rec("get_volume"), 0.25f; }
    void load(const std::string& path) override { rec("load", path); }
    std::string get_current_track() override { return rec("get_current_track"), "text"; }
    std::shared_ptr<i::media> as_media() override;
};

// Width and height are unsigned here and answer 9, while those of texture and attachment are
// signed and answer 7. A binding that reaches the wrong interface shows in the value as well as in
// the prefix of the line.
class video : public i::video, public recorder {
public:
    explicit video(world& w) : recorder(w, "video") {}
    std::string get_current_video() override { return rec("get_current_video"), "text"; }
    std::uint32_t get_width() override { return rec("get_width"), 9u; }
    std::uint32_t get_height() override { return rec("get_height"), 9u; }
    void load(const std::string& path) override { rec("load", path); }
    std::shared_ptr<i::media> as_media() override;
};

// The create and find operations record different names but answer with the same objects, so a
// name that was never created is found as well. A failed lookup cannot be played through with this
// class.
class asset_manager : public i::asset_manager, public recorder {
public:
    explicit asset_manager(world& w) : recorder(w, "asset_manager") {}
    std::shared_ptr<i::image> create_image(const std::string& n, i::image_type t) override;
    std::shared_ptr<i::image> create_segmentation_mask(const std::string& n, i::segmentation_mask_type t) override;
    std::shared_ptr<i::render_target> create_render_target(const std::string& n) override;
    std::shared_ptr<i::audio_track> create_audio_track(const std::string& n) override;
    std::shared_ptr<i::face> create_face(const std::string& n) override;
    std::shared_ptr<i::morphing> create_morph(const std::string& n) override;
    std::shared_ptr<i::mesh> create_mesh(const std::string& n) override;
    // The mesh shows by its recorded name and a null pointer as null, so both can be told apart:
    // uploading a.bin gives asset_manager.upload_mesh_data(mesh,a.bin) or
    // asset_manager.upload_mesh_data(null,a.bin).
    void upload_mesh_data(const std::shared_ptr<i::mesh>& m, const std::string& f) override { rec("upload_mesh_data", m, f); }
    std::shared_ptr<i::material> create_material(const std::string& n) override;
    void upload_material_data(const std::shared_ptr<i::material>& m, const std::string& n) override
    {
        rec("upload_material_data", m, n);
    }
    std::shared_ptr<i::image> find_image(const std::string& n) override;
    std::shared_ptr<i::render_target> find_render_target(const std::string& n) override;
    std::shared_ptr<i::audio_track> find_audio_track(const std::string& n) override;
    std::shared_ptr<i::face> find_face(const std::string& n) override;
    std::shared_ptr<i::morphing> find_morph(const std::string& n) override;
    std::shared_ptr<i::mesh> find_mesh(const std::string& n) override;
    std::shared_ptr<i::material> find_material(const std::string& n) override;
};

class parameter : public i::parameter, public recorder {
public:
    explicit parameter(world& w) : recorder(w, "parameter") {}
    std::string get_name() const override { return rec("get_name"), name(); }
    void set_integer(std::int32_t v) override { rec("set_integer", v); }
    std::int32_t get_integer() const override { return rec("get_integer"), 7; }
    void set_real(float v) override { rec("set_real", v); }
    float get_real() const override { return rec("get_real"), 0.25f; }
    void set_string(const std::string& v) override { rec("set_string", v); }
    std::string get_string() const override { return rec("get_string"), "text"; }
    // The line has two pairs of brackets, one from rec and one from the record: {1, 2, 3} gives
    // parameter.set_vector3((1,2,3)).
    void set_vector3(const i::vec3& v) override { rec("set_vector3", v); }
    // The type has to be spelled out before the braces, because a bare braced list cannot be an
    // operand of the comma operator. The same holds for the vectors returned further down.
    i::vec3 get_vector3() const override { return rec("get_vector3"), i::vec3{1, 2, 3}; }
    void set_vector4(const i::vec4& v) override { rec("set_vector4", v); }
    i::vec4 get_vector4() const override { return rec("get_vector4"), i::vec4{1, 2, 3, 4}; }
    void set_mat2x4(const i::mat2x4& v) override { rec("set_mat2x4", v); }
    i::mat2x4 get_mat2x4() const override { return rec("get_mat2x4"), i::mat2x4{1, 2, 3, 4, 5, 6, 7, 8}; }
    void set_mat3x4(const i::mat3x4& v) override { rec("set_mat3x4", v); }
    i::mat3x4 get_mat3x4() const override
    {
        // The elements count up from 1 in field order, so a binding that drops, shifts or
        // transposes elements returns a different sequence. The other matrices follow the same
        // scheme, with 8 and 16 elements.
        return rec("get_mat3x4"), i::mat3x4{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    }
    void set_mat4x4(const i::mat4x4& v) override { rec("set_mat4x4", v); }
    i::mat4x4 get_mat4x4() const override
    {
        return rec("get_mat4x4"), i::mat4x4{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    }
};

class camera : public i::camera, public recorder {
public:
    explicit camera(world& w) : recorder(w, "camera") {}
    void set_parameters(const i::camera_parameters& p) override { rec("set_parameters", p); }
    i::camera_parameters get_parameters() const override
    {
        // The numbers all differ, so two fields swapped by a binding show up. They are assigned by
        // position and have to follow the order of the fields in i::camera_parameters.
        return rec("get_parameters"), i::camera_parameters{i::projection_type::orthographic, 1, 100, 60, 640, 480};
    }
};

class attachment : public i::attachment, public recorder {
public:
    explicit attachment(world& w) : recorder(w, "attachment") {}
    i::attachment_type get_attachment_type() override { return rec("get_attachment_type"), i::attachment_type::depth; }
    void set_clear_color(const i::vec3& c) override { rec("set_clear_color", c); }
    i::vec3 get_clear_color() override { return rec("get_clear_color"), i::vec3{1, 2, 3}; }
    void set_width(std::int32_t v) override { rec("set_width", v); }
    void set_height(std::int32_t v) override { rec("set_height", v); }
    std::int32_t get_width() override { return rec("get_width"), 7; }
    std::int32_t get_height() override { return rec("get_height"), 7; }
    // Filtering is a plain integer here, while texture::set_filtering takes an enum. Both appear
    // as a number in the line, so the prefix tells them apart.
    void set_filtering(std::int32_t v) override { rec("set_filtering", v); }
    std::int32_t get_filtering() override { return rec("get_filtering"), 7; }
};

class face : public i::face, public recorder {
public:
    explicit face(world& w) : recorder(w, "face") {}
    std::string get_name() override { return rec("get_name"), name(); }
    std::uint32_t get_index() override { return rec("get_index"), 9u; }
    void set_index(std::uint32_t v) override { rec("set_index", v); }
    void set_face_mesh(const std::shared_ptr<i::mesh>& m) override { rec("set_face_mesh", m); }
    // Declared here and defined further down: turning a pointer to the recording mesh into one to
    // i::mesh needs the complete class, and mesh follows later.
    std::shared_ptr<i::mesh> get_face_mesh() override;
};

// The reported type is mesh_instance, yet all four conversions answer with an object. Code that
// checks the type before it converts will therefore take the mesh instance path; the other
// conversions have to be called directly to be exercised.
class component : public i::component, public recorder {
public:
    explicit component(world& w) : recorder(w, "component") {}
    i::component_type get_component_type() const override
    {
        return rec("get_component_type"), i::component_type::mesh_instance;
    }
    std::shared_ptr<i::face_tracker> as_face_tracker() override;
    std::shared_ptr<i::mesh_instance> as_mesh_instance() override;
    std::shared_ptr<i::face_morphing> as_face_morphing() override;
    std::shared_ptr<i::transformation_3d> as_transformation() override;
};

class cubemap : public i::cubemap, public recorder {
public:
    explicit cubemap(world& w) : recorder(w, "cubemap") {}
    void load(const std::string& path) override { rec("load", path); }
};

class entity : public i::entity, public recorder {
public:
    explicit entity(world& w) : recorder(w, "entity") {}
    void set_name(const std::string& n) override { rec("set_name", n); }
    std::string get_name() const override { return rec("get_name"), name(); }
    void add_child(const std::shared_ptr<i::entity>& c) override { rec("add_child", c); }
    void remove_child(const std::shared_ptr<i::entity>& c) override { rec("remove_child", c); }
    std::vector<std::shared_ptr<i::entity>> get_children() const override;
    void clear_children() override { rec("clear_children"); }
    std::shared_ptr<i::entity> find_child_by_name(const std::string& n) override;
    std::shared_ptr<i::entity> get_parent() const override;
    void set_active(bool a) override { rec("set_active", a); }
    bool is_active() const override { return rec("is_active"), true; }
    void add_into_layer(const std::shared_ptr<i::layer>& l) override { rec("add_into_layer", l); }
    void remove_from_layer(const std::shared_ptr<i::layer>& l) override { rec("remove_from_layer", l); }
    std::vector<std::shared_ptr<i::layer>> get_layers() const override;
    void add_component(const std::shared_ptr<i::component>& c) override { rec("add_component", c); }
    // Answers true for whatever type is asked, in step with get_component, which does not answer
    // null either. The type goes into the line as its number.
    bool has_component(i::component_type t) const override { return rec("has_component", t), true; }
    std::shared_ptr<i::component> get_component(i::component_type t) const override;
    void remove_component(const std::shared_ptr<i::component>& c) override { rec("remove_component", c); }
};

class morphing : public i::morphing, public recorder {
public:
    explicit morphing(world& w) : recorder(w, "morphing") {}
    void set_type(i::morphing_type t) override { rec("set_type", t); }
    i::morphing_type get_type() override { return rec("get_type"), i::morphing_type::mesh; }
    std::string get_name() override { return rec("get_name"), name(); }
    void set_warp_mesh(const std::shared_ptr<i::mesh>& m) override { rec("set_warp_mesh", m); }
    std::shared_ptr<i::mesh> get_warp_mesh() override;
};

class beauty_morphing : public i::beauty_morphing, public recorder {
public:
    explicit beauty_morphing(world& w) : recorder(w, "beauty_morphing") {}
    void set_face_weight(float v) override { rec("set_face_weight", v); }
    float get_face_weight() override { return rec("get_face_weight"), 0.25f; }
    void set_nose_weight(float v) override { rec("set_nose_weight", v); }
    float get_nose_weight() override { return rec("get_nose_weight"), 0.25f; }
    void set_eyes_weight(float v) override { rec("set_eyes_weight", v); }
    float get_eyes_weight() override { return rec("get_eyes_weight"), 0.25f; }
};

// The beauty morphing is a separate object with its own prefix. A weight set through it is
// recorded as beauty_morphing.set_nose_weight(0.5), one set on this object as
// face_morphing.set_weight(0.5).
class face_morphing : public i::face_morphing, public recorder {
public:
    explicit face_morphing(world& w) : recorder(w, "face_morphing") {}
    void set_morphing(const std::shared_ptr<i::morphing>& m) override { rec("set_morphing", m); }
    std::shared_ptr<i::morphing> get_morphing() override;
    std::shared_ptr<i::beauty_morphing> as_beauty_morphing() override;
    bool is_enabled() override { return rec("is_enabled"), true; }
    void set_enabled(bool e) override { rec("set_enabled", e); }
    void set_weight(float v) override { rec("set_weight", v); }
    float get_weight() override { return rec("get_weight"), 0.25f; }
};

class face_tracker : public i::face_tracker, public recorder {
public:
    explicit face_tracker(world& w) : recorder(w, "face_tracker") {}
    void set_face(const std::shared_ptr<i::face>& f) override { rec("set_face", f); }
    std::shared_ptr<i::face> get_face() override;
    bool has_face() override { return rec("has_face"), true; }
    bool is_mouth_open() override { return rec("is_mouth_open"), true; }
    bool is_smiling() override { return rec("is_smiling"), true; }
    bool is_eyebrows_up() override { return rec("is_eyebrows_up"), true; }
    bool is_disgust() override { return rec("is_disgust"), true; }
    // The two flags differ, so a binding that swaps them or copies one into both gives a different
    // result.
    i::eyes_status get_eyes_status() override { return rec("get_eyes_status"), i::eyes_status{true, false}; }
};

class image : public i::image, public recorder {
public:
    explicit image(world& w) : recorder(w, "image") {}
    std::string get_name() override { return rec("get_name"), name(); }
    // The type is fixed at texture, whatever type was passed to create_image. The conversions
    // below do not depend on it.
    i::image_type get_type() override { return rec("get_type"), i::image_type::texture; }
    std::shared_ptr<i::attachment> as_attachment() override;
    std::shared_ptr<i::cubemap> as_cubemap() override;
    std::shared_ptr<i::segmentation_mask> as_segmentation_mask() override;
    std::shared_ptr<i::texture> as_texture() override;
    std::shared_ptr<i::camera_texture> as_camera_texture() override;
    std::shared_ptr<i::video> as_video() override;
    std::shared_ptr<i::weighted_lut> as_weighted_lut() override;
    // The one conversion of image that answers null: there is no recording object for
    // i::text_texture in world. It also lets a test see how a binding passes on an empty pointer.
    std::shared_ptr<i::text_texture> as_text_texture() override { return rec("as_text_texture"), nullptr; }
};

class camera_texture : public i::camera_texture, public recorder {
public:
    explicit camera_texture(world& w) : recorder(w, "camera_texture") {}
    i::camera_texture_format get_format() override { return rec("get_format"), i::camera_texture_format::uv; }
    void set_format(i::camera_texture_format f) override { rec("set_format", f); }
};

class mesh : public i::mesh, public recorder {
public:
    explicit mesh(world& w) : recorder(w, "mesh") {}
    std::string get_name() override { return rec("get_name"), name(); }
    // Two different names, so a test can check the order of the list as well as its length.
    std::vector<std::string> get_sub_geometries() override { return rec("get_sub_geometries"), std::vector<std::string>{"a", "b"}; }
    std::vector<std::string> get_animations() override { return rec("get_animations"), std::vector<std::string>{"a", "b"}; }
};

class texture : public i::texture, public recorder {
public:
    explicit texture(world& w) : recorder(w, "texture") {}
    void load(const std::string& path) override { rec("load", path); }
    std::int32_t get_width() override { return rec("get_width"), 7; }
    std::int32_t get_height() override { return rec("get_height"), 7; }
    std::int32_t get_layers() override { return rec("get_layers"), 7; }
    void set_mips(bool m) override { rec("set_mips", m); }
    bool has_mips() override { return rec("has_mips"), true; }
    void set_tiling(bool t) override { rec("set_tiling", t); }
    bool get_tiling() override { return rec("get_tiling"), true; }
    void set_filtering(i::texture_filtering_mode m) override { rec("set_filtering", m); }
    i::texture_filtering_mode get_filtering_mode() override
    {
        return rec("get_filtering_mode"), i::texture_filtering_mode::trilinear;
    }
};

class material : public i::material, public recorder {
public:
    explicit material(world& w) : recorder(w, "material") {}
    std::string get_name() override { return rec("get_name"), name(); }
    void add_parameter(const std::shared_ptr<i::parameter>& p) override { rec("add_parameter", p); }
    std::vector<std::shared_ptr<i::parameter>> get_parameters() override;
    void remove_parameter(const std::shared_ptr<i::parameter>& p) override { rec("remove_parameter", p); }
    std::shared_ptr<i::parameter> find_parameter(const std::string& n) override;
    void set_geometry_topology(std::uint32_t t) override { rec("set_geometry_topology", t); }
    std::uint32_t get_geometry_topology() override { return rec("get_geometry_topology"), 9u; }
    void set_state(const i::state& s) override { rec("set_state", s); }
    // A record with its default field values, so the expected answer follows the defaults of
    // i::state and changes with them.
    i::state get_state() override { return rec("get_state"), i::state{}; }
    // The sampler name comes first and the image shows by its recorded name: sampler s gives
    // material.add_image(s,image). Removing takes the sampler name alone.
    void add_image(const std::string& s, const std::shared_ptr<i::image>& img) override { rec("add_image", s, img); }
    std::vector<std::shared_ptr<i::image>> get_images() override;
    void remove_image(const std::string& s) override { rec("remove_image", s); }
    std::vector<std::string> get_samplers() override { return rec("get_samplers"), std::vector<std::string>{"a", "b"}; }
};

class layer : public i::layer, public recorder {
public:
    explicit layer(world& w) : recorder(w, "layer") {}
    void set_name(const std::string& n) override { rec("set_name", n); }
    std::string get_name() const override { return rec("get_name"), name(); }
    void set_active(bool a) override { rec("set_active", a); }
    bool is_active() const override { return rec("is_active"), true; }
    void enable_morphing(bool e) override { rec("enable_morphing", e); }
    bool is_morphing_enabled() const override { return rec("is_morphing_enabled"), true; }
};

class physics_simulator : public i::physics_simulator, public recorder {
public:
    explicit physics_simulator(world& w) : recorder(w, "physics_simulator") {}
    void set_gravity(const i::vec3& g) override { rec("set_gravity", g); }
    void set_damping(float d) override { rec("set_damping", d); }
    void set_inv_mass(const std::string& p, float m) override { rec("set_inv_mass", p, m); }
    void set_sphere_collider(std::int32_t n, const i::vec3& c, float r) override { rec("set_sphere_collider", n, c, r); }
    // The two names go in bare and in call order, so a and b with 0.5 give
    // physics_simulator.set_constraint(a,b,0.5).
    void set_constraint(const std::string& a, const std::string& b, float s) override { rec("set_constraint", a, b, s); }
    void reset() override { rec("reset"); }
};

class mesh_instance : public i::mesh_instance, public recorder {
public:
    explicit mesh_instance(world& w) : recorder(w, "mesh_instance") {}
    void set_visible(bool v) override { rec("set_visible", v); }
    bool is_visible() override { return rec("is_visible"), true; }
    void set_sub_geometry_material(const std::string& n, const std::shared_ptr<i::material>& m) override
    {
        rec("set_sub_geometry_material", n, m);
    }
    std::shared_ptr<i::material> get_sub_geometry_material(const std::string& n) override;
    void set_mesh(const std::shared_ptr<i::mesh>& m) override { rec("set_mesh", m); }
    std::shared_ptr<i::mesh> get_mesh() override;
    void animation_change(const std::string& n, i::animation_mode m) override { rec("animation_change", n, m); }
    void animation_play() override { rec("animation_play"); }
    void animation_pause() override { rec("animation_pause"); }
    void animation_seek(std::int64_t t) override { rec("animation_seek", t); }
    bool is_animation_playing() override { return rec("is_animation_playing"), true; }
    bool is_animation_finished() override { return rec("is_animation_finished"), true; }
    std::string get_animation() override { return rec("get_animation"), "text"; }
    i::animation_mode get_animation_mode() override { return rec("get_animation_mode"), i::animation_mode::once; }
    // 5000000000 does not fit into 32 bits, where the largest unsigned value is 4294967295. A
    // binding that narrows the position on its way would give 705032704 instead, so the loss is
    // visible.
    std::int64_t get_animation_pos_ns() override { return rec("get_animation_pos_ns"), 5000000000; }
    std::int64_t get_animation_duration_ns() override { return rec("get_animation_duration_ns"), 5000000000; }
    std::int64_t get_animation_time_offset_ns() override { return rec("get_animation_time_offset_ns"), 5000000000; }
    void set_animation_time_offset_ns(std::int64_t t) override { rec("set_animation_time_offset_ns", t); }
    std::shared_ptr<i::physics_simulator> get_physics_simulator() override;
};

// No operation in this header answers with the render list; a test takes it from
// world::the_render_list and passes it on, for example to scene::set_render_list.
class render_list : public i::render_list, public recorder {
public:
    explicit render_list(world& w) : recorder(w, "render_list") {}
    void set_name(const std::string& n) override { rec("set_name", n); }
    std::string get_name() const override { return rec("get_name"), name(); }
    // The optional list tells a task without one from a task with an empty one. With both
    // recording objects and the names a and b the line is
    // render_list.add_task(layer,render_target,[a,b]); without a list it ends in none.
    std::int32_t add_task(const std::shared_ptr<i::layer>& l, const std::shared_ptr<i::render_target>& t,
        const std::optional<std::vector<std::string>>& s) override
    {
        return rec("add_task", l, t, s), 7;
    }
    std::shared_ptr<i::layer> get_task_layer(std::int32_t n) const override;
    std::shared_ptr<i::render_target> get_task_target(std::int32_t n) const override;
    void clear() override { rec("clear"); }
};

class render_target : public i::render_target, public recorder {
public:
    explicit render_target(world& w) : recorder(w, "render_target") {}
    std::string get_name() override { return rec("get_name"), name(); }
    void set_samples_count(std::int32_t c) override { rec("set_samples_count", c); }
    std::int32_t get_samples_count() override { return rec("get_samples_count"), 7; }
    void set_extent(std::int32_t wd, std::int32_t h) override { rec("set_extent", wd, h); }
    std::int32_t get_width() override { return rec("get_width"), 7; }
    std::int32_t get_height() override { return rec("get_height"), 7; }
    void set_scale(float s) override { rec("set_scale", s); }
    float get_scale() override { return rec("get_scale"), 0.25f; }
    // Attachments travel as i::image, so the recording one shows as image:
    // render_target.add_attachment(image). The attachment object itself is reached through
    // image::as_attachment.
    void add_attachment(const std::shared_ptr<i::image>& a) override { rec("add_attachment", a); }
    void remove_attachment(const std::shared_ptr<i::image>& a) override { rec("remove_attachment", a); }
    std::vector<std::shared_ptr<i::image>> get_attachments() override;
};

// The widest entry point: the entity, the asset manager, the layer, the component and the camera
// can be reached from here. Like the render list, the scene itself has to be taken from world.
class scene : public i::scene, public recorder {
public:
    explicit scene(world& w) : recorder(w, "scene") {}
    void set_name(const std::string& n) override { rec("set_name", n); }
    std::string get_name() const override { return rec("get_name"), name(); }
    std::shared_ptr<i::entity> get_root() const override;
    std::shared_ptr<i::asset_manager> get_asset_manager() const override;
    void add_layer(const std::shared_ptr<i::layer>& l) override { rec("add_layer", l); }
    std::vector<std::shared_ptr<i::layer>> get_layers() const override;
    std::vector<std::shared_ptr<i::component>> get_components(i::component_type t) const override;
    std::shared_ptr<i::layer> get_layer(const std::string& n) const override;
    void remove_layer(const std::shared_ptr<i::layer>& l) override { rec("remove_layer", l); }
    void set_render_list(const std::shared_ptr<i::render_list>& l) override { rec("set_render_list", l); }
    void clear_render_list() override { rec("clear_render_list"); }
    std::shared_ptr<i::camera> get_camera() const override;
};

class segmentation_mask : public i::segmentation_mask, public recorder {
public:
    explicit segmentation_mask(world& w) : recorder(w, "segmentation_mask") {}
    i::segmentation_mask_type get_mask_type() override { return rec("get_mask_type"), i::segmentation_mask_type::hair; }
    void set_active(bool a) override { rec("set_active", a); }
    bool is_active() override { return rec("is_active"), true; }
};

// The three getters answer alike with (1,2,3), so the value does not tell which one a binding
// called; the recorded operation name does.
class transformation_3d : public i::transformation_3d, public recorder {
public:
    explicit transformation_3d(world& w) : recorder(w, "transformation_3d") {}
    void set_translation(const i::vec3& v) override { rec("set_translation", v); }
    i::vec3 get_translation() override { return rec("get_translation"), i::vec3{1, 2, 3}; }
    void set_rotation(const i::vec3& v) override { rec("set_rotation", v); }
    i::vec3 get_rotation() override { return rec("get_rotation"), i::vec3{1, 2, 3}; }
    void set_scale(const i::vec3& v) override { rec("set_scale", v); }
    i::vec3 get_scale() override { return rec("get_scale"), i::vec3{1, 2, 3}; }
};

class weighted_lut : public i::weighted_lut, public recorder {
public:
    explicit weighted_lut(world& w) : recorder(w, "weighted_lut") {}
    void set_weight(float v) override { rec("set_weight", v); }
    float get_weight() override { return rec("get_weight"), 0.25f; }
    void load(const std::string& path) override { rec("load", path); }
};

// ---- operations that answer with another recording object ------------------

inline std::shared_ptr<i::media> audio_track::as_media() { return rec("as_media"), w().the_media; }
// A video and an audio track share one media object, so a later media.play() does not say where it
// came from. The line before it does, either video.as_media() or audio_track.as_media().
inline std::shared_ptr<i::media> video::as_media() { return rec("as_media"), w().the_media; }

// The definitions in this part stand outside their classes in a header and need inline; without
// it, two source files that include the header would each define them and the link would fail.
inline std::shared_ptr<i::image> asset_manager::create_image(const std::string& n, i::image_type t)
{
    return rec("create_image", n, t), w().the_image;
}
// Answers with the image, not with the segmentation mask, as the interface returns i::image. The
// mask follows through image::as_segmentation_mask, which adds a second line to the call list.
inline std::shared_ptr<i::image> asset_manager::create_segmentation_mask(const std::string& n, i::segmentation_mask_type t)
{
    return rec("create_segmentation_mask", n, t), w().the_image;
}
inline std::shared_ptr<i::render_target> asset_manager::create_render_target(const std::string& n)
{
    return rec("create_render_target", n), w().the_render_target;
}
inline std::shared_ptr<i::audio_track> asset_manager::create_audio_track(const std::string& n)
{
    return rec("create_audio_track", n), w().the_audio_track;
}
inline std::shared_ptr<i::face> asset_manager::create_face(const std::string& n) { return rec("create_face", n), w().the_face; }
inline std::shared_ptr<i::morphing> asset_manager::create_morph(const std::string& n)
{
    return rec("create_morph", n), w().the_morphing;
}
inline std::shared_ptr<i::mesh> asset_manager::create_mesh(const std::string& n) { return rec("create_mesh", n), w().the_mesh; }
inline std::shared_ptr<i::material> asset_manager::create_material(const std::string& n)
{
    return rec("create_material", n), w().the_material;
}
// The name is recorded but not looked up, so any name, even an empty one, finds the image.
inline std::shared_ptr<i::image> asset_manager::find_image(const std::string& n) { return rec("find_image", n), w().the_image; }
inline std::shared_ptr<i::render_target> asset_manager::find_render_target(const std::string& n)
{
    return rec("find_render_target", n), w().the_render_target;
}
inline std::shared_ptr<i::audio_track> asset_manager::find_audio_track(const std::string& n)
{
    return rec("find_audio_track", n), w().the_audio_track;
}
inline std::shared_ptr<i::face> asset_manager::find_face(const std::string& n) { return rec("find_face", n), w().the_face; }
inline std::shared_ptr<i::morphing> asset_manager::find_morph(const std::string& n)
{
    return rec("find_morph", n), w().the_morphing;
}
inline std::shared_ptr<i::mesh> asset_manager::find_mesh(const std::string& n) { return rec("find_mesh", n), w().the_mesh; }
inline std::shared_ptr<i::material> asset_manager::find_material(const std::string& n)
{
    return rec("find_material", n), w().the_material;
}

inline std::shared_ptr<i::mesh> face::get_face_mesh() { return rec("get_face_mesh"), w().the_mesh; }

inline std::shared_ptr<i::face_tracker> component::as_face_tracker() { return rec("as_face_tracker"), w().the_face_tracker; }
inline std::shared_ptr<i::mesh_instance> component::as_mesh_instance()
{
    return rec("as_mesh_instance"), w().the_mesh_instance;
}
inline std::shared_ptr<i::face_morphing> component::as_face_morphing()
{
    return rec("as_face_morphing"), w().the_face_morphing;
}
inline std::shared_ptr<i::transformation_3d> component::as_transformation()
{
    return rec("as_transformation"), w().the_transformation_3d;
}

inline std::vector<std::shared_ptr<i::entity>> entity::get_children() const
{
    // The entity is listed as its own child, and get_parent answers with it as well. Code that
    // walks up to a root or down to the leaves would never end on this object, so tests should
    // take single steps.
    return rec("get_children"), std::vector<std::shared_ptr<i::entity>>{w().the_entity};
}
inline std::shared_ptr<i::entity> entity::find_child_by_name(const std::string& n)
{
    return rec("find_child_by_name", n), w().the_entity;
}
inline std::shared_ptr<i::entity> entity::get_parent() const { return rec("get_parent"), w().the_entity; }
inline std::vector<std::shared_ptr<i::layer>> entity::get_layers() const
{
    return rec("get_layers"), std::vector<std::shared_ptr<i::layer>>{w().the_layer};
}
inline std::shared_ptr<i::component> entity::get_component(i::component_type t) const
{
    // The requested type does not choose the answer: the component still reports mesh_instance as
    // its type, whatever was asked for.
    return rec("get_component", t), w().the_component;
}

inline std::shared_ptr<i::mesh> morphing::get_warp_mesh() { return rec("get_warp_mesh"), w().the_mesh; }

inline std::shared_ptr<i::morphing> face_morphing::get_morphing() { return rec("get_morphing"), w().the_morphing; }
inline std::shared_ptr<i::beauty_morphing> face_morphing::as_beauty_morphing()
{
    return rec("as_beauty_morphing"), w().the_beauty_morphing;
}

inline std::shared_ptr<i::face> face_tracker::get_face() { return rec("get_face"), w().the_face; }

// A conversion leads to a separate object, not to another view of the image. Calls made on the
// result carry its own prefix, so loading a.png through a texture gives image.as_texture() and
// then texture.load(a.png).
inline std::shared_ptr<i::attachment> image::as_attachment() { return rec("as_attachment"), w().the_attachment; }
inline std::shared_ptr<i::cubemap> image::as_cubemap() { return rec("as_cubemap"), w().the_cubemap; }
inline std::shared_ptr<i::segmentation_mask> image::as_segmentation_mask()
{
    return rec("as_segmentation_mask"), w().the_segmentation_mask;
}
inline std::shared_ptr<i::texture> image::as_texture() { return rec("as_texture"), w().the_texture; }
inline std::shared_ptr<i::camera_texture> image::as_camera_texture()
{
    return rec("as_camera_texture"), w().the_camera_texture;
}
inline std::shared_ptr<i::video> image::as_video() { return rec("as_video"), w().the_video; }
inline std::shared_ptr<i::weighted_lut> image::as_weighted_lut() { return rec("as_weighted_lut"), w().the_weighted_lut; }

inline std::vector<std::shared_ptr<i::parameter>> material::get_parameters()
{
    // The list holds one element, the same object that find_parameter answers with, so either way
    // leads to lines with the prefix parameter.
    return rec("get_parameters"), std::vector<std::shared_ptr<i::parameter>>{w().the_parameter};
}
inline std::shared_ptr<i::parameter> material::find_parameter(const std::string& n)
{
    return rec("find_parameter", n), w().the_parameter;
}
inline std::vector<std::shared_ptr<i::image>> material::get_images()
{
    return rec("get_images"), std::vector<std::shared_ptr<i::image>>{w().the_image};
}

inline std::shared_ptr<i::material> mesh_instance::get_sub_geometry_material(const std::string& n)
{
    return rec("get_sub_geometry_material", n), w().the_material;
}
inline std::shared_ptr<i::mesh> mesh_instance::get_mesh() { return rec("get_mesh"), w().the_mesh; }
inline std::shared_ptr<i::physics_simulator> mesh_instance::get_physics_simulator()
{
    return rec("get_physics_simulator"), w().the_physics_simulator;
}

// The index is recorded but not checked, so a negative one or one past the end gets the layer too.
// The 7 that add_task answers works here like any other number.
inline std::shared_ptr<i::layer> render_list::get_task_layer(std::int32_t n) const
{
    return rec("get_task_layer", n), w().the_layer;
}
inline std::shared_ptr<i::render_target> render_list::get_task_target(std::int32_t n) const
{
    return rec("get_task_target", n), w().the_render_target;
}

inline std::vector<std::shared_ptr<i::image>> render_target::get_attachments()
{
    return rec("get_attachments"), std::vector<std::shared_ptr<i::image>>{w().the_image};
}

inline std::shared_ptr<i::entity> scene::get_root() const { return rec("get_root"), w().the_entity; }
inline std::shared_ptr<i::asset_manager> scene::get_asset_manager() const
{
    return rec("get_asset_manager"), w().the_asset_manager;
}
inline std::vector<std::shared_ptr<i::layer>> scene::get_layers() const
{
    return rec("get_layers"), std::vector<std::shared_ptr<i::layer>>{w().the_layer};
}
inline std::vector<std::shared_ptr<i::component>> scene::get_components(i::component_type t) const
{
    // The type is recorded, not used as a filter: any type gets a list with the one component.
    return rec("get_components", t), std::vector<std::shared_ptr<i::component>>{w().the_component};
}
inline std::shared_ptr<i::layer> scene::get_layer(const std::string& n) const { return rec("get_layer", n), w().the_layer; }
inline std::shared_ptr<i::camera> scene::get_camera() const { return rec("get_camera"), w().the_camera; }

// Stands last because make_shared needs the complete classes. The objects receive a reference to a
// world still under construction, which is fine as long as their constructors just store it.
// Initialization follows the order of the members in world, not of this list, so keep the two
// alike. For a new interface, add the forward declaration, the member and an entry here; a member
// left out would stay a null pointer and be handed out as such.
inline world::world()
    : the_media(std::make_shared<media>(*this))
    , the_audio_track(std::make_shared<audio_track>(*this))
    , the_video(std::make_shared<video>(*this))
    , the_asset_manager(std::make_shared<asset_manager>(*this))
    , the_parameter(std::make_shared<parameter>(*this))
    , the_camera(std::make_shared<camera>(*this))
    , the_attachment(std::make_shared<attachment>(*this))
    , the_face(std::make_shared<face>(*this))
    , the_component(std::make_shared<component>(*this))
    , the_cubemap(std::make_shared<cubemap>(*this))
    , the_entity(std::make_shared<entity>(*this))
    , the_morphing(std::make_shared<morphing>(*this))
    , the_beauty_morphing(std::make_shared<beauty_morphing>(*this))
    , the_face_morphing(std::make_shared<face_morphing>(*this))
    , the_face_tracker(std::make_shared<face_tracker>(*this))
    , the_image(std::make_shared<image>(*this))
    , the_camera_texture(std::make_shared<camera_texture>(*this))
    , the_mesh(std::make_shared<mesh>(*this))
    , the_texture(std::make_shared<texture>(*this))
    , the_material(std::make_shared<material>(*this))
    , the_layer(std::make_shared<layer>(*this))
    , the_physics_simulator(std::make_shared<physics_simulator>(*this))
    , the_mesh_instance(std::make_shared<mesh_instance>(*this))
    , the_render_list(std::make_shared<render_list>(*this))
    , the_render_target(std::make_shared<render_target>(*this))
    , the_scene(std::make_shared<scene>(*this))
    , the_segmentation_mask(std::make_shared<segmentation_mask>(*this))
    , the_transformation_3d(std::make_shared<transformation_3d>(*this))
    , the_weighted_lut(std::make_shared<weighted_lut>(*this))
{
}

} // namespace recording
