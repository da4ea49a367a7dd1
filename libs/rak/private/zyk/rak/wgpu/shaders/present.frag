#version 450
// Copies the main draw texture texel for texel.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;
layout(set = 0, binding = 0) uniform texture2D u_texture;
layout(set = 0, binding = 1) uniform sampler u_sampler;
void main()
{
    o_color = texture(sampler2D(u_texture, u_sampler), v_uv);
}
