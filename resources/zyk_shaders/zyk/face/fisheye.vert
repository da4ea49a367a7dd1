// The reverse of the UV morph: from the current shape back to the neutral
// one.
#include <zyk/glsl.vert>
#include <zyk/face/face_mesh.glsl>

void main()
{
    gl_Position = zyk_face_uv_position();
    translation = ((attrib_static_pos - attrib_pos) / ZYK_FACE_TRANSLATION_RANGE) * 0.5 + 0.5;
}
