#version 450
// Sixteen textures, summed.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;
layout(set = 1, binding = 0) uniform texture2D tex0;
layout(set = 1, binding = 1) uniform sampler smp0;
layout(set = 1, binding = 2) uniform texture2D tex1;
layout(set = 1, binding = 3) uniform sampler smp1;
layout(set = 1, binding = 4) uniform texture2D tex2;
layout(set = 1, binding = 5) uniform sampler smp2;
layout(set = 1, binding = 6) uniform texture2D tex3;
layout(set = 1, binding = 7) uniform sampler smp3;
layout(set = 1, binding = 8) uniform texture2D tex4;
layout(set = 1, binding = 9) uniform sampler smp4;
layout(set = 1, binding = 10) uniform texture2D tex5;
layout(set = 1, binding = 11) uniform sampler smp5;
layout(set = 1, binding = 12) uniform texture2D tex6;
layout(set = 1, binding = 13) uniform sampler smp6;
layout(set = 1, binding = 14) uniform texture2D tex7;
layout(set = 1, binding = 15) uniform sampler smp7;
layout(set = 1, binding = 16) uniform texture2D tex8;
layout(set = 1, binding = 17) uniform sampler smp8;
layout(set = 1, binding = 18) uniform texture2D tex9;
layout(set = 1, binding = 19) uniform sampler smp9;
layout(set = 1, binding = 20) uniform texture2D tex10;
layout(set = 1, binding = 21) uniform sampler smp10;
layout(set = 1, binding = 22) uniform texture2D tex11;
layout(set = 1, binding = 23) uniform sampler smp11;
layout(set = 1, binding = 24) uniform texture2D tex12;
layout(set = 1, binding = 25) uniform sampler smp12;
layout(set = 1, binding = 26) uniform texture2D tex13;
layout(set = 1, binding = 27) uniform sampler smp13;
layout(set = 1, binding = 28) uniform texture2D tex14;
layout(set = 1, binding = 29) uniform sampler smp14;
layout(set = 1, binding = 30) uniform texture2D tex15;
layout(set = 1, binding = 31) uniform sampler smp15;
void main()
{
    vec4 sum = vec4(0.0);
    sum += texture(sampler2D(tex0, smp0), v_uv);
    sum += texture(sampler2D(tex1, smp1), v_uv);
    sum += texture(sampler2D(tex2, smp2), v_uv);
    sum += texture(sampler2D(tex3, smp3), v_uv);
    sum += texture(sampler2D(tex4, smp4), v_uv);
    sum += texture(sampler2D(tex5, smp5), v_uv);
    sum += texture(sampler2D(tex6, smp6), v_uv);
    sum += texture(sampler2D(tex7, smp7), v_uv);
    sum += texture(sampler2D(tex8, smp8), v_uv);
    sum += texture(sampler2D(tex9, smp9), v_uv);
    sum += texture(sampler2D(tex10, smp10), v_uv);
    sum += texture(sampler2D(tex11, smp11), v_uv);
    sum += texture(sampler2D(tex12, smp12), v_uv);
    sum += texture(sampler2D(tex13, smp13), v_uv);
    sum += texture(sampler2D(tex14, smp14), v_uv);
    sum += texture(sampler2D(tex15, smp15), v_uv);
    o_color = sum;
}
