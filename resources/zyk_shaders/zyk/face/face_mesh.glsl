// The tracked face mesh as the per-face passes read it, and the translation
// they write.
#ifndef ZYK_FACE_MESH_GLSL
#define ZYK_FACE_MESH_GLSL

// Current position.
ZYK_LAYOUT_LOCATION(0) vec3 attrib_pos;
// Neutral position.
ZYK_LAYOUT_LOCATION(1) vec3 attrib_static_pos;
ZYK_LAYOUT_LOCATION(2) vec2 attrib_uv;
ZYK_LAYOUT_LOCATION(3) vec4 attrib_mask;
ZYK_OUT(0) vec3 translation;

// Translations of +-40 units map to 0 ... 1.
#define ZYK_FACE_TRANSLATION_RANGE 40.0

vec4 zyk_face_uv_position()
{
    return vec4(smoothstep(0.0, 1.0, attrib_uv) * 2.0 - 1.0, 0.0, 1.0);
}

#endif
