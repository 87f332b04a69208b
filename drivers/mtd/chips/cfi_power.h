// Suspend, resume and the reboot reset of the chips behind a map, shared by the command
// sets: each set gives the steps for one chip, the loops here run them over every chip
// with its mutex held.
#pragma once

#include <kernel/mtd/cfi.h>
#include <kernel/mtd/mtd.h>

namespace kernel {

// A chip that no operation holds.
[[nodiscard]] inline bool
cfi_chip_idle(chip_state s)
{
	return s == chip_state::READY || s == chip_state::STATUS || s == chip_state::CFI_QUERY ||
	       s == chip_state::JEDEC_QUERY;
}

// The steps of one command set; every entry is called with the chip's mutex held and none
// may be null.
struct cfi_power_ops {
	// Puts the chip in PM_SUSPENDED: 0 (also when it is there already), or -EAGAIN when an
	// operation holds it or is pending on it.
	int (*chip_suspend)(flash_map *map, flash_chip *chip);
	// Gives a chip this suspend put in PM_SUSPENDED back the state it had.
	void (*chip_suspend_undo)(flash_chip *chip);
	// Wakes the chip at resume (whatever its state) and its waiters.
	void (*chip_resume)(flash_map *map, flash_chip *chip);
	// Claiming a chip for an operation of mode (0 or an error), the read-array command and
	// giving the chip back.
	int (*chip_get)(flash_map *map, flash_chip *chip, unsigned long adr, chip_state mode);
	void (*chip_read_array)(flash_map *map, unsigned long adr);
	void (*chip_put)(flash_map *map, flash_chip *chip, unsigned long adr);
};

// Suspends every chip in turn: 0, or the first chip's error after the chips suspended so far
// were given back their states.
[[nodiscard]] int cfi_chips_suspend(mtd_device *mtd, const cfi_power_ops *ops);
void cfi_chips_resume(mtd_device *mtd, const cfi_power_ops *ops);
// Leaves every chip that can be claimed in read-array mode and in SHUTDOWN, which refuses
// all later operations.
void cfi_chips_shutdown(mtd_device *mtd, const cfi_power_ops *ops);

} // namespace kernel
