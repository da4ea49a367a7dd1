#include <zyk/glsl.vert>

// Each vertex moved by its two bones' matrices of the animation frame the
// renderer gives in zyk_ANIM.x; the rows of bone b in frame f are texels
// 3b ... 3b + 2 of row f of zyk_BONES. Positions are in clip space.
ZYK_LAYOUT_LOCATION(0) vec3 attrib_pos;
ZYK_IN(3) vec2 attrib_uv;
ZYK_IN(4) uvec4 attrib_bones;
ZYK_IN(5) vec4 attrib_weights;
ZYK_OUT(0) vec2 var_uv;
ZYK_DECLARE_SAMPLER_2D(0, 1, zyk_BONES);

vec3 bone_moved(uint bone, int frame, vec4 position)
{
    int column = 3 * int(bone);
    vec4 row0 = texelFetch(ZYK_SAMPLER_2D(zyk_BONES), ivec2(column, frame), 0);
    vec4 row1 = texelFetch(ZYK_SAMPLER_2D(zyk_BONES), ivec2(column + 1, frame), 0);
    vec4 row2 = texelFetch(ZYK_SAMPLER_2D(zyk_BONES), ivec2(column + 2, frame), 0);
    return vec3(dot(row0, position), dot(row1, position), dot(row2, position));
}

void main()
{
    int frame = int(zyk_ANIM.x);
    vec4 position = vec4(attrib_pos, 1.0);
    vec3 moved = attrib_weights.x * bone_moved(attrib_bones.x, frame, position)
        + attrib_weights.y * bone_moved(attrib_bones.y, frame, position);
    gl_Position = vec4(moved, 1.0);
    var_uv = attrib_uv;
}
