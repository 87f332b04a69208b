// The TLB dump the machine-check report prints: every entry of the current address space
// that is in use, with both pages' physical address and attribute bits.
#include <asm/cpu_data.h>
#include <asm/mipsregs.h>
#include <asm/mm/tlb_dump.h>
#include <kernel/printk/printk.h>

namespace kernel {

namespace {

// Unused entries are parked at unique unmapped addresses from this one up.
constexpr u32 unused_entry_vpn = 0x80000000;

const char *
page_mask_name(u32 mask)
{
	switch (mask) {
	case 0x0: return "4kb";
	case 0x6000: return "16kb";
	case 0x1e000: return "64kb";
	case 0x7e000: return "256kb";
	case 0x1fe000: return "1Mb";
	case 0x7fe000: return "4Mb";
	case 0x1ffe000: return "16Mb";
	case 0x7ffe000: return "64Mb";
	case 0x1fffe000: return "256Mb";
	case 0x7fffe000: return "1Gb";
	}
	return "";
}

u64
page_physical(u32 entrylo)
{
	return (u64(entrylo) << 6) & ~u64(0xfff);
}

void
print_page(const char *format, u32 entrylo)
{
	printk(format, 8, (unsigned long long)page_physical(entrylo), int((entrylo >> 3) & 7),
	       int((entrylo >> 2) & 1), int((entrylo >> 1) & 1), int(entrylo & 1));
}

void
tlb_read(u32 index, u32 &pagemask, u32 &entryhi, u32 &lo0, u32 &lo1)
{
	write_c0_register(0, 0, index);
	__asm__ volatile("tlbr\n\tehb" ::: "memory");
	pagemask = read_c0_register(5, 0);
	entryhi = read_c0_register(10, 0);
	lo0 = read_c0_register(2, 0);
	lo1 = read_c0_register(3, 0);
}

} // namespace

void
tlb_dump_all()
{
	u32 saved_pagemask = read_c0_register(5, 0);
	u32 saved_entryhi = read_c0_register(10, 0);
	u32 saved_index = read_c0_register(0, 0);
	u32 asid = saved_entryhi & 0xff;

	for (u32 i = 0; i < cpu_data[0].tlbsize; i++) {
		u32 pagemask, entryhi, lo0, lo1;
		tlb_read(i, pagemask, entryhi, lo0, lo1);
		if ((entryhi & ~0x1ffffu) == unused_entry_vpn || (entryhi & 0xff) != asid)
			continue;
		printk("Index: %2d pgmask=%s ", int(i), page_mask_name(pagemask));
		printk("va=%0*lx asid=%02lx\n", 8, (unsigned long)(entryhi & ~0x1fffu),
		       (unsigned long)(entryhi & 0xff));
		print_page("\t[pa=%0*llx c=%d d=%d v=%d g=%d] ", lo0);
		print_page("[pa=%0*llx c=%d d=%d v=%d g=%d]\n", lo1);
	}
	printk("\n");

	write_c0_register(10, 0, saved_entryhi);
	write_c0_register(5, 0, saved_pagemask);
	write_c0_register(0, 0, saved_index);
}

} // namespace kernel
