// Which flash chip the board carries: the AMD-compatible one (amd_flash.h) or the Intel/Sharp
// command-set one (intel_flash.h), both 8 MiB x16 behind the same window.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "nor_flash.h"

namespace board {

enum class flash_model { amd, intel };

// "amd" or "intel"; nothing for any other name.
std::optional<flash_model> flash_model_named(std::string_view name);

std::unique_ptr<nor_flash> make_flash(flash_model model, clock &time, uint64_t cpu_hz);

} // namespace board
