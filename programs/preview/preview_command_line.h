// tonemill-preview's options, declared once (options.h), apart from its main
// so that they can be read in another process's tests too.
#ifndef TONEMILL_PREVIEW_COMMAND_LINE_H
#define TONEMILL_PREVIEW_COMMAND_LINE_H

#include <cstddef>

#include "display_model.h"
#include "options.h"

// The options, in --help's order: --scale into scale, --display into display.
option_list declare_preview_options(std::size_t& scale, display_model& display);

#endif
