// What the set-up of the AMD/Fujitsu command set, its operations and its OTP areas share
// (cfi_cmdset_0002.cpp, cfi_cmdset_0002_ops.cpp, cfi_cmdset_0002_otp.cpp); the operations
// take and give what the mtd_device slots do.
#pragma once

#include <kernel/mtd/cfi.h>
#include <kernel/mtd/mtd.h>

namespace kernel {

struct notifier_block;

// The chip state machine and the primitives the operations share
// (cfi_cmdset_0002_ops.cpp). AA at U1, 55 at U2, then cmd at U1, relative to the chip.
void amdstd_send_unlocked(u8 cmd, const flash_chip *chip, flash_map *map,
			  const cfi_chipset *cfi);
// The toggle bits have stopped: two reads at adr agree.
[[nodiscard]] bool amdstd_chip_ready(flash_map *map, unsigned long adr);
// With the chip mutex held (and on return): 0 once the chip can take an operation of mode,
// -EIO after the reboot reset or a chip stuck showing its status. May sleep.
[[nodiscard]] int amdstd_get_chip(flash_map *map, flash_chip *chip, unsigned long adr,
				  chip_state mode) REQUIRES(chip->mutex);
// Wakes the tasks waiting for the chip; mutex held.
void amdstd_put_chip(flash_map *map, flash_chip *chip, unsigned long adr) REQUIRES(chip->mutex);
// Programs one bus word at chip-relative adr (mode WRITING, or OTP_WRITE inside the secured
// area), unless it already holds datum; up to four attempts, then -EIO. Takes the mutex.
[[nodiscard]] int amdstd_write_oneword(flash_map *map, flash_chip *chip, unsigned long adr,
				       bus_word datum, chip_state mode);

// The secured area of chips with one-time-programmable registers (cfi_cmdset_0002_otp.cpp).
void amdstd_otp_enter(flash_map *map, const flash_chip *chip);
void amdstd_otp_leave(flash_map *map, const flash_chip *chip);
int cfi_amdstd_get_fact_prot_info(mtd_device *mtd, size_t len, size_t *retlen,
				  otp_region *buf);
int cfi_amdstd_get_user_prot_info(mtd_device *mtd, size_t len, size_t *retlen,
				  otp_region *buf);
int cfi_amdstd_read_fact_prot_reg(mtd_device *mtd, s64 from, size_t len, size_t *retlen,
				  u8 *buf);
int cfi_amdstd_read_user_prot_reg(mtd_device *mtd, s64 from, size_t len, size_t *retlen,
				  u8 *buf);
int cfi_amdstd_write_user_prot_reg(mtd_device *mtd, s64 to, size_t len, size_t *retlen,
				   const u8 *buf);
int cfi_amdstd_lock_user_prot_reg(mtd_device *mtd, s64 from, size_t len);
// The 8-byte secured silicon of some chips, read through both OTP read slots.
int cfi_amdstd_secsi_read(mtd_device *mtd, s64 from, size_t len, size_t *retlen, u8 *buf);

// Block locks of the chips that have them (0x001F device 0x00D6).
int cfi_atmel_lock(mtd_device *mtd, s64 ofs, u64 len);
int cfi_atmel_unlock(mtd_device *mtd, s64 ofs, u64 len);

int cfi_amdstd_read(mtd_device *mtd, s64 from, size_t len, size_t *retlen, u8 *buf);
// Word programming, and write-buffer programming where the chip announces a buffer time.
int cfi_amdstd_write_words(mtd_device *mtd, s64 to, size_t len, size_t *retlen, const u8 *buf);
int cfi_amdstd_write_buffers(mtd_device *mtd, s64 to, size_t len, size_t *retlen,
			     const u8 *buf);
// Word programming without locks or sleeping, for a system that panics.
int cfi_amdstd_panic_write(mtd_device *mtd, s64 to, size_t len, size_t *retlen, const u8 *buf);
// Block erase, and whole-chip erase for chips of a single block.
int cfi_amdstd_erase_varsize(mtd_device *mtd, erase_info *instr);
int cfi_amdstd_erase_chip(mtd_device *mtd, erase_info *instr);
void cfi_amdstd_sync(mtd_device *mtd);
int cfi_amdstd_suspend(mtd_device *mtd);
void cfi_amdstd_resume(mtd_device *mtd);
// Leaves every chip in read array mode and refuses all later operations.
void cfi_amdstd_reset(mtd_device *mtd);
int cfi_amdstd_reboot(notifier_block *nb, unsigned long action, void *data);

} // namespace kernel
