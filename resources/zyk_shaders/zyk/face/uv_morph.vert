// The face's displacement from its neutral shape, stored at its texture
// coordinates.
#include <zyk/glsl.vert>
#include <zyk/face/face_mesh.glsl>

void main()
{
    gl_Position = zyk_face_uv_position();
    translation = ((attrib_pos - attrib_static_pos) / ZYK_FACE_TRANSLATION_RANGE) * 0.5 + 0.5;
}
