#version 450
// The known picture's mesh (see ../known_picture.hpp).
layout(location = 0) in vec4 vertex_color;
layout(location = 1) in vec2 position;
layout(location = 0) out vec4 c;
void main()
{
    c = vertex_color;
    gl_Position = vec4(position, 0.0, 1.0);
}
