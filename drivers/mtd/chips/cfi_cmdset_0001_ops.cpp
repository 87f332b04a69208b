// The device operations of the Intel/Sharp command set: read, word, buffered and vectored
// programming, block erase with its retries, block locks, direct mapping, sync, power
// management and the reboot reset. Each takes a chip through the state machine of
// cfi_cmdset_0001_chip.cpp; set-up and correction tables are in cfi_cmdset_0001.cpp.
//
// Locks: each chip's mutex is held for every command sequence and dropped only while the
// state machine sleeps or pauses.
#include <kernel/errno.h>
#include <kernel/printk/printk.h>
#include <kernel/reboot.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>

#include "cfi_cmdset_0001.h"
#include "cfi_internal.h"
#include "cfi_power.h"

namespace kernel {

namespace {

// Read, program and point calls cut a device range at chip_shift into pieces that lie in one chip,
// while erase and lock calls leave the walk to cfi_varsize_frob and supply a helper for one block.
// The program, erase and lock helpers share one sequence: take the chip's mutex, get the chip for
// a mode, raise VPP, send the commands, set chip->state, wait, drop VPP and put the chip back. The
// state set before the wait is what keeps other callers off the chip while the wait drops the
// mutex. Suspend, resume and reset run through the shared power code with the hooks in
// intelext_power_ops; block locks are saved after suspend and reopened after resume.
constexpr int ERASE_ATTEMPTS = 4;

int
do_read_onechip(flash_map *map, flash_chip *chip, unsigned long adr, size_t len, u8 *buf)
{
	adr += chip->start;
	// Commands go to the start of a bus word, while the data may begin anywhere: with a bank width
	// of 4, a read at 0x1003 sends its commands to 0x1000.
	const unsigned long cmd_addr = adr & ~(unsigned long)(map->bank_width - 1);
	mutex_lock(&chip->mutex);
	int ret = intelext_get_chip(map, chip, cmd_addr, chip_state::READY);
	if (!ret) {
		// In POINT and READY the chip is already in array mode. After a suspended erase the state
		// is STATUS, so without the 0xff the copy would return status bytes instead of data.
		if (chip->state != chip_state::POINT && chip->state != chip_state::READY) {
			intelext_send(map, 0xff, cmd_addr);
			chip->state = chip_state::READY;
		}
		map->copy_from(map, buf, adr, len);
		// If the read interrupted an erase, this resumes it.
		intelext_put_chip(map, chip, cmd_addr);
	}
	mutex_unlock(&chip->mutex);
	return ret;
}

// Decodes a program status after clearing it: -EROFS, -EIO or 0.
int
program_status(flash_map *map, unsigned long adr, const char *what)
{
	// Expects the chip to be in status mode, where a successful intelext_wait_op_done leaves it.
	const bus_word status = map->read(map, adr);
	if (!intelext_any_shows(map, status, SR_PROGRAM_ERRORS))
		return 0;
	const u32 chipstatus = intelext_merged_status(map, status);
	// The error bits stay set until they are cleared, and would otherwise be blamed on the next
	// operation. The 0x70 puts the chip back in status mode, matching chip->state.
	intelext_send(map, 0x50, adr);
	intelext_send(map, 0x70, adr);
	// A locked block is tested first, so a status of 0x92, with both the program error and the
	// lock bit, gives -EROFS and not -EIO.
	if (chipstatus & SR_LOCKED)
		return -EROFS;
	if (chipstatus & SR_VPP_ERR) {
		printk(KERN_ERR "%s: %s error (bad VPP)\n", map->name, what);
		return -EIO;
	}
	// The chip could not program the cells: a device failure, not a bad request.
	printk(KERN_ERR "%s: %s error (status 0x%lx)\n", map->name, what,
	       (unsigned long)chipstatus);
	return -EIO;
}

u8
program_command(const cfi_chipset *cfi, u8 cmd)
{
	// The performance command set uses the next higher code for both callers: 0x40 becomes 0x41
	// and 0xe8 becomes 0xe9.
	return cfi->query->p_id == P_ID_INTEL_PERFORMANCE ? u8(cmd + 1) : cmd;
}

int
do_write_oneword(flash_map *map, flash_chip *chip, unsigned long adr, bus_word datum,
		 chip_state mode)
{
	cfi_chipset *cfi = cfi_of(map);
	adr += chip->start;
	// The guard releases the mutex on every return, so the early exit below needs no unlock; VPP
	// has not been raised at that point.
	mutex_guard guard(&chip->mutex);
	int ret = intelext_get_chip(map, chip, adr, mode);
	if (ret)
		return ret;
	cfi_set_vpp(map, 1);
	intelext_send(map, program_command(cfi, 0x40), adr);
	map->write(map, datum, adr);
	// intelext_wait_op_done takes the current state as the operation to wait for, so it has to be
	// set before the call.
	chip->state = mode;
	ret = intelext_wait_op_done(map, chip, adr, adr, map->bank_width, chip->word_write_us,
			   chip->word_write_max_us);
	if (ret)
		printk(KERN_ERR "%s: word write error (status timeout)\n", map->name);
	else
		ret = program_status(map, adr, "word write");
	cfi_set_vpp(map, 0);
	intelext_put_chip(map, chip, adr);
	return ret;
}

// The place in a vector list where the next byte comes from.
struct vec_cursor {
	// Moves past the end of the list once the last byte is taken, so it may be followed only while
	// bytes remain.
	const mtd_vec *vec;
	// Bytes of the current vector already used.
	size_t seek;
};

// Loads one write buffer with len bytes from the vectors and programs it. A chunk that
// starts or ends inside a bus word is padded with 0xff.
int
do_write_buffer(flash_map *map, flash_chip *chip, unsigned long adr, vec_cursor *from,
		size_t len)
{
	cfi_chipset *cfi = cfi_of(map);
	const u32 bw = map->bank_width;
	// max_buf_write_size is an exponent for one chip: 5 with an interleave of 2 gives 64 bytes.
	// The caller must pass a nonzero len that does not cross a multiple of this size.
	const u32 wbufsize = u32(cfi->interleave) << cfi->query->max_buf_write_size;
	adr += chip->start;
	const unsigned long initial_adr = adr;
	const size_t initial_len = len;
	const bool first_address = cfi->manufacturer_id == 0x00b0 && cfi->device_id >= 0x00b0 &&
				   cfi->device_id <= 0x00b3;
	// Commands go to the start of the buffer-sized block, except on the listed parts, which get
	// the address of the first byte.
	const unsigned long cmd_adr = first_address ? adr : adr & ~(unsigned long)(wbufsize - 1);

	mutex_guard guard(&chip->mutex);
	int ret = intelext_get_chip(map, chip, cmd_adr, chip_state::WRITING);
	if (ret)
		return ret;
	cfi_set_vpp(map, 1);
	// The status register can be read only in status mode, and error bits left by an earlier
	// operation would be taken for a failure of this one.
	if (chip->state != chip_state::STATUS) {
		intelext_send(map, 0x70, cmd_adr);
		chip->state = chip_state::STATUS;
	}
	bus_word status = map->read(map, cmd_adr);
	if (intelext_any_shows(map, status, SR_ERASE_ERR | SR_PROGRAM_ERR)) {
		printk(KERN_WARNING "SR.4 or SR.5 bits set in buffer write (status %lx). Clearing.\n",
		       (unsigned long)status);
		intelext_send(map, 0x50, cmd_adr);
		intelext_send(map, 0x70, cmd_adr);
	}

	// This state makes other callers sleep while the wait drops the mutex. The wait is for the
	// chip to offer a buffer; nothing in the array changes yet, so the range to invalidate is
	// empty, and the zero maximum means 500 ms.
	chip->state = chip_state::WRITING_TO_BUFFER;
	intelext_send(map, program_command(cfi, 0xe8), cmd_adr);
	ret = intelext_wait_op_done(map, chip, cmd_adr, 0, 0, 0, 0);
	if (ret) {
		// Both values are for the message only: one as the chip stood after the refusal, one read
		// in status mode before the error bits are cleared.
		const bus_word xstatus = map->read(map, cmd_adr);
		intelext_send(map, 0x70, cmd_adr);
		chip->state = chip_state::STATUS;
		status = map->read(map, cmd_adr);
		intelext_send(map, 0x50, cmd_adr);
		intelext_send(map, 0x70, cmd_adr);
		printk(KERN_ERR "%s: Chip not ready for buffer write. Xstatus = %lx, status = %lx\n",
		       map->name, (unsigned long)xstatus, (unsigned long)status);
		goto out;
	}

	{
		// The count: bus words the chunk touches, minus one.
		u32 gap = u32(adr & (bw - 1));
		adr -= gap;
		// With a bank width of 4, 7 bytes for 0x1002 give a gap of 2 and start at 0x1000. They
		// touch (2 + 7 + 3) / 4 = 3 words, so 2 is sent. The words carry 2, 4 and 1 new bytes.
		const u32 words = u32((gap + len + bw - 1) / bw);
		intelext_send(map, u8(words - 1), cmd_adr);
		bus_word datum = cfi_all_ones(map);
		while (len) {
			// Each step takes the least of the room left in the bus word, the rest of the vector
			// and the rest of the chunk. An empty vector in the list gives n = 0 and is simply
			// stepped over.
			size_t n = bw - gap;
			if (n > from->vec->len - from->seek)
				n = from->vec->len - from->seek;
			if (n > len)
				n = len;
			const u8 *src = static_cast<const u8 *>(from->vec->base) + from->seek;
			for (size_t k = 0; k < n; k++)
				datum = cfi_word_with_byte(datum, gap + u32(k), src[k]);
			len -= n;
			gap += u32(n);
			// A word goes out when it is full or the chunk ends, not when a vector ends, so one
			// word can collect bytes from several vectors. The number of writes must match the
			// count sent above.
			if (!len || gap == bw) {
				map->write(map, datum, adr);
				adr += bw;
				gap = 0;
				datum = cfi_all_ones(map);
			}
			from->seek += n;
			if (from->seek == from->vec->len) {
				from->vec++;
				from->seek = 0;
			}
		}
	}

	// Confirms the loaded buffer and starts programming it.
	intelext_send(map, 0xd0, cmd_adr);
	chip->state = chip_state::WRITING;
	// adr and len were used up by the loop, so the range to invalidate comes from the saved
	// values.
	ret = intelext_wait_op_done(map, chip, cmd_adr, initial_adr, initial_len, chip->buffer_write_us,
			   chip->buffer_write_max_us);
	if (ret) {
		intelext_send(map, 0x70, cmd_adr);
		chip->state = chip_state::STATUS;
		printk(KERN_ERR "%s: buffer write error (status timeout)\n", map->name);
		goto out;
	}
	ret = program_status(map, cmd_adr, "buffer write");
// Reached on success and failure alike once the chip has been taken, so VPP and the chip are
// always given back.
out:
	cfi_set_vpp(map, 0);
	intelext_put_chip(map, chip, cmd_adr);
	return ret;
}

// Decodes an erase status: 0, an error, or -EAGAIN to try the erase again.
int
erase_status(flash_map *map, unsigned long adr, bool attempts_left)
{
	const bus_word status = map->read(map, adr);
	if (!intelext_any_shows(map, status, SR_ERASE_ERRORS))
		return 0;
	const u32 chipstatus = intelext_merged_status(map, status);
	intelext_send(map, 0x50, adr);
	intelext_send(map, 0x70, adr);
	// Both bits together mean a rejected command sequence rather than a failed erase, so the pair
	// is tested before either bit alone.
	if ((chipstatus & (SR_ERASE_ERR | SR_PROGRAM_ERR)) == (SR_ERASE_ERR | SR_PROGRAM_ERR)) {
		printk(KERN_ERR "%s: block erase error: (bad command sequence, status 0x%lx)\n",
		       map->name, (unsigned long)chipstatus);
		return -EINVAL;
	}
	if (chipstatus & SR_LOCKED)
		return -EROFS;
	if (chipstatus & SR_VPP_ERR) {
		printk(KERN_ERR "%s: block erase error: (bad VPP)\n", map->name);
		return -EIO;
	}
	// Only a plain erase failure is worth another try; a locked block or bad VPP has already
	// returned. A status of 0xa0 gives -EAGAIN on attempts 1 to 3 and -EIO on attempt 4.
	if ((chipstatus & SR_ERASE_ERR) && attempts_left) {
		printk(KERN_DEBUG "block erase failed at 0x%08lx: status 0x%lx. Retrying...\n", adr,
		       (unsigned long)chipstatus);
		return -EAGAIN;
	}
	printk(KERN_ERR "%s: block erase failed at 0x%08lx (status 0x%lx)\n", map->name, adr,
	       (unsigned long)chipstatus);
	return -EIO;
}

int
do_erase_oneblock(flash_map *map, flash_chip *chip, unsigned long adr, int len, void *)
{
	adr += chip->start;
	for (int attempt = 1;; attempt++) {
		// The mutex is taken anew for each attempt, so other users of the chip can get in between
		// two tries.
		mutex_lock(&chip->mutex);
		int ret = intelext_get_chip(map, chip, adr, chip_state::ERASING);
		if (ret) {
			mutex_unlock(&chip->mutex);
			return ret;
		}
		cfi_set_vpp(map, 1);
		// Old error bits are cleared first, so that erase_status sees only those of this erase.
		// 0x20 and 0xd0 are the set-up and confirm pair.
		intelext_send(map, 0x50, adr);
		intelext_send(map, 0x20, adr);
		intelext_send(map, 0xd0, adr);
		chip->state = chip_state::ERASING;
		// A reader may suspend the erase during the wait and set this again, which gives the erase
		// its whole time budget back. A stale value would do so without a suspension.
		chip->erase_was_suspended = 0;
		ret = intelext_wait_op_done(map, chip, adr, adr, size_t(len), chip->erase_us,
				   chip->erase_max_us);
		if (ret) {
			intelext_send(map, 0x70, adr);
			chip->state = chip_state::STATUS;
			printk(KERN_ERR "%s: block erase error: (status timeout)\n", map->name);
		} else {
			intelext_send(map, 0x70, adr);
			chip->state = chip_state::STATUS;
			ret = erase_status(map, adr, attempt < ERASE_ATTEMPTS);
		}
		cfi_set_vpp(map, 0);
		intelext_put_chip(map, chip, adr);
		mutex_unlock(&chip->mutex);
		// A timeout comes back as -ETIME and is not retried; only erase_status asks for another
		// round.
		if (ret != -EAGAIN)
			return ret;
	}
}

// Block locking.

int lock_thunk = 1, unlock_thunk = 0;

int
do_xxlock_oneblock(flash_map *map, flash_chip *chip, unsigned long adr, int, void *thunk)
{
	cfi_chipset *cfi = cfi_of(map);
	// The address of the thunk selects the operation, not the number stored there; any pointer
	// other than &lock_thunk unlocks.
	const bool lock = thunk == &lock_thunk;
	adr += chip->start;
	mutex_guard guard(&chip->mutex);
	int ret = intelext_get_chip(map, chip, adr, chip_state::LOCKING);
	if (ret)
		return ret;
	cfi_set_vpp(map, 1);
	intelext_send(map, 0x60, adr);
	intelext_send(map, lock ? 0x01 : 0xd0, adr);
	chip->state = lock ? chip_state::LOCKING : chip_state::UNLOCKING;
	// Chips with instant locking are done at once; others take up to 1.5 s.
	const bool instant = intelext_has(cfi, FEATURE_INSTANT_LOCK);
	// Two zeros make the wait poll in 1 us steps for at most 500 ms. A typical time of 1500 us
	// also stays below the 10 ms from which the wait sleeps, so it polls too, but for up to 1.5 s.
	ret = intelext_wait_op_done(map, chip, adr, 0, 0, instant ? 0 : 1500, instant ? 0 : 1500000);
	if (ret) {
		intelext_send(map, 0x70, adr);
		chip->state = chip_state::STATUS;
		printk(KERN_ERR "%s: block unlock error: (status timeout)\n", map->name);
	}
	cfi_set_vpp(map, 0);
	intelext_put_chip(map, chip, adr);
	return ret;
}

// The lock status of one block, read in identifier mode (left there: the next read
// returns the chip to array mode).
int
do_getlockstatus_oneblock(flash_map *map, flash_chip *chip, unsigned long adr, int, void *)
{
	cfi_chipset *cfi = cfi_of(map);
	adr += chip->start;
	intelext_send(map, 0x90, adr + 2 * cfi_query_stride(cfi));
	// In this state intelext_get_chip grants the chip at once, and do_read_onechip sends 0xff
	// because the state is not READY.
	chip->state = chip_state::JEDEC_QUERY;
	return cfi_read_query(map, u32(adr), 2, cfi);
}

bool
saves_lock_state(const mtd_device *mtd)
{
	// Both are needed: the flag says that blocks come up locked, and the feature bit that they can
	// be unlocked one by one without a long wait.
	return (mtd->flags & MTD_POWERUP_LOCK) &&
	       intelext_has(cfi_of(cfi_map_of(const_cast<mtd_device *>(mtd))),
			   FEATURE_INSTANT_LOCK);
}

void
set_lockmap_bit(unsigned long *map, u32 block, bool on)
{
	constexpr u32 bits = 8 * sizeof(unsigned long);
	if (on)
		map[block / bits] |= 1ul << (block % bits);
	else
		map[block / bits] &= ~(1ul << (block % bits));
}

bool
lockmap_bit(const unsigned long *map, u32 block)
{
	constexpr u32 bits = 8 * sizeof(unsigned long);
	return map[block / bits] >> (block % bits) & 1;
}

// The lock status of one block of a suspended chip, which is left in array mode and in its
// state: the status read must not disturb an operation that owns the chip.
int
read_saved_lock(flash_map *map, flash_chip *chip, unsigned long adr, int, void *)
{
	cfi_chipset *cfi = cfi_of(map);
	adr += chip->start;
	// intelext_get_chip cannot be used here, as it would sleep on a chip in PM_SUSPENDED. The
	// command is therefore sent directly and chip->state is left alone.
	intelext_send(map, 0x90, adr + 2 * cfi_query_stride(cfi));
	const int status = cfi_read_query(map, u32(adr), 2, cfi);
	// The suspended chip was in array mode and has to be left that way.
	intelext_send(map, 0xff, adr);
	return status;
}

void
save_locks(mtd_device *mtd)
{
	for (int i = 0; i < mtd->numeraseregions; i++) {
		mtd_erase_region *r = &mtd->erase_regions[i];
		// A region without a lockmap is skipped, both here and in restore_locks.
		for (u32 b = 0; r->lockmap && b < r->numblocks; b++) {
			const s64 at = s64(r->offset + u64(b) * r->erasesize);
			const int locked = cfi_varsize_frob(mtd, read_saved_lock, at, r->erasesize,
							    nullptr);
			// Any nonzero result is stored as locked, so restore_locks leaves such a block as it
			// finds it.
			set_lockmap_bit(r->lockmap, b, locked != 0);
		}
	}
}

void
restore_locks(mtd_device *mtd)
{
	for (int i = 0; i < mtd->numeraseregions; i++) {
		mtd_erase_region *r = &mtd->erase_regions[i];
		// The blocks come up locked, so only those recorded as open need a command. The unlock
		// takes the chip in the normal way and would sleep if the chip were still suspended.
		for (u32 b = 0; r->lockmap && b < r->numblocks; b++)
			if (!lockmap_bit(r->lockmap, b))
				(void)cfi_intelext_unlock(
					mtd, s64(r->offset + u64(b) * r->erasesize), r->erasesize);
	}
}

} // namespace

// These Sharp parts come up with simultaneous operation on; one partition is what we drive.
void
cfi_intelext_partition_reset(flash_map *map)
{
	cfi_chipset *cfi = cfi_of(map);
	if (cfi->manufacturer_id != 0x00b0 || cfi->device_id < 0x00b0 || cfi->device_id > 0x00b3)
		return;
	printk(KERN_INFO "Reset Partition Config. Register: 1 Partition of 4 planes\n");
	// The two commands form one sequence, and nothing may come between them.
	cfi_send_gen_cmd(0x60, 0, 0, map, cfi);
	cfi_send_gen_cmd(0x04, 0, 0, map, cfi);
	printk(KERN_INFO "cfi_cmdset_0001: Simultaneous Operations disabled\n");
	// Without this bit cfi_intelext_partition_fixup keeps the chip as a single one. Clearing it
	// again at resume changes nothing.
	if (cfi->ext_query)
		intelext_of(cfi)->feature_support &= ~FEATURE_PARTITIONS;
}

int
cfi_intelext_read(mtd_device *mtd, s64 from, size_t len, size_t *retlen, u8 *buf)
{
	flash_map *map = cfi_map_of(mtd);
	cfi_chipset *cfi = cfi_of(map);
	// After a partition split chip_shift is the size of a partition, so the same loop crosses
	// partitions and chips alike.
	int chipnum = int(u64(from) >> cfi->chip_shift);
	u64 ofs = u64(from) - (u64(chipnum) << cfi->chip_shift);
	const u64 span = u64(1) << cfi->chip_shift;
	*retlen = 0;
	while (len && chipnum < cfi->chip_count) {
		// With a chip_shift of 23, 4 bytes from 0x7ffffe are read as 2 bytes at the end of chip 0
		// and 2 at the start of chip 1. A range beyond the last chip ends with 0 and a short
		// *retlen; after an error *retlen counts the finished parts.
		const size_t part = ofs + len > span ? size_t(span - ofs) : len;
		int ret = do_read_onechip(map, &cfi->chips[chipnum], (unsigned long)ofs, part, buf);
		if (ret)
			return ret;
		*retlen += part;
		len -= part;
		buf += part;
		ofs = 0;
		chipnum++;
	}
	return 0;
}

// Programs byte by byte inside bus words: 0xff around the new bytes leaves the cells alone.
int
cfi_intelext_write_words(mtd_device *mtd, s64 to, size_t len, size_t *retlen, const u8 *buf)
{
	flash_map *map = cfi_map_of(mtd);
	cfi_chipset *cfi = cfi_of(map);
	const u32 bw = map->bank_width;
	int chipnum = int(u64(to) >> cfi->chip_shift);
	u64 ofs = u64(to) - (u64(chipnum) << cfi->chip_shift);
	*retlen = 0;
	while (len) {
		const u32 first = u32(ofs & (bw - 1));
		// With a bank width of 4, 6 bytes at offset 3 are written as 1, 4 and 1. From the second
		// round on, first is 0.
		const u32 n = len < bw - first ? u32(len) : bw - first;
		bus_word w = cfi_all_ones(map);
		for (u32 k = 0; k < n; k++)
			w = cfi_word_with_byte(w, first + k, buf[k]);
		int ret = do_write_oneword(map, &cfi->chips[chipnum],
					   (unsigned long)(ofs - first), w, chip_state::WRITING);
		if (ret)
			return ret;
		ofs += n;
		buf += n;
		*retlen += n;
		len -= n;
		// Nonzero only when ofs has just reached the end of the chip. After the last chip the
		// write ends with 0, and *retlen shows how much was stored.
		if (ofs >> cfi->chip_shift) {
			chipnum++;
			ofs = 0;
			if (chipnum == cfi->chip_count)
				return 0;
		}
	}
	return 0;
}

int
cfi_intelext_writev(mtd_device *mtd, const mtd_vec *vecs, unsigned long count, s64 to,
		    size_t *retlen)
{
	flash_map *map = cfi_map_of(mtd);
	cfi_chipset *cfi = cfi_of(map);
	const u32 wbufsize = u32(cfi->interleave) << cfi->query->max_buf_write_size;
	size_t len = 0;
	for (unsigned long i = 0; i < count; i++)
		len += vecs[i].len;
	*retlen = 0;
	// A nonzero total also guarantees that the search for the first vector with data stops inside
	// the list.
	if (!len)
		return 0;
	int chipnum = int(u64(to) >> cfi->chip_shift);
	u64 ofs = u64(to) - (u64(chipnum) << cfi->chip_shift);
	vec_cursor from = {vecs, 0};
	while (from.vec->len == 0)
		from.vec++;
	do {
		// The first chunk only runs up to the next buffer boundary. With a 64-byte buffer, 100
		// bytes at offset 48 go out as 16, 64 and 20, and the cursor carries the place in the
		// vectors from one chunk to the next.
		size_t size = wbufsize - (ofs & (wbufsize - 1));
		if (size > len)
			size = len;
		int ret = do_write_buffer(map, &cfi->chips[chipnum], (unsigned long)ofs, &from, size);
		if (ret)
			return ret;
		ofs += size;
		*retlen += size;
		len -= size;
		if (ofs >> cfi->chip_shift) {
			chipnum++;
			ofs = 0;
			if (chipnum == cfi->chip_count)
				return 0;
		}
		// No mutex is held between two chunks, so others can use the chip here.
		yield();
	} while (len);
	return 0;
}

int
cfi_intelext_write_buffers(mtd_device *mtd, s64 to, size_t len, size_t *retlen, const u8 *buf)
{
	const mtd_vec vec = {buf, len};
	return cfi_intelext_writev(mtd, &vec, 1, to, retlen);
}

int
cfi_intelext_erase_varsize(mtd_device *mtd, erase_info *instr)
{
	int ret = cfi_varsize_frob(mtd, do_erase_oneblock, s64(instr->addr), instr->len, nullptr);
	// On failure the state of the request is not changed and its callback is not run; the caller
	// has only the return value.
	if (ret)
		return ret;
	instr->state = MTD_ERASE_DONE;
	mtd_erase_callback(instr);
	return 0;
}

int
cfi_intelext_lock(mtd_device *mtd, s64 ofs, u64 len)
{
	return cfi_varsize_frob(mtd, do_xxlock_oneblock, ofs, len, &lock_thunk);
}

int
cfi_intelext_unlock(mtd_device *mtd, s64 ofs, u64 len)
{
	return cfi_varsize_frob(mtd, do_xxlock_oneblock, ofs, len, &unlock_thunk);
}

int
cfi_intelext_is_locked(mtd_device *mtd, s64 ofs, u64 len)
{
	// Any nonzero result of the walk is reported as 1.
	return cfi_varsize_frob(mtd, do_getlockstatus_oneblock, ofs, len, nullptr) ? 1 : 0;
}

int
cfi_intelext_point(mtd_device *mtd, s64 from, size_t len, size_t *retlen, void **virt,
		   u64 *phys)
{
	flash_map *map = cfi_map_of(mtd);
	cfi_chipset *cfi = cfi_of(map);
	if (!map->virt_addr)
		return -EINVAL;
	int chipnum = int(u64(from) >> cfi->chip_shift);
	u64 ofs = u64(from) - (u64(chipnum) << cfi->chip_shift);
	*virt = static_cast<u8 *>(map->virt_addr) + cfi->chips[chipnum].start + ofs;
	if (phys)
		*phys = map->phys_addr + cfi->chips[chipnum].start + ofs;
	*retlen = 0;
	const u64 span = u64(1) << cfi->chip_shift;
	unsigned long last_end = 0;
	while (len && chipnum < cfi->chip_count) {
		flash_chip *chip = &cfi->chips[chipnum];
		// Only chips that follow each other in the map form one mapping.
		if (chipnum && chip->start != last_end)
			break;
		const size_t part = ofs + len > span ? size_t(span - ofs) : len;
		mutex_lock(&chip->mutex);
		const unsigned long cmd_addr = (chip->start + (unsigned long)ofs) &
					       ~(unsigned long)(map->bank_width - 1);
		// If the chip cannot be had, the loop stops and the call still returns 0, so callers must
		// go by *retlen.
		int ret = intelext_get_chip(map, chip, cmd_addr, chip_state::POINT);
		if (!ret) {
			if (chip->state != chip_state::POINT && chip->state != chip_state::READY)
				intelext_send(map, 0xff, cmd_addr);
			// While a chip is in POINT, plain reads are let in and programs, erases and locks
			// sleep. The chip is not put back here, so an erase suspended for the mapping stays
			// suspended until cfi_intelext_unpoint.
			chip->state = chip_state::POINT;
			chip->point_count++;
		}
		mutex_unlock(&chip->mutex);
		if (ret)
			break;
		*retlen += part;
		len -= part;
		ofs = 0;
		last_end = chip->start + (unsigned long)span;
		chipnum++;
	}
	return 0;
}

int
cfi_intelext_unpoint(mtd_device *mtd, s64 from, size_t len)
{
	flash_map *map = cfi_map_of(mtd);
	cfi_chipset *cfi = cfi_of(map);
	int chipnum = int(u64(from) >> cfi->chip_shift);
	u64 ofs = u64(from) - (u64(chipnum) << cfi->chip_shift);
	const u64 span = u64(1) << cfi->chip_shift;
	int err = 0;
	while (len && chipnum < cfi->chip_count && !err) {
		flash_chip *chip = &cfi->chips[chipnum];
		const size_t part = ofs + len > span ? size_t(span - ofs) : len;
		mutex_lock(&chip->mutex);
		if (chip->state == chip_state::POINT) {
			// The chip has stayed in array mode, so going back to READY needs no command.
			if (--chip->point_count == 0)
				chip->state = chip_state::READY;
		} else {
			printk(KERN_ERR "%s: Error: unpoint called on non pointed region\n", map->name);
			err = -EINVAL;
		}
		// Resumes an erase that the mapping held up and wakes those waiting for the chip.
		intelext_put_chip(map, chip, chip->start);
		mutex_unlock(&chip->mutex);
		len -= part;
		ofs = 0;
		chipnum++;
	}
	return err;
}

void
cfi_intelext_sync(mtd_device *mtd)
{
	flash_map *map = cfi_map_of(mtd);
	cfi_chipset *cfi = cfi_of(map);
	int i = 0;
	// The first pass collects all chips and marks each one SYNCING, so at its end no operation is
	// running on any of them. intelext_get_chip sleeps in this mode until old_state is READY,
	// which leaves old_state free to hold the current state.
	for (; i < cfi->chip_count; i++) {
		flash_chip *chip = &cfi->chips[i];
		mutex_lock(&chip->mutex);
		const int ret = intelext_get_chip(map, chip, chip->start, chip_state::SYNCING);
		if (!ret) {
			chip->old_state = chip->state;
			chip->state = chip_state::SYNCING;
		}
		mutex_unlock(&chip->mutex);
		if (ret)
			break;
	}
	// Starts at the last chip actually taken: i is either the chip that failed or the chip count,
	// and both are one too far.
	for (i--; i >= 0; i--) {
		flash_chip *chip = &cfi->chips[i];
		mutex_lock(&chip->mutex);
		if (chip->state == chip_state::SYNCING) {
			chip->state = chip->old_state;
			chip->old_state = chip_state::READY;
			wake_up(&chip->wq);
		}
		mutex_unlock(&chip->mutex);
	}
}

namespace {

int
intelext_chip_suspend(flash_map *map, flash_chip *chip)
{
	// An idle state alone is not enough: old_state shows an erase that is still suspended and
	// would be lost with the power. A chip already in PM_SUSPENDED counts as success.
	if (cfi_chip_idle(chip->state) && chip->old_state == chip_state::READY) {
		intelext_send(map, 0xff, chip->start);
		chip->old_state = chip->state;
		chip->state = chip_state::PM_SUSPENDED;
	} else if (cfi_chip_idle(chip->state)) {
		printk(KERN_NOTICE "Flash device refused suspend due to pending operation "
				   "(oldstate %d)\n",
		       int(chip->old_state));
		return -EAGAIN;
	} else if (chip->state != chip_state::PM_SUSPENDED) {
		printk(KERN_NOTICE "Flash device refused suspend due to active operation "
				   "(state %d)\n",
		       int(chip->state));
		return -EAGAIN;
	}
	return 0;
}

// A chip is suspended only without a pending operation, so its old state was READY.
void
intelext_chip_suspend_undo(flash_chip *chip)
{
	chip->state = chip->old_state;
	chip->old_state = chip_state::READY;
}

void
intelext_chip_resume(flash_map *map, flash_chip *chip)
{
	if (chip->state != chip_state::PM_SUSPENDED)
		return;
	// The partition setting and array mode are established again before the chip is declared READY
	// and the sleepers are woken, so none of them sees a chip that is not set up.
	cfi_intelext_partition_reset(map);
	intelext_send(map, 0xff, chip->start);
	chip->old_state = chip->state = chip_state::READY;
	wake_up(&chip->wq);
}

void
intelext_read_array(flash_map *map, unsigned long adr)
{
	intelext_send(map, 0xff, adr);
}

// The hooks for taking and returning a chip are the ones every other operation uses, so the power
// code obeys the same arbitration.
const cfi_power_ops intelext_power_ops = {
	.chip_suspend = intelext_chip_suspend,
	.chip_suspend_undo = intelext_chip_suspend_undo,
	.chip_resume = intelext_chip_resume,
	.chip_get = intelext_get_chip,
	.chip_read_array = intelext_read_array,
	.chip_put = intelext_put_chip,
};

} // namespace

int
cfi_intelext_suspend(mtd_device *mtd)
{
	const int ret = cfi_chips_suspend(mtd, &intelext_power_ops);
	// Only now that no operation owns a chip may their lock states be read.
	if (!ret && saves_lock_state(mtd))
		save_locks(mtd);
	return ret;
}

void
cfi_intelext_resume(mtd_device *mtd)
{
	// The chips must leave PM_SUSPENDED first, since restore_locks sends its unlocks through the
	// normal state machine.
	cfi_chips_resume(mtd, &intelext_power_ops);
	if (saves_lock_state(mtd))
		restore_locks(mtd);
}

void
cfi_intelext_reset(mtd_device *mtd)
{
	cfi_chips_shutdown(mtd, &intelext_power_ops);
}

int
cfi_intelext_reboot(notifier_block *nb, unsigned long, void *)
{
	// The notifier is embedded in the mtd_device, which is how the device is found again; it must
	// therefore be unregistered before the device goes away. The action is ignored, so every event
	// resets the chips.
	cfi_intelext_reset(container_of(nb, mtd_device, reboot_entry));
	return 0;
}

} // namespace kernel
