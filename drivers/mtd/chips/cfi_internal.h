// What the CFI probe and the two command sets share inside drivers/mtd/chips.
#pragma once

#include <kernel/mtd/cfi.h>
#include <kernel/mtd/mtd.h>

namespace kernel {

// Bytes of each bus word one of the interleaved chips drives (its share of the bus).
inline u32
cfi_chip_mode(const flash_map *map, const cfi_chipset *cfi)
{
	return map->bank_width / u32(cfi->interleave);
}

// Bytes one query offset spans on the bus.
inline u32
cfi_query_stride(const cfi_chipset *cfi)
{
	return u32(cfi->interleave * cfi->device_width);
}

// All ones in every byte of a bus word.
[[nodiscard]] bus_word cfi_all_ones(const flash_map *map);

// The bus word of bank-width bytes at buf, first byte lowest (the board's bus is
// little-endian).
[[nodiscard]] bus_word cfi_word_from_bytes(const u8 *buf, const flash_map *map);
// The word with its byte k (bits 8k and up) replaced.
[[nodiscard]] inline bus_word
cfi_word_with_byte(bus_word w, u32 k, u8 b)
{
	return (w & ~(0xffu << (8 * k))) | u32(b) << (8 * k);
}

// The map's optional hooks around programming.
void cfi_set_vpp(flash_map *map, int on);
void cfi_invalidate(flash_map *map, unsigned long ofs, size_t len);

// Waits us microseconds without the chip mutex: a busy delay and a yield below a
// millisecond, a sleep of whole milliseconds above.
void cfi_chip_wait_us(flash_chip *chip, u32 us) REQUIRES(chip->mutex);

// Sleeps on chip->wq without the chip mutex (held on entry and on return).
void cfi_chip_sleep(flash_chip *chip) REQUIRES(chip->mutex);
// Drops the chip mutex for a 1 us pause and a yield.
void cfi_chip_pause(flash_chip *chip) REQUIRES(chip->mutex);

// The device's erase regions from the query, replicated for every chip; with_lockmaps gives
// each region a lock bitmap. 0, or -EINVAL (after the "Sum of regions" warning) or -ENOMEM;
// nothing is left allocated on failure.
[[nodiscard]] int cfi_build_erase_regions(mtd_device *mtd, const cfi_chipset *cfi,
					  bool with_lockmaps);
void cfi_free_erase_regions(mtd_device *mtd);

// The fields every command set gives the device of the chips behind map: NOR flash,
// writeable bit by bit, its name and write-buffer size.
void cfi_fill_nor_device(mtd_device *mtd, flash_map *map, const cfi_chipset *cfi);

// The chipset the map's probe left.
inline cfi_chipset *
cfi_of(flash_map *map)
{
	return static_cast<cfi_chipset *>(map->chip_private);
}

inline flash_map *
cfi_map_of(mtd_device *mtd)
{
	return static_cast<flash_map *>(mtd->driver_private);
}

} // namespace kernel
