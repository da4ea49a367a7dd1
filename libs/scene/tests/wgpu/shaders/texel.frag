#version 450
// Texel (x, y) of the picture at (x, y), row 0 at the top.
layout(location = 0) out vec4 o_color;
layout(set = 1, binding = 0) uniform texture2D tex0;
layout(set = 1, binding = 1) uniform sampler smp0;
void main()
{
    o_color = texelFetch(sampler2D(tex0, smp0), ivec2(gl_FragCoord.xy), 0);
}
