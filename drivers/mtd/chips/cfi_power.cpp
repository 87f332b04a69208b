// The suspend, resume and reboot loops of the command sets (see cfi_power.h).
#include <kernel/locking/mutex.h>
#include <kernel/sched/wait.h>

#include "cfi_internal.h"
#include "cfi_power.h"

namespace kernel {

int
cfi_chips_suspend(mtd_device *mtd, const cfi_power_ops *ops)
{
	flash_map *map = cfi_map_of(mtd);
	cfi_chipset *cfi = cfi_of(map);
	int ret = 0;
	int i = 0;
	for (; i < cfi->chip_count && !ret; i++) {
		flash_chip *chip = &cfi->chips[i];
		mutex_lock(&chip->mutex);
		ret = ops->chip_suspend(map, chip);
		mutex_unlock(&chip->mutex);
	}
	if (!ret)
		return 0;
	for (i--; i >= 0; i--) {
		flash_chip *chip = &cfi->chips[i];
		mutex_lock(&chip->mutex);
		if (chip->state == chip_state::PM_SUSPENDED) {
			ops->chip_suspend_undo(chip);
			wake_up(&chip->wq);
		}
		mutex_unlock(&chip->mutex);
	}
	return ret;
}

void
cfi_chips_resume(mtd_device *mtd, const cfi_power_ops *ops)
{
	flash_map *map = cfi_map_of(mtd);
	cfi_chipset *cfi = cfi_of(map);
	for (int i = 0; i < cfi->chip_count; i++) {
		flash_chip *chip = &cfi->chips[i];
		mutex_lock(&chip->mutex);
		ops->chip_resume(map, chip);
		mutex_unlock(&chip->mutex);
	}
}

void
cfi_chips_shutdown(mtd_device *mtd, const cfi_power_ops *ops)
{
	flash_map *map = cfi_map_of(mtd);
	cfi_chipset *cfi = cfi_of(map);
	for (int i = 0; i < cfi->chip_count; i++) {
		flash_chip *chip = &cfi->chips[i];
		mutex_lock(&chip->mutex);
		if (!ops->chip_get(map, chip, chip->start, chip_state::SHUTDOWN)) {
			ops->chip_read_array(map, chip->start);
			chip->state = chip_state::SHUTDOWN;
			ops->chip_put(map, chip, chip->start);
		}
		mutex_unlock(&chip->mutex);
	}
}

} // namespace kernel
