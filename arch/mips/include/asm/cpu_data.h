// The record of the single processor, filled once by the probe at boot. Every MIPS-specific
// part of the kernel reads its options here instead of testing the hardware again.
#pragma once

#include <kernel/types.h>

namespace kernel {

namespace cpu_option {
constexpr u64 tlb = 0x1, r4k_exceptions = 0x2, r3k_cache = 0x4, r4k_cache = 0x8,
	      tx39_cache = 0x10, fpu = 0x20, fpu_32_registers = 0x40, counter = 0x80,
	      watch = 0x100, divec = 0x200, vce = 0x400, mcheck = 0x2000, ejtag = 0x4000,
	      nofpuex = 0x8000, llsc = 0x10000, vint = 0x80000, veic = 0x100000,
	      ulri = 0x200000, pci = 0x400000, rixi = 0x800000, micromips = 0x1000000,
	      tlbinv = 0x2000000, segments = 0x4000000, eva = 0x80000000,
	      htw = u64(1) << 32, rixiex = u64(1) << 33, maar = u64(1) << 34;
}

namespace cpu_ase {
constexpr u32 mips16 = 0x1, mdmx = 0x2, mips3d = 0x4, smartmips = 0x8, dsp = 0x10, mt = 0x20,
	      dsp2 = 0x40, vz = 0x80, msa = 0x100;
}

namespace cpu_isa {
constexpr u32 mips1 = 0x1, mips2 = 0x2, mips3 = 0x4, mips4 = 0x8, mips32r1 = 0x10,
	      mips32r2 = 0x20, mips64r1 = 0x40, mips64r2 = 0x80;
}

// Processor types the kernel tells apart.
namespace cpu_type {
constexpr u32 unknown = 0, mips_4kc = 46, mips_4kec = 47, mips_4ksc = 48, mips_24k = 49,
	      mips_34k = 50, mips_1004k = 51, mips_74k = 52, mips_m14kc = 62,
	      mips_m14kec = 63, interaptiv = 64, p5600 = 65, proaptiv = 66, mips_1074k = 67,
	      m5150 = 68, mips_5kc = 69, mips_5ke = 70, mips_20kc = 71, mips_25kf = 72;
}

constexpr u32 cache_attr_uncached = 2, cache_attr_uncached_accelerated = 7;

// One cache level as the cache probe found it; line 0 means the cache is absent.
struct task_struct;

struct cache_desc {
	u32 waysize;	// bytes per way
	u16 sets;
	u8 ways;
	u8 linesz;
	u8 waybit;	// log2 of the way size
	u8 flags;	// cache_flag bits (asm/mm/cacheflush.h)
};

struct cpu_record {
	u32 asid_cache;
	u32 ases;
	u64 options;
	u32 udelay_val;
	u32 processor_id;
	u32 fpu_id;
	u32 cputype;
	u32 isa_level;
	u32 tlbsize;
	u32 tlbsizevtlb;
	u32 tlbsizeftlbsets;
	u32 tlbsizeftlbways;
	bool scache_present;
	u8 kscratch_mask;
	u32 writecombine;
	u32 core;
	u32 srsets;
	u32 watch_reg_count;	// implemented watch registers (up to 8)
	u32 watch_reg_use_cnt;	// of which the kernel uses (up to 4)
	u16 watch_reg_masks[8];
	cache_desc icache, dcache, scache;
	u32 htw_pause_count;	// nesting of page-table walker pauses
};

extern cpu_record cpu_data[1];
extern const char *cpu_name;

inline bool cpu_has(u64 option) { return cpu_data[0].options & option; }

void cpu_identify();
void cpu_config_decode();
void cpu_identity_report();
void cpu_bugs_check();
void watch_registers_probe(cpu_record &c);
void watch_registers_clear();
// Loads the task's watch points into the pairs in use (its WatchHi values with the global
// bit set and the hit bits cleared).
void watch_registers_install(const task_struct *task);
// After a watch exception: the current task's WatchHi values take the hit bits.
void watch_registers_read();

} // namespace kernel
