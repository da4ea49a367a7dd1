// The face's displacement, unscaled, on a cylindrical projection of its
// neutral shape.
#include <zyk/glsl.vert>
#include <zyk/face/face_mesh.glsl>

// Half angle 104 degrees around the vertical axis; heights -110 ... 112.
vec2 tuvo_morph_coord(vec3 s)
{
    return vec2(atan(s.x, s.z) / radians(104.0), ((s.y + 110.0) / 222.0) * 2.0 - 1.0);
}

void main()
{
    gl_Position = vec4(tuvo_morph_coord(attrib_static_pos), 0.0, 1.0);
    translation = attrib_pos - attrib_static_pos;
}
