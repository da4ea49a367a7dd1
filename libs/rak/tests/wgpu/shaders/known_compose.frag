#version 450
// Framebuffer rows count from the top here. Both textures are sampled before
// the choice: sampling is allowed in uniform control flow only.
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
layout(set = 0, binding = 0) uniform u_global_data { vec4 tint; mat4 unused; vec4 add; };
layout(set = 1, binding = 0) uniform texture2D picture;
layout(set = 1, binding = 1) uniform sampler picture_sampler;
layout(set = 1, binding = 2) uniform texture2D first_pass;
layout(set = 1, binding = 3) uniform sampler first_pass_sampler;
void main()
{
    const vec4 top = texture(sampler2D(picture, picture_sampler), uv);
    const vec4 bottom = texture(sampler2D(first_pass, first_pass_sampler), uv) + add;
    color = gl_FragCoord.y < 2.0 ? top : bottom;
}
