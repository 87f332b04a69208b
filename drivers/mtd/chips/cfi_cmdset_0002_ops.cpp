// The AMD/Fujitsu command set at work: the chip state machine (get_chip, put_chip) and the
// device operations, word and write-buffer programming, erase, power management, reboot
// reset and the panic write. Set-up and correction tables are in cfi_cmdset_0002.cpp.
//
// Locks: each chip's mutex is held for every command sequence and dropped only while
// sleeping or pausing between polls; only one chip mutex is held at a time. An erase in
// progress is never suspended here: other users of the chip sleep until it ends.
#include <kernel/errno.h>
#include <kernel/printk/printk.h>
#include <kernel/reboot.h>
#include <kernel/time/delay.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/time.h>
#include <kernel/time/timer.h>

#include "cfi_cmdset_0002.h"
#include "cfi_internal.h"
#include "cfi_power.h"

namespace kernel {

namespace {

constexpr int WRITE_ATTEMPTS = 4;
constexpr unsigned long STATUS_TIMEOUT = HZ;	// a chip stuck showing its status
constexpr unsigned long FOREIGN_STATE_GRACE = 50;	// ticks, after sleeping on another's state
constexpr unsigned long ERASE_TIMEOUT = 20 * HZ;

// Back to read array mode.
void
reset_chip(flash_map *map, unsigned long adr)
{
	map->write(map, cfi_build_cmd(0xf0, map, cfi_of(map)), adr);
}

// Ready and holding the expected data.
bool
chip_good(flash_map *map, unsigned long adr, bus_word expected)
{
	const bus_word a = map->read(map, adr);
	const bus_word b = map->read(map, adr);
	return a == b && b == expected;
}

// Polls a program at adr until the chip is ready or its deadline passed.
void
wait_program_done(flash_map *map, flash_chip *chip, unsigned long adr, chip_state mode,
		  unsigned long deadline, const char *who, bool with_address) REQUIRES(chip->mutex)
{
	for (;;) {
		if (chip->state != mode) {
			cfi_chip_sleep(chip);
			deadline = jiffies + FOREIGN_STATE_GRACE;
			continue;
		}
		if (amdstd_chip_ready(map, adr))
			return;
		if (time_after(jiffies, deadline)) {
			if (with_address)
				printk(KERN_WARNING "MTD %s(): software timeout, address:0x%.8lx.\n", who,
				       adr);
			else
				printk(KERN_WARNING "MTD %s(): software timeout\n", who);
			return;
		}
		cfi_chip_pause(chip);
	}
}

// Ends a program or erase begun with the programming voltage on: back to read array mode
// for everyone else. Drops the chip mutex; returns ret.
int
end_operation(flash_map *map, flash_chip *chip, unsigned long adr, int ret) RELEASE(chip->mutex)
{
	chip->state = chip_state::READY;
	cfi_set_vpp(map, 0);
	amdstd_put_chip(map, chip, adr);
	mutex_unlock(&chip->mutex);
	return ret;
}

} // namespace

// Sends an unlocked command: AA at U1, 55 at U2, then cmd at U1, relative to the chip.
void
amdstd_send_unlocked(u8 cmd, const flash_chip *chip, flash_map *map, const cfi_chipset *cfi)
{
	cfi_send_gen_cmd(0xaa, u32(cfi->unlock_addr1), chip->start, map, cfi);
	cfi_send_gen_cmd(0x55, u32(cfi->unlock_addr2), chip->start, map, cfi);
	cfi_send_gen_cmd(cmd, u32(cfi->unlock_addr1), chip->start, map, cfi);
}

// The toggle bits have stopped: two reads agree.
bool
amdstd_chip_ready(flash_map *map, unsigned long adr)
{
	const bus_word a = map->read(map, adr);
	const bus_word b = map->read(map, adr);
	return a == b;
}

// With the chip mutex held: waits until the chip can take an operation of mode.
int
amdstd_get_chip(flash_map *map, flash_chip *chip, unsigned long adr, chip_state mode)
{
	(void)mode;
	unsigned long deadline = jiffies + STATUS_TIMEOUT;
	for (;;) {
		switch (chip->state) {
		case chip_state::STATUS:
			if (amdstd_chip_ready(map, adr))
				return 0;
			if (time_after(jiffies, deadline)) {
				printk(KERN_ERR "Waiting for chip to be ready timed out.\n");
				return -EIO;
			}
			cfi_chip_pause(chip);
			continue;
		case chip_state::READY:
		case chip_state::CFI_QUERY:
		case chip_state::JEDEC_QUERY:
			return 0;
		case chip_state::SHUTDOWN:
			return -EIO;
		default:
			cfi_chip_sleep(chip);
			deadline = jiffies + STATUS_TIMEOUT;
			continue;
		}
	}
}

void
amdstd_put_chip(flash_map *, flash_chip *chip, unsigned long)
{
	if (chip->old_state != chip_state::READY && chip->old_state != chip_state::STATUS)
		printk(KERN_ERR "MTD: amdstd_put_chip() called with oldstate %d!!\n", int(chip->old_state));
	wake_up(&chip->wq);
}

int
amdstd_write_oneword(flash_map *map, flash_chip *chip, unsigned long adr, bus_word datum,
		 chip_state mode)
{
	cfi_chipset *cfi = cfi_of(map);
	adr += chip->start;
	mutex_lock(&chip->mutex);
	int ret = amdstd_get_chip(map, chip, adr, mode);
	if (ret) {
		mutex_unlock(&chip->mutex);
		return ret;
	}
	if (mode == chip_state::OTP_WRITE)
		amdstd_otp_enter(map, chip);
	// Programming can only clear bits: a word that already holds the data needs no cycle.
	if (map->read(map, adr) == datum)
		goto done;
	cfi_set_vpp(map, 1);
	for (int attempt = 1;; attempt++) {
		amdstd_send_unlocked(0xa0, chip, map, cfi);
		map->write(map, datum, adr);
		chip->state = mode;
		mutex_unlock(&chip->mutex);
		cfi_invalidate(map, adr, map->bank_width);
		mutex_lock(&chip->mutex);
		cfi_chip_wait_us(chip, u32(chip->word_write_us));
		wait_program_done(map, chip, adr, mode, jiffies + 1, "do_write_oneword", false);
		if (chip_good(map, adr, datum))
			break;
		reset_chip(map, chip->start);
		if (attempt == WRITE_ATTEMPTS) {
			ret = -EIO;
			break;
		}
	}
	cfi_set_vpp(map, 0);
done:
	if (mode == chip_state::OTP_WRITE)
		amdstd_otp_leave(map, chip);
	chip->state = chip_state::READY;
	amdstd_put_chip(map, chip, adr);
	mutex_unlock(&chip->mutex);
	return ret;
}

namespace {

int
do_read_onechip(flash_map *map, flash_chip *chip, unsigned long adr, size_t len, u8 *buf)
{
	adr += chip->start;
	const unsigned long cmd_addr = adr & ~(unsigned long)(map->bank_width - 1);
	mutex_guard guard(&chip->mutex);
	int ret = amdstd_get_chip(map, chip, cmd_addr, chip_state::READY);
	if (ret)
		return ret;
	if (chip->state != chip_state::POINT && chip->state != chip_state::READY) {
		reset_chip(map, cmd_addr);
		chip->state = chip_state::READY;
	}
	map->copy_from(map, buf, adr, len);
	amdstd_put_chip(map, chip, cmd_addr);
	return 0;
}

// Bytes of a chip-relative range that fit before the chip's end.
size_t
part_in_chip(const cfi_chipset *cfi, u64 ofs, size_t len)
{
	const u64 span = u64(1) << cfi->chip_shift;
	return ofs + len > span ? size_t(span - ofs) : len;
}

// The bus word at adr once the chip is back in read array mode.
bus_word
read_word_when_ready(flash_map *map, flash_chip *chip, unsigned long adr)
{
	mutex_lock(&chip->mutex);
	while (chip->state != chip_state::READY)
		cfi_chip_sleep(chip);
	const bus_word w = map->read(map, adr);
	mutex_unlock(&chip->mutex);
	return w;
}

// Moves to the next chip at a chip's end; false after the last chip.
bool
next_chip_at_end(const cfi_chipset *cfi, u64 &ofs, int &chipnum)
{
	if (!(ofs >> cfi->chip_shift))
		return true;
	chipnum++;
	ofs = 0;
	return chipnum < cfi->chip_count;
}

// How the word-program write reaches the chip: in normal use under the chip mutex, while
// the system panics without locks or sleeping.
struct word_writer {
	bus_word (*read_old)(flash_map *map, flash_chip *chip, unsigned long adr);
	int (*program)(flash_map *map, flash_chip *chip, unsigned long adr, bus_word datum);
};

// Programs bus word by bus word; a word only partly written keeps its old bytes around the
// new ones. Every error is returned at once with the bytes already written counted.
int
write_words_with(mtd_device *mtd, s64 to, size_t len, size_t *retlen, const u8 *buf,
		 const word_writer *writer)
{
	flash_map *map = cfi_map_of(mtd);
	cfi_chipset *cfi = cfi_of(map);
	const u32 bw = map->bank_width;
	int chipnum = int(u64(to) >> cfi->chip_shift);
	u64 ofs = u64(to) - (u64(chipnum) << cfi->chip_shift);
	*retlen = 0;
	while (len) {
		flash_chip *chip = &cfi->chips[chipnum];
		const u32 first = u32(ofs & (bw - 1));
		const unsigned long bus_ofs = (unsigned long)(ofs - first);
		const u32 n = len < bw - first ? u32(len) : bw - first;
		bus_word w;
		if (n == bw) {
			w = cfi_word_from_bytes(buf, map);
		} else {
			w = writer->read_old(map, chip, bus_ofs + chip->start);
			for (u32 k = 0; k < n; k++)
				w = cfi_word_with_byte(w, first + k, buf[k]);
		}
		int ret = writer->program(map, chip, bus_ofs, w);
		if (ret)
			return ret;
		ofs += n;
		buf += n;
		*retlen += n;
		len -= n;
		if (!next_chip_at_end(cfi, ofs, chipnum))
			return 0;
	}
	return 0;
}

int
program_word(flash_map *map, flash_chip *chip, unsigned long adr, bus_word datum)
{
	return amdstd_write_oneword(map, chip, adr, datum, chip_state::WRITING);
}

const word_writer locked_writer = {read_word_when_ready, program_word};

// The panic path: the chip may be in the middle of anything. Ready means READY and not
// toggling; otherwise up to ten resets, each followed by a tick's worth of 1 us checks.
int
panic_wait(flash_map *map, flash_chip *chip, unsigned long adr)
{
	if (chip->state == chip_state::READY && amdstd_chip_ready(map, adr))
		return 0;
	for (int reset = 0; reset < 10; reset++) {
		reset_chip(map, chip->start);
		for (u32 us = 0; us < 1000000 / HZ; us++) {
			if (amdstd_chip_ready(map, adr))
				return 0;
			__udelay(1);
		}
	}
	return -EBUSY;
}

bus_word
panic_read_old(flash_map *map, flash_chip *chip, unsigned long adr)
{
	(void)panic_wait(map, chip, adr);
	return map->read(map, adr);
}

int
panic_program_word(flash_map *map, flash_chip *chip, unsigned long adr, bus_word datum)
{
	const cfi_chipset *cfi = cfi_of(map);
	adr += chip->start;
	int ret = panic_wait(map, chip, adr);
	if (ret)
		return ret;
	if (map->read(map, adr) == datum)
		return 0;
	cfi_set_vpp(map, 1);
	for (int attempt = 1;; attempt++) {
		amdstd_send_unlocked(0xa0, chip, map, cfi);
		map->write(map, datum, adr);
		for (u32 us = 0; us < 1000000 / HZ && !amdstd_chip_ready(map, adr); us++)
			__udelay(1);
		if (chip_good(map, adr, datum))
			break;
		reset_chip(map, chip->start);
		if (attempt == WRITE_ATTEMPTS) {
			ret = -EIO;
			break;
		}
	}
	cfi_set_vpp(map, 0);
	return ret;
}

const word_writer panic_writer = {panic_read_old, panic_program_word};

// Loads len bytes (whole bus words inside one write buffer) and programs them at once.
int
do_write_buffer(flash_map *map, flash_chip *chip, unsigned long adr, const u8 *buf,
		size_t len)
{
	cfi_chipset *cfi = cfi_of(map);
	const u32 bw = map->bank_width;
	adr += chip->start;
	const unsigned long cmd_adr = adr;
	const unsigned long last = adr + len - bw;
	mutex_lock(&chip->mutex);
	int ret = amdstd_get_chip(map, chip, cmd_adr, chip_state::WRITING);
	if (ret) {
		mutex_unlock(&chip->mutex);
		return ret;
	}
	cfi_set_vpp(map, 1);
	cfi_send_gen_cmd(0xaa, u32(cfi->unlock_addr1), chip->start, map, cfi);
	cfi_send_gen_cmd(0x55, u32(cfi->unlock_addr2), chip->start, map, cfi);
	map->write(map, cfi_build_cmd(0x25, map, cfi), cmd_adr);
	(void)map->read(map, cmd_adr);
	chip->state = chip_state::WRITING_TO_BUFFER;
	const u32 words = u32(len / bw);
	map->write(map, cfi_build_cmd(u8(words - 1), map, cfi), cmd_adr);
	for (u32 i = 0; i < words; i++)
		map->write(map, cfi_word_from_bytes(buf + i * bw, map), adr + i * bw);
	map->write(map, cfi_build_cmd(0x29, map, cfi), cmd_adr);
	chip->state = chip_state::WRITING;

	mutex_unlock(&chip->mutex);
	cfi_invalidate(map, last, bw);
	mutex_lock(&chip->mutex);
	cfi_chip_wait_us(chip, u32(chip->word_write_us));
	const unsigned long deadline = jiffies + usecs_to_jiffies(u32(chip->buffer_write_max_us));
	wait_program_done(map, chip, last, chip_state::WRITING, deadline, "do_write_buffer", true);
	if (!amdstd_chip_ready(map, last)) {
		// The write-buffer abort reset.
		amdstd_send_unlocked(0xf0, chip, map, cfi);
		ret = -EIO;
	}
	return end_operation(map, chip, adr, ret);
}

// Polls an erase at adr: ready, or its 20 s are up.
void
wait_erase_done(flash_map *map, flash_chip *chip, unsigned long adr, const char *who)
	REQUIRES(chip->mutex)
{
	const unsigned long deadline = jiffies + ERASE_TIMEOUT;
	for (;;) {
		if (chip->state != chip_state::ERASING) {
			cfi_chip_sleep(chip);
			continue;
		}
		if (amdstd_chip_ready(map, adr))
			return;
		if (time_after(jiffies, deadline)) {
			printk(KERN_WARNING "MTD %s(): software timeout\n", who);
			return;
		}
		mutex_unlock(&chip->mutex);
		msleep(10);
		mutex_lock(&chip->mutex);
	}
}

// With the erase command given and the mutex held: waits for the erase (half its typical
// time, then polls), checks that adr reads all ones, and gives the chip back. 0 or -EIO.
int
finish_erase(flash_map *map, flash_chip *chip, unsigned long adr, unsigned long inval_ofs,
	     size_t inval_len, const char *who) RELEASE(chip->mutex)
{
	int ret = 0;
	mutex_unlock(&chip->mutex);
	cfi_invalidate(map, inval_ofs, inval_len);
	mutex_lock(&chip->mutex);
	cfi_chip_wait_us(chip, u32(chip->erase_us) * 500);
	wait_erase_done(map, chip, adr, who);
	if (!chip_good(map, adr, cfi_all_ones(map))) {
		reset_chip(map, chip->start);
		ret = -EIO;
	}
	return end_operation(map, chip, adr, ret);
}

int
do_erase_oneblock(flash_map *map, flash_chip *chip, unsigned long adr, int len, void *)
{
	cfi_chipset *cfi = cfi_of(map);
	adr += chip->start;
	mutex_lock(&chip->mutex);
	int ret = amdstd_get_chip(map, chip, adr, chip_state::ERASING);
	if (ret) {
		mutex_unlock(&chip->mutex);
		return ret;
	}
	cfi_set_vpp(map, 1);
	amdstd_send_unlocked(0x80, chip, map, cfi);
	cfi_send_gen_cmd(0xaa, u32(cfi->unlock_addr1), chip->start, map, cfi);
	cfi_send_gen_cmd(0x55, u32(cfi->unlock_addr2), chip->start, map, cfi);
	map->write(map, cfi->sector_erase_command, adr);
	chip->state = chip_state::ERASING;
	return finish_erase(map, chip, adr, adr, size_t(len), "do_erase_oneblock");
}

// The request is complete; its callback runs only on success.
int
erase_request_done(erase_info *instr, int ret)
{
	if (ret)
		return ret;
	instr->state = MTD_ERASE_DONE;
	mtd_erase_callback(instr);
	return 0;
}

// The block locks of chip 0x001F/0x00D6: an erase-like sequence ending in 40 at the block
// locks it; AA then 70 at the block unlocks it.
int
do_atmel_lock(flash_map *map, flash_chip *chip, unsigned long adr, int, void *)
{
	cfi_chipset *cfi = cfi_of(map);
	adr += chip->start;
	mutex_lock(&chip->mutex);
	int ret = amdstd_get_chip(map, chip, adr, chip_state::LOCKING);
	if (!ret) {
		chip->state = chip_state::LOCKING;
		amdstd_send_unlocked(0x80, chip, map, cfi);
		cfi_send_gen_cmd(0xaa, u32(cfi->unlock_addr1), chip->start, map, cfi);
		cfi_send_gen_cmd(0x55, u32(cfi->unlock_addr2), chip->start, map, cfi);
		map->write(map, cfi_build_cmd(0x40, map, cfi), adr);
		chip->state = chip_state::READY;
		amdstd_put_chip(map, chip, adr);
	}
	mutex_unlock(&chip->mutex);
	return ret;
}

int
do_atmel_unlock(flash_map *map, flash_chip *chip, unsigned long adr, int, void *)
{
	cfi_chipset *cfi = cfi_of(map);
	// The block's own chip, not the first one: the offset is relative to its chip.
	adr += chip->start;
	mutex_lock(&chip->mutex);
	int ret = amdstd_get_chip(map, chip, adr, chip_state::UNLOCKING);
	if (!ret) {
		chip->state = chip_state::UNLOCKING;
		cfi_send_gen_cmd(0xaa, u32(cfi->unlock_addr1), chip->start, map, cfi);
		map->write(map, cfi_build_cmd(0x70, map, cfi), adr);
		chip->state = chip_state::READY;
		amdstd_put_chip(map, chip, adr);
	}
	mutex_unlock(&chip->mutex);
	return ret;
}

} // namespace

int
cfi_amdstd_read(mtd_device *mtd, s64 from, size_t len, size_t *retlen, u8 *buf)
{
	flash_map *map = cfi_map_of(mtd);
	cfi_chipset *cfi = cfi_of(map);
	int chipnum = int(u64(from) >> cfi->chip_shift);
	u64 ofs = u64(from) - (u64(chipnum) << cfi->chip_shift);
	*retlen = 0;
	while (len && chipnum < cfi->chip_count) {
		const size_t part = part_in_chip(cfi, ofs, len);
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

int
cfi_amdstd_write_words(mtd_device *mtd, s64 to, size_t len, size_t *retlen, const u8 *buf)
{
	return write_words_with(mtd, to, len, retlen, buf, &locked_writer);
}

int
cfi_amdstd_panic_write(mtd_device *mtd, s64 to, size_t len, size_t *retlen, const u8 *buf)
{
	return write_words_with(mtd, to, len, retlen, buf, &panic_writer);
}

int
cfi_amdstd_write_buffers(mtd_device *mtd, s64 to, size_t len, size_t *retlen, const u8 *buf)
{
	flash_map *map = cfi_map_of(mtd);
	cfi_chipset *cfi = cfi_of(map);
	const u32 bw = map->bank_width;
	const u32 wbufsize = u32(cfi->interleave) << cfi->query->max_buf_write_size;
	int chipnum = int(u64(to) >> cfi->chip_shift);
	u64 ofs = u64(to) - (u64(chipnum) << cfi->chip_shift);
	*retlen = 0;

	if (ofs & (bw - 1)) {
		size_t head = bw - (ofs & (bw - 1));
		if (head > len)
			head = len;
		int ret = cfi_amdstd_write_words(mtd, s64(ofs + (u64(chipnum) << cfi->chip_shift)),
						 head, retlen, buf);
		if (ret)
			return ret;
		ofs += head;
		buf += head;
		len -= head;
		if (!next_chip_at_end(cfi, ofs, chipnum))
			return 0;
	}
	while (len >= 2 * bw) {
		size_t size = wbufsize - (ofs & (wbufsize - 1));
		if (size > len)
			size = len;
		size -= size & (bw - 1);
		int ret = do_write_buffer(map, &cfi->chips[chipnum], (unsigned long)ofs, buf, size);
		if (ret)
			return ret;
		ofs += size;
		buf += size;
		*retlen += size;
		len -= size;
		if (!next_chip_at_end(cfi, ofs, chipnum))
			return 0;
	}
	if (len) {
		size_t tail = 0;
		int ret = cfi_amdstd_write_words(mtd, s64(ofs + (u64(chipnum) << cfi->chip_shift)),
						 len, &tail, buf);
		*retlen += tail;
		return ret;
	}
	return 0;
}

int
cfi_amdstd_erase_varsize(mtd_device *mtd, erase_info *instr)
{
	return erase_request_done(instr, cfi_varsize_frob(mtd, do_erase_oneblock,
							  s64(instr->addr), instr->len, nullptr));
}

// A chip of one block is erased whole.
int
cfi_amdstd_erase_chip(mtd_device *mtd, erase_info *instr)
{
	if (instr->addr != 0 || instr->len != mtd->size)
		return -EINVAL;
	flash_map *map = cfi_map_of(mtd);
	cfi_chipset *cfi = cfi_of(map);
	flash_chip *chip = &cfi->chips[0];
	const unsigned long adr = unsigned(cfi->unlock_addr1);
	mutex_lock(&chip->mutex);
	int ret = amdstd_get_chip(map, chip, adr, chip_state::WRITING);
	if (ret) {
		mutex_unlock(&chip->mutex);
		return ret;
	}
	cfi_set_vpp(map, 1);
	amdstd_send_unlocked(0x80, chip, map, cfi);
	amdstd_send_unlocked(0x10, chip, map, cfi);
	chip->state = chip_state::ERASING;
	return erase_request_done(instr,
				  finish_erase(map, chip, adr, 0, map->size, "do_erase_chip"));
}

void
cfi_amdstd_sync(mtd_device *mtd)
{
	cfi_chipset *cfi = cfi_of(cfi_map_of(mtd));
	for (int i = 0; i < cfi->chip_count; i++) {
		flash_chip *chip = &cfi->chips[i];
		mutex_lock(&chip->mutex);
		while (!cfi_chip_idle(chip->state) && chip->state != chip_state::SYNCING)
			cfi_chip_sleep(chip);
		if (chip->state != chip_state::SYNCING) {
			chip->old_state = chip->state;
			chip->state = chip_state::SYNCING;
		}
		mutex_unlock(&chip->mutex);
	}
	for (int i = cfi->chip_count - 1; i >= 0; i--) {
		flash_chip *chip = &cfi->chips[i];
		mutex_lock(&chip->mutex);
		if (chip->state == chip_state::SYNCING) {
			chip->state = chip->old_state;
			wake_up(&chip->wq);
		}
		mutex_unlock(&chip->mutex);
	}
}

namespace {

int
amdstd_chip_suspend(flash_map *, flash_chip *chip)
{
	if (cfi_chip_idle(chip->state)) {
		chip->old_state = chip->state;
		chip->state = chip_state::PM_SUSPENDED;
	} else if (chip->state != chip_state::PM_SUSPENDED) {
		return -EAGAIN;
	}
	return 0;
}

void
amdstd_chip_suspend_undo(flash_chip *chip)
{
	chip->state = chip->old_state;
}

void
amdstd_chip_resume(flash_map *map, flash_chip *chip)
{
	if (chip->state == chip_state::PM_SUSPENDED) {
		chip->state = chip_state::READY;
		reset_chip(map, chip->start);
		wake_up(&chip->wq);
	} else {
		printk(KERN_ERR "Argh. Chip not in PM_SUSPENDED state upon resume()\n");
	}
}

const cfi_power_ops amdstd_power_ops = {
	.chip_suspend = amdstd_chip_suspend,
	.chip_suspend_undo = amdstd_chip_suspend_undo,
	.chip_resume = amdstd_chip_resume,
	.chip_get = amdstd_get_chip,
	.chip_read_array = reset_chip,
	.chip_put = amdstd_put_chip,
};

} // namespace

int
cfi_amdstd_suspend(mtd_device *mtd)
{
	return cfi_chips_suspend(mtd, &amdstd_power_ops);
}

void
cfi_amdstd_resume(mtd_device *mtd)
{
	cfi_chips_resume(mtd, &amdstd_power_ops);
}

// Leaves every chip in read array mode and refuses all later operations.
void
cfi_amdstd_reset(mtd_device *mtd)
{
	cfi_chips_shutdown(mtd, &amdstd_power_ops);
}

int
cfi_amdstd_reboot(notifier_block *nb, unsigned long, void *)
{
	cfi_amdstd_reset(container_of(nb, mtd_device, reboot_entry));
	return 0;
}

int
cfi_atmel_lock(mtd_device *mtd, s64 ofs, u64 len)
{
	return cfi_varsize_frob(mtd, do_atmel_lock, ofs, len, nullptr);
}

int
cfi_atmel_unlock(mtd_device *mtd, s64 ofs, u64 len)
{
	return cfi_varsize_frob(mtd, do_atmel_unlock, ofs, len, nullptr);
}

} // namespace kernel
