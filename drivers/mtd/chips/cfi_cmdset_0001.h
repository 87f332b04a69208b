// What the set-up of the Intel/Sharp command set and its operations share (see
// cfi_cmdset_0001.cpp and cfi_cmdset_0001_ops.cpp); the operations take and give what the
// mtd_device slots do.
#pragma once

#include <kernel/mtd/cfi.h>
#include <kernel/mtd/mtd.h>

namespace kernel {

struct notifier_block;

// Feature bits of the extended table.
constexpr u32 FEATURE_ERASE_SUSPEND = 1u << 1;
constexpr u32 FEATURE_INSTANT_LOCK = 1u << 5;
constexpr u32 FEATURE_PARTITIONS = 1u << 9;

// Status register bits (of each chip), and the errors of programs and erases.
constexpr u8 SR_READY = 0x80, SR_ERASE_ERR = 0x20, SR_PROGRAM_ERR = 0x10, SR_VPP_ERR = 0x08,
	     SR_LOCKED = 0x02, SR_OTHER_PARTITION = 0x01;
constexpr u8 SR_PROGRAM_ERRORS = 0x1a, SR_ERASE_ERRORS = 0x3a;

inline cfi_pri_intelext *
intelext_of(const cfi_chipset *cfi)
{
	return static_cast<cfi_pri_intelext *>(cfi->ext_query);
}

inline bool
intelext_has(const cfi_chipset *cfi, u32 bit)
{
	return cfi->ext_query && (intelext_of(cfi)->feature_support & bit);
}

// The chip state machine (cfi_cmdset_0001_chip.cpp). Commands go to one address; status
// tests ask every interleaved chip (all) or any of them.
void intelext_send(flash_map *map, u8 cmd, unsigned long adr);
[[nodiscard]] bool intelext_all_show(flash_map *map, bus_word status, u8 mask);
[[nodiscard]] bool intelext_any_shows(flash_map *map, bus_word status, u8 mask);
// The interleaved chips' status bytes ORed together.
[[nodiscard]] u32 intelext_merged_status(flash_map *map, bus_word status);
// With the chip mutex held (and on return): 0 once the chip can take an operation of mode,
// or an error (-EIO after a reboot reset). May sleep.
[[nodiscard]] int intelext_get_chip(flash_map *map, flash_chip *chip, unsigned long adr,
				    chip_state mode) REQUIRES(chip->mutex);
// Gives the chip back, resuming an erase the operation interrupted; wakes the waiters.
void intelext_put_chip(flash_map *map, flash_chip *chip, unsigned long adr) REQUIRES(chip->mutex);
// With the mutex held: waits for the chip's operation to report ready within max_us (500 ms
// when 0). 0, or -ETIME leaving the chip in STATUS.
[[nodiscard]] int intelext_wait_op_done(flash_map *map, flash_chip *chip, unsigned long cmd_adr,
					unsigned long inval_adr, size_t inval_len, int typical_us,
					int max_us) REQUIRES(chip->mutex);

int cfi_intelext_read(mtd_device *mtd, s64 from, size_t len, size_t *retlen, u8 *buf);
// Word programming, and write-buffer programming where the chip announces a buffer time.
int cfi_intelext_write_words(mtd_device *mtd, s64 to, size_t len, size_t *retlen,
			     const u8 *buf);
int cfi_intelext_write_buffers(mtd_device *mtd, s64 to, size_t len, size_t *retlen,
			       const u8 *buf);
int cfi_intelext_writev(mtd_device *mtd, const mtd_vec *vecs, unsigned long count, s64 to,
			size_t *retlen);
int cfi_intelext_erase_varsize(mtd_device *mtd, erase_info *instr);
int cfi_intelext_lock(mtd_device *mtd, s64 ofs, u64 len);
int cfi_intelext_unlock(mtd_device *mtd, s64 ofs, u64 len);
int cfi_intelext_is_locked(mtd_device *mtd, s64 ofs, u64 len);
int cfi_intelext_point(mtd_device *mtd, s64 from, size_t len, size_t *retlen, void **virt,
		       u64 *phys);
int cfi_intelext_unpoint(mtd_device *mtd, s64 from, size_t len);
void cfi_intelext_sync(mtd_device *mtd);
int cfi_intelext_suspend(mtd_device *mtd);
void cfi_intelext_resume(mtd_device *mtd);
// Leaves every chip in read array mode and refuses all later operations.
void cfi_intelext_reset(mtd_device *mtd);
int cfi_intelext_reboot(notifier_block *nb, unsigned long action, void *data);
// Turns the simultaneous operation of some Sharp parts off (at set-up and resume).
void cfi_intelext_partition_reset(flash_map *map);

} // namespace kernel
