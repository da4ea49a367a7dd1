#version 450
// Samples the cube face named by the draw id (+X, -X, +Y, -Y, +Z, -Z).
layout(location = 0) out vec4 o_color;
layout(set = 0, binding = 1) uniform u_draw_id { uint rak_DrawID; };
layout(set = 1, binding = 0) uniform textureCube tex0;
layout(set = 1, binding = 1) uniform sampler smp0;
void main()
{
    const vec3 directions[6] = vec3[6](vec3(1, 0, 0), vec3(-1, 0, 0), vec3(0, 1, 0),
                                       vec3(0, -1, 0), vec3(0, 0, 1), vec3(0, 0, -1));
    o_color = texture(samplerCube(tex0, smp0), directions[rak_DrawID]);
}
