// Choosing the board's flash chip (see flash_model.h).
#include "flash_model.h"

#include "amd_flash.h"
#include "intel_flash.h"

namespace board {

// Turns an exact, case-sensitive chip name into a model, and a model into a new chip the caller
// owns.
std::optional<flash_model>
flash_model_named(std::string_view name)
{
	if (name == "amd")
		return flash_model::amd;
	if (name == "intel")
		return flash_model::intel;
	return std::nullopt;
}

std::unique_ptr<nor_flash>
make_flash(flash_model model, clock &time, uint64_t cpu_hz)
{
	if (model == flash_model::intel)
		return std::make_unique<intel_flash>(time, cpu_hz);
	// Any model but intel lands here, so a new enumerator needs its own branch above.
	return std::make_unique<amd_flash>(time, cpu_hz);
}

} // namespace board
