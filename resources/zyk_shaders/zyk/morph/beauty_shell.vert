// A beauty morph's warp mesh: every vertex carries its unmorphed and its
// morphed position.
#include <zyk/glsl.vert>
#include <zyk/morph/shell.glsl>

ZYK_LAYOUT_LOCATION(0) vec3 attrib_original;
ZYK_LAYOUT_LOCATION(1) vec3 attrib_morph;

void main()
{
    zyk_shell(attrib_morph, attrib_original, zyk_shell_scale() * 0.5);
}
