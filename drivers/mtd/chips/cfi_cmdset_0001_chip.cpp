// The chip state machine of the Intel/Sharp command set: whether a chip can take an
// operation now (suspending a running erase for a read, or for a program where the chip
// allows it), the arbitration of the one program/erase engine that hardware partitions
// share, giving a chip back (resuming what was suspended), and the wait for completion.
//
// Locks: entered and left with the chip's mutex held, which is dropped only while sleeping
// or pausing. A partition's share lock is taken only with a chip mutex held and never while
// sleeping; a chip may try (without waiting) the mutex of the partition owning the engine.
#include <kernel/errno.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/time/delay.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>

#include "cfi_cmdset_0001.h"
#include "cfi_internal.h"

namespace kernel {

namespace {

constexpr int DEFAULT_WAIT_US = 500000;

// With the chip mutex held: 0 when the chip can take an operation of mode now, -EAGAIN
// after having slept or paused, or an error.
int
chip_ready_for_mode(flash_map *map, flash_chip *chip, unsigned long adr, chip_state mode)
	REQUIRES(chip->mutex)
{
	const cfi_chipset *cfi = cfi_of(map);
	const unsigned long deadline = jiffies + HZ;
	if (mode == chip_state::SYNCING && chip->old_state != chip_state::READY)
		goto sleep;
	switch (chip->state) {
	case chip_state::STATUS: {
		const bus_word status = map->read(map, adr);
		if (intelext_all_show(map, status, SR_READY))
			return 0;
		if (chip->partition_share && intelext_all_show(map, status, SR_OTHER_PARTITION))
			return 0;
		cfi_chip_pause(chip);
		return -EAGAIN;
	}
	case chip_state::READY:
	case chip_state::CFI_QUERY:
	case chip_state::JEDEC_QUERY:
		return 0;
	case chip_state::ERASING: {
		const bool may_borrow = mode == chip_state::READY || mode == chip_state::POINT ||
			(mode == chip_state::WRITING && (intelext_of(cfi)->suspend_cmd_support & 1));
		if (!intelext_has(cfi, FEATURE_ERASE_SUSPEND) || !may_borrow)
			goto sleep;
		intelext_send(map, 0xb0, adr);
		intelext_send(map, 0x70, adr);
		chip->old_state = chip_state::ERASING;
		chip->state = chip_state::ERASE_SUSPENDING;
		chip->erase_was_suspended = 1;
		for (;;) {
			const bus_word status = map->read(map, adr);
			if (intelext_all_show(map, status, SR_READY))
				break;
			if (time_after(jiffies, deadline)) {
				intelext_put_chip(map, chip, adr);
				printk(KERN_ERR "%s: Chip not ready after erase suspended: status = 0x%lx\n",
				       map->name, (unsigned long)status);
				return -EIO;
			}
			cfi_chip_pause(chip);
		}
		chip->state = chip_state::STATUS;
		return 0;
	}
	case chip_state::SHUTDOWN:
		return -EIO;
	case chip_state::POINT:
		if (mode == chip_state::READY && chip->old_state == chip_state::READY)
			return 0;
		[[fallthrough]];
	default:
		break;
	}
sleep:
	cfi_chip_sleep(chip);
	return -EAGAIN;
}

bool
engine_mode(chip_state mode)
{
	return mode == chip_state::WRITING || mode == chip_state::ERASING ||
	       mode == chip_state::OTP_WRITE || mode == chip_state::SHUTDOWN;
}

// Partitions of one physical chip share its program/erase engine: before programming or
// erasing, the partition that owns the engine is brought to a state that allows it.
// -EAGAIN: start over.
int
arbitrate_partitions(flash_map *map, flash_chip *chip, unsigned long adr, chip_state mode)
	REQUIRES(chip->mutex)
{
	flash_chip_share *shared = chip->partition_share;
	mutex_lock(&shared->lock);
	flash_chip *owner = shared->program_owner;
	if (owner && owner != chip) {
		if (!mutex_trylock(&owner->mutex)) {
			mutex_unlock(&shared->lock);
			return -EAGAIN;
		}
		mutex_unlock(&shared->lock);
		mutex_unlock(&chip->mutex);
		int ret = chip_ready_for_mode(map, owner, adr, mode);
		mutex_lock(&chip->mutex);
		if (ret) {
			mutex_unlock(&owner->mutex);
			return ret;
		}
		mutex_lock(&shared->lock);
		if (chip->state == chip_state::SYNCING) {
			intelext_put_chip(map, owner, owner->start);
			mutex_unlock(&owner->mutex);
			mutex_unlock(&shared->lock);
			return -EAGAIN;
		}
		mutex_unlock(&owner->mutex);
	}
	// A second erase waits while one is suspended on this physical chip.
	if (mode == chip_state::ERASING && shared->erase_owner &&
	    shared->erase_owner->old_state == chip_state::ERASING) {
		mutex_unlock(&shared->lock);
		cfi_chip_sleep(chip);
		return -EAGAIN;
	}
	shared->program_owner = chip;
	if (mode == chip_state::ERASING)
		shared->erase_owner = chip;
	mutex_unlock(&shared->lock);
	return 0;
}

// Gives a borrowed engine back to the partition whose erase it interrupted. True when that
// ended the work of put_chip.
bool
release_partition(flash_map *map, flash_chip *chip) REQUIRES(chip->mutex)
{
	flash_chip_share *shared = chip->partition_share;
	mutex_lock(&shared->lock);
	if (shared->program_owner == chip && chip->old_state == chip_state::READY) {
		flash_chip *loaner = shared->erase_owner;
		shared->program_owner = loaner;
		if (loaner && loaner != chip) {
			mutex_lock(&loaner->mutex);
			mutex_unlock(&shared->lock);
			mutex_unlock(&chip->mutex);
			intelext_put_chip(map, loaner, loaner->start);
			mutex_lock(&chip->mutex);
			mutex_unlock(&loaner->mutex);
			wake_up(&chip->wq);
			return true;
		}
		shared->erase_owner = nullptr;
		shared->program_owner = nullptr;
	}
	if (shared->erase_owner == chip && shared->program_owner != chip) {
		// Our suspended erase is lent to another partition, which resumes it.
		mutex_unlock(&shared->lock);
		wake_up(&chip->wq);
		return true;
	}
	mutex_unlock(&shared->lock);
	return false;
}

} // namespace

void
intelext_send(flash_map *map, u8 cmd, unsigned long adr)
{
	map->write(map, cfi_build_cmd(cmd, map, cfi_of(map)), adr);
}

// Every interleaved chip shows all the bits of mask.
bool
intelext_all_show(flash_map *map, bus_word status, u8 mask)
{
	const bus_word want = cfi_build_cmd(mask, map, cfi_of(map));
	return (status & want) == want;
}

bool
intelext_any_shows(flash_map *map, bus_word status, u8 mask)
{
	return status & cfi_build_cmd(mask, map, cfi_of(map));
}

// The interleaved chips' status bytes ORed together.
u32
intelext_merged_status(flash_map *map, bus_word status)
{
	const cfi_chipset *cfi = cfi_of(map);
	const u32 chip_bits = 8 * cfi_chip_mode(map, cfi);
	u32 merged = 0;
	for (int i = 0; i < cfi->interleave; i++)
		merged |= status >> (chip_bits * u32(i));
	return merged & 0xff;
}

int
intelext_get_chip(flash_map *map, flash_chip *chip, unsigned long adr, chip_state mode)
{
	for (;;) {
		if (chip->partition_share && engine_mode(mode) &&
		    chip->state != chip_state::SYNCING) {
			int ret = arbitrate_partitions(map, chip, adr, mode);
			if (ret == -EAGAIN)
				continue;
			if (ret)
				return ret;
		}
		int ret = chip_ready_for_mode(map, chip, adr, mode);
		if (ret != -EAGAIN)
			return ret;
	}
}

void
intelext_put_chip(flash_map *map, flash_chip *chip, unsigned long adr)
{
	if (chip->partition_share && release_partition(map, chip))
		return;
	switch (chip->old_state) {
	case chip_state::ERASING:
		intelext_send(map, 0xd0, adr);
		intelext_send(map, 0x70, adr);
		chip->old_state = chip_state::READY;
		chip->state = chip_state::ERASING;
		break;
	case chip_state::READY:
	case chip_state::STATUS:
	case chip_state::JEDEC_QUERY:
		break;
	default:
		printk(KERN_ERR "%s: intelext_put_chip() called with oldstate %d!!\n", map->name,
		       int(chip->old_state));
	}
	wake_up(&chip->wq);
}

// With the mutex held: waits for the operation the chip runs to report ready. A budget of
// the maximum time (500 ms when unknown) in half-typical, then tick-sized steps; an erase
// suspended meanwhile gets its whole budget again. 0, or -ETIME leaving the chip in STATUS.
int
intelext_wait_op_done(flash_map *map, flash_chip *chip, unsigned long cmd_adr, unsigned long inval_adr,
	     size_t inval_len, int typical_us, int max_us)
{
	const chip_state op = chip->state;
	mutex_unlock(&chip->mutex);
	cfi_invalidate(map, inval_adr, inval_len);
	mutex_lock(&chip->mutex);
	const long full_budget = max_us ? max_us : DEFAULT_WAIT_US;
	long budget = full_budget;
	long step = typical_us / 2;
	for (;;) {
		if (chip->state != op) {
			cfi_chip_sleep(chip);
			continue;
		}
		if (intelext_all_show(map, map->read(map, cmd_adr), SR_READY))
			break;
		if (chip->erase_was_suspended && op == chip_state::ERASING) {
			chip->erase_was_suspended = 0;
			budget = full_budget;
		}
		if (budget <= 0) {
			intelext_send(map, 0x70, cmd_adr);
			chip->state = chip_state::STATUS;
			return -ETIME;
		}
		mutex_unlock(&chip->mutex);
		if (step >= 10000) {
			msleep(unsigned(step / 1000));
			budget -= step;
			step = 10000;
		} else {
			__udelay(1);
			yield();
			budget--;
		}
		mutex_lock(&chip->mutex);
	}
	chip->state = chip_state::STATUS;
	return 0;
}

} // namespace kernel
