#include "preview_command_line.h"

#include "preview_bmp.h"

// The scale's range is the preview writer's.
option_list declare_preview_options(std::size_t& scale, display_model& display)
{
    return {
        whole_option("--scale", "N", "show each calculator pixel as N by N pixels", min_scale, max_scale,
                     default_scale, scale),
        display_option(display),
    };
}
