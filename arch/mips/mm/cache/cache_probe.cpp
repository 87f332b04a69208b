// The cache set-up at the end of architecture set-up: probes the primary caches from
// Config1, decides which of them alias, prints the geometry, picks the maintenance routines
// and fills the hooks, generates the page routines, and sets the default cache attribute and
// the protection map that carries it.
#include <asm/mm/cacheflush.h>
#include <asm/cpu_data.h>
#include <asm/mipsregs.h>
#include <asm/mm/page.h>
#include <asm/mm/pgtable.h>
#include <kernel/init/init_options.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>

#include "cache_internal.h"

namespace kernel {

u32 shm_align_mask = 0xfff;
u32 icache_size, dcache_size, scache_size;

namespace {

constexpr u32 config_m = 1u << 31;		// Config1 follows
constexpr u32 config_ib = 1u << 3;		// R4000-style: instruction cache virtually tagged
constexpr u32 config_sc = 1u << 17;		// R4000SC: secondary cache present

constexpr u32 isa_mips32_64 = 0xf0;

const char *const way_names[8] = {"direct mapped", "2-way", "3-way", "4-way",
				  "5-way", "6-way", "7-way", "8-way"};

// One primary cache from its three Config1 fields; returns its size in bytes.
__init u32
cache_decode(cache_desc &c, u32 line_field, u32 ways_field, u32 sets_field, const char *invalid)
{
	c = {};
	c.ways = u8(ways_field + 1);
	if (line_field == 0)
		return 0;
	if (line_field == 7)
		panic("%s", invalid);
	const u32 line = 2u << line_field;
	const u32 sets = 32u << ((sets_field + 1) & 7);
	const u32 size = sets * c.ways * line;
	c.linesz = u8(line);
	c.waysize = size / c.ways;
	c.waybit = u8(__builtin_ctz(c.waysize));
	c.sets = u16(size / (c.ways * line));
	return size;
}

void
aliases_decide(cpu_record &c)
{
	const u32 type = c.cputype;
	if (type >= cpu_type::mips_24k && type <= cpu_type::mips_74k) {
		if (type == cpu_type::mips_74k && (c.processor_id & 0xff) == 0x50)
			write_c0_config6(read_c0_config6() | 1u << 13);
		const u32 config7 = read_c0_config7();
		if (!(config7 & (1u << 10)) && c.icache.waysize > 4096)
			c.icache.flags |= cache_flag::aliases;
		if (config7 & (1u << 16))
			c.dcache.flags |= cache_flag::pindexed;
		else if (c.dcache.waysize > 4096)
			c.dcache.flags |= cache_flag::aliases;
	} else if (c.dcache.waysize > 4096) {
		c.dcache.flags |= cache_flag::aliases;
	}
	if (type == 53)
		c.icache.flags |= cache_flag::ic_fills_dc;
}

void
geometry_print(const cpu_record &c)
{
	printk(KERN_INFO "Primary instruction cache %ldkB, %s, %s, linesize %d bytes.\n",
	       long(icache_size >> 10), c.icache.flags & cache_flag::vtag ? "VIVT" : "VIPT",
	       way_names[(c.icache.ways - 1) & 7], int(c.icache.linesz));
	printk(KERN_INFO "Primary data cache %ldkB, %s, %s, %s, linesize %d bytes\n",
	       long(dcache_size >> 10), way_names[(c.dcache.ways - 1) & 7],
	       c.dcache.flags & cache_flag::pindexed ? "PIPT" : "VIPT",
	       c.dcache.flags & cache_flag::aliases ? "cache aliases" : "no aliases",
	       int(c.dcache.linesz));
}

void
probe_pcache()
{
	cpu_record &c = cpu_data[0];
	const u32 config = read_c0_config();
	if (!(config & config_m))
		panic("Don't know how to probe P-caches on this cpu.");
	const u32 config1 = read_c0_config1();
	icache_size = cache_decode(c.icache, (config1 >> 19) & 7, (config1 >> 16) & 7,
				   (config1 >> 22) & 7, "Invalid icache line size");
	dcache_size = cache_decode(c.dcache, (config1 >> 10) & 7, (config1 >> 7) & 7,
				   (config1 >> 13) & 7, "Invalid dcache line size");
	if (config & config_ib)
		c.icache.flags |= cache_flag::vtag;
	c.options |= cpu_option::prefetch;

	if (((c.processor_id >> 8) & 0xff) == 0x04 && (c.processor_id & 0xff) < 0x40 &&
	    !(config & config_sc) && c.icache.linesz != 16)
		panic("Improper R4000SC processor configuration detected");

	aliases_decide(c);
	geometry_print(c);

	c.scache = {};
	if (!c.scache_present)
		c.scache.flags = cache_flag::not_present;
	if ((c.isa_level & isa_mips32_64) && !(c.scache.flags & cache_flag::not_present))
		panic("Dunno how to handle MIPS32 / MIPS64 second level cache");
}

// The attribute of the unmapped cached segment and of every cached mapping: the "cca"
// option when it names one (0..7), else what Config holds.
void
coherency_attribute_set()
{
	const u32 config = read_c0_config();
	int cca = cache_coherency_attribute;
	if (cca < 0 || cca > 7)
		cca = int(config & 7);
	cache_coherency_attribute = cca;
	write_c0_register(16, 0, (config & ~7u) | u32(cca));
	_page_cachable_default = pte_cache_attr(u32(cca));
}

void
au1000_config_fix()
{
	static const u32 affected[] = {0x00030100, 0x00030201, 0x00030202, 0x01030200,
				       0x02030200, 0x02030201, 0x02030202};
	for (u32 prid : affected)
		if (cpu_data[0].processor_id == prid)
			write_c0_register(16, 0, read_c0_config() | 1u << 19);
}

void
r4k_cache_init()
{
	probe_pcache();
	cache_blast_routines_select();
	const cache_desc &d = cpu_data[0].dcache;
	const u32 way_span = u32(d.sets) * d.linesz;
	shm_align_mask = way_span > 0x1000 ? way_span - 1 : 0xfff;
	cache_hooks_fill();
	page_clear_generate();
	page_copy_generate();
	r4k_blast_dcache();
	r4k_blast_icache();
	coherency_attribute_set();
	if (cpu_data[0].cputype == 53)
		au1000_config_fix();
}

// Private writable mappings are not writable here, so that a write faults into
// copy-on-write; private and shared read-only ones differ only in the shared bit.
void
protection_map_fill()
{
	const u32 c = _page_cachable_default;
	if (pte_uses_inhibit_layout()) {
		static const u8 bits[16] = {0x31, 0x11, 0x31, 0x11, 0x21, 0x01, 0x21, 0x01,
					    0x31, 0x11, 0x33, 0x13, 0x21, 0x01, 0x23, 0x03};
		for (unsigned i = 0; i < 16; i++)
			protection_map[i] = c | bits[i];
		return;
	}
	for (unsigned i = 0; i < 16; i++) {
		if (i == 0 || i == 8)
			protection_map[i] = 0x301;	// present, cacheable non-coherent, no access
		else if (i == 10 || i == 11 || i == 14 || i == 15)
			protection_map[i] = c | 0x7;
		else
			protection_map[i] = c | 0x3;
	}
}

} // namespace

__init void
cpu_cache_init()
{
	if (cpu_has(cpu_option::r4k_cache))
		r4k_cache_init();
	protection_map_fill();
}

} // namespace kernel
