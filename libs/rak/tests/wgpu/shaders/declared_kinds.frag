#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Textures of other kinds than 2d float: a 3d one beside its sampler, and
// an unsigned and a signed integer one read without a sampler.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;
layout(set = 1, binding = 0) uniform texture3D tex0;
layout(set = 1, binding = 1) uniform sampler smp0;
layout(set = 1, binding = 2) uniform utexture2D tex1;
layout(set = 1, binding = 4) uniform itexture2D tex2;
void main()
{
    o_color = texture(sampler3D(tex0, smp0), vec3(v_uv, 0.5)) + vec4(texelFetch(tex1, ivec2(0), 0)) +
              vec4(texelFetch(tex2, ivec2(0), 0));
}
