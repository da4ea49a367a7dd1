/*
 * Supplies a complete effect configuration as JSON text compiled into the program, so a scene that
 * shows just the camera picture needs no config.json on disk. The function does no parsing and
 * keeps no state: it hands back a pointer to a string literal, which lives as long as the program
 * and must not be freed or written to. A mistake in the text therefore shows up only when the text
 * is parsed or a scene is read from it, not at compile time.
 */
#include <zyk/effect_player/internal/context/effect_context.hpp>

namespace zyk {

// One entity under the root draws the full-screen triangle with the camera
// material into the composer's render target.
const char* effect_context::empty_effect_json() noexcept
{
    // The sections refer to each other by exact text, so a rename must be made at both ends:
    // "camera: tex_y" is an image and a sampler's source, "composer_pre" ties the entity to its
    // layer and render list entry, and "ComposerRT" leads to the attachment "camera_color". With
    // blending and the depth test off, the triangle replaces what the target held, whatever its
    // depth, and leaves no depth behind. Everything up to the closing delimiter is data, so a C++
    // comment put inside would become part of the JSON.
    return R"json({
    "scene": "camera",
    "assets": {
        "attachments": {
            "camera_color": {
                "type": "color"
            }
        },
        "images": {
            "camera: tex_y": {
                "type": "camera",
                "format": "y"
            },
            "camera: tex_uv": {
                "type": "camera",
                "format": "uv"
            },
            "camera: tex_rgb": {
                "type": "camera",
                "format": "rgba"
            }
        },
        "materials": {
            "$builtin$materials/camera": {
                "samplers": [
                    {
                        "name": "tex_y",
                        "image": "camera: tex_y"
                    },
                    {
                        "name": "tex_uv",
                        "image": "camera: tex_uv"
                    },
                    {
                        "name": "tex_rgb",
                        "image": "camera: tex_rgb"
                    }
                ],
                "state": {
                    "backfaces": true,
                    "blend": "off",
                    "colorwrite": true,
                    "ztest": false,
                    "zwrite": false
                },
                "parameters": {
                    "zyk_camera_orientation": {
                        "type": "vec4",
                        "value": [1, 0, 0, 1]
                    },
                    "zyk_camera_scale": {
                        "type": "vec4",
                        "value": [1, 0, 0, 1]
                    },
                    "zyk_view_width_fraction": {
                        "type": "vec4",
                        "value": [1, 0, 0, 0]
                    }
                }
            }
        },
        "meshes": {
            "camera_surface": "$builtin$meshes/fs_tri"
        }
    },
    "components": {
        "camera_tri": {
            "materials": ["$builtin$materials/camera"],
            "mesh": "camera_surface",
            "type": "mesh_instance"
        }
    },
    "entities": {
        "camera": {
            "components": ["camera_tri"],
            "layer": "composer_pre"
        }
    },
    "hierarchy": {
        "root": ["camera"]
    },
    "layers": {
        "composer_pre": {}
    },
    "render_list": {
        "default": [
            {
                "layer": "composer_pre",
                "render_target": "ComposerRT"
            }
        ]
    },
    "render_targets": {
        "ComposerRT": ["camera_color"]
    }
}
)json";
}

} // namespace zyk
