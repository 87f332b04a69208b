// The plain bus accessors of a memory-mapped flash bank: one bank-width access at a time,
// each write fenced so consecutive command words reach the chip in program order.
#include <kernel/mtd/mtd_map.h>
#include <kernel/printk/panic.h>
#include <lib/atomic.h>
#include <lib/compiler.h>
#include <lib/string.h>

namespace kernel {

namespace {

void
bad_bank_width(const flash_map *map)
{
	panic("%s: bank width %u", map->name ? map->name : "flash", map->bank_width);
}

u32
simple_read(flash_map *map, unsigned long ofs)
{
	const uintptr_t at = reinterpret_cast<uintptr_t>(map->virt_addr) + ofs;
	switch (map->bank_width) {
	case 1:
		return *reinterpret_cast<volatile u8 *>(at);
	case 2:
		return *reinterpret_cast<volatile u16 *>(at);
	case 4:
		return *reinterpret_cast<volatile u32 *>(at);
	}
	bad_bank_width(map);
	return 0;
}

void
simple_write(flash_map *map, u32 value, unsigned long ofs)
{
	const uintptr_t at = reinterpret_cast<uintptr_t>(map->virt_addr) + ofs;
	switch (map->bank_width) {
	case 1:
		*reinterpret_cast<volatile u8 *>(at) = u8(value);
		break;
	case 2:
		*reinterpret_cast<volatile u16 *>(at) = u16(value);
		break;
	case 4:
		*reinterpret_cast<volatile u32 *>(at) = value;
		break;
	default:
		bad_bank_width(map);
	}
	smp_mb();
}

void
simple_copy_from(flash_map *map, void *to, unsigned long from, size_t len)
{
	const u8 *base = static_cast<const u8 *>(map->cached_addr ? map->cached_addr
								  : map->virt_addr);
	memcpy(to, base + from, len);
}

void
simple_copy_to(flash_map *map, unsigned long to, const void *from, size_t len)
{
	memcpy(static_cast<u8 *>(map->virt_addr) + to, from, len);
}

} // namespace

__init void
simple_map_init(flash_map *map)
{
	if (map->bank_width != 1 && map->bank_width != 2 && map->bank_width != 4)
		bad_bank_width(map);
	map->read = simple_read;
	map->copy_from = simple_copy_from;
	map->write = simple_write;
	map->copy_to = simple_copy_to;
}

} // namespace kernel
