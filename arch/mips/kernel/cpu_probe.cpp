// The processor probe: identifies the core from PRId and decodes the configuration registers
// into the boot CPU's record. Only cores of the MIPS company (company 1) are known here; the
// board carries one of them.
#include <asm/cpu_data.h>
#include <asm/mipsregs.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>

namespace kernel {

// Reads the processor's identification and configuration registers once and turns them into flags
// and sizes in cpu_data[0], the record the other steps here use. cpu_identify looks the core up in
// a table, and the lookup then runs cpu_config_decode, which walks the chain of configuration
// registers. An unknown core stops the processor with a trap. cpu_identity_report and
// cpu_bugs_check only read the finished record, so they need cpu_identify to have run first.
cpu_record cpu_data[1];
// Stays null until a table entry matches; cpu_identify treats null as an unknown processor.
const char *cpu_name;

namespace {

constexpr u32 company_mips = 1;
constexpr u32 config_more = 1u << 31;	// the next configuration register exists

struct mips_core {
	u8 implementation;
	const char *name;
	u8 type;
	bool uncached_accelerated;	// write-combining mappings use attribute 7
};

// Several implementation codes may share one type, as 0x93 and 0x96 do, so code that tests cputype
// cannot tell them apart.
const mips_core mips_cores[] = {
	{0x80, "MIPS 4Kc", cpu_type::mips_4kc, false},
	{0x81, "MIPS 5Kc", cpu_type::mips_5kc, false},
	{0x82, "MIPS 20Kc", cpu_type::mips_20kc, false},
	{0x84, "MIPS 4KEc", cpu_type::mips_4kec, false},
	{0x90, "MIPS 4KEc", cpu_type::mips_4kec, false},
	{0x86, "MIPS 4KSc", cpu_type::mips_4ksc, false},
	{0x92, "MIPS 4KSc", cpu_type::mips_4ksc, false},
	{0x88, "MIPS 25Kc", cpu_type::mips_25kf, false},
	{0x89, "MIPS 5KE", cpu_type::mips_5ke, false},
	{0x93, "MIPS 24Kc", cpu_type::mips_24k, false},
	{0x95, "MIPS 34Kc", cpu_type::mips_34k, false},
	{0x96, "MIPS 24KEc", cpu_type::mips_24k, false},
	{0x97, "MIPS 74Kc", cpu_type::mips_74k, false},
	{0x99, "MIPS 1004Kc", cpu_type::mips_1004k, false},
	{0x9a, "MIPS 1074Kc", cpu_type::mips_1074k, false},
	{0x9c, "MIPS M14Kc", cpu_type::mips_m14kc, false},
	{0x9e, "MIPS M14KEc", cpu_type::mips_m14kec, false},
	{0xa0, "MIPS interAptiv", cpu_type::interaptiv, true},
	{0xa1, "MIPS interAptiv (multi)", cpu_type::interaptiv, true},
	{0xa2, "MIPS proAptiv", cpu_type::proaptiv, true},
	{0xa3, "MIPS proAptiv (multi)", cpu_type::proaptiv, true},
	{0xa7, "MIPS M5150", cpu_type::m5150, true},
	{0xa8, "MIPS P5600", cpu_type::p5600, true},
};

// An unknown processor leaves nothing the kernel can rely on, not even the console.
[[noreturn]] void
fatal_trap()
{
	__builtin_trap();
}

// A PRId of 0x00019300 has company 1 and implementation 0x93, which selects the 24Kc entry. The
// type must be stored before cpu_config_decode runs, because the decoding branches on it. Without
// a match the decoding still runs and cputype stays unknown, which cpu_identify checks afterwards.
void
identify_mips_core(cpu_record &c)
{
	u32 impl = (c.processor_id >> 8) & 0xff;
	for (const mips_core &core : mips_cores) {
		if (core.implementation != impl)
			continue;
		c.cputype = core.type;
		cpu_name = core.name;
		if (core.uncached_accelerated)
			c.writecombine = cache_attr_uncached_accelerated;
		break;
	}
	cpu_config_decode();
}

// Valid only once decode_config0 has filled isa_level.
bool
isa_has_release2(const cpu_record &c)
{
	return c.isa_level & (cpu_isa::mips32r2 | cpu_isa::mips64r2);
}

// Example: 0x80000483 gives mmu 1, arch 0 and release 1, so the TLB option is set and isa_level
// becomes 0x31. Like the other decoders up to decode_config4, it returns the raw register so that
// the caller can test bit 31.
u32
decode_config0(cpu_record &c)
{
	u32 config0 = read_c0_config();
	u32 mmu = (config0 >> 7) & 7;
	if (mmu == 1 || mmu == 4)
		c.options |= cpu_option::tlb;
	u32 arch = (config0 >> 13) & 3, release = (config0 >> 10) & 7;
	if (arch == 0 && release == 0)
		c.isa_level = 0x11;
	else if (arch == 0 && release == 1)
		c.isa_level = 0x31;
	else if (arch == 2 && release == 0)
		c.isa_level = 0x5f;
	else if (arch == 2 && release == 1)
		c.isa_level = 0xff;
	else
		panic("Unsupported ISA type, c0.config0: %d.", (config0 >> 13) & 3);
	return config0;
}

u32
decode_config1(cpu_record &c)
{
	u32 config1 = read_c0_config1();
	if (config1 & (1u << 5))
		c.ases |= cpu_ase::mdmx;
	if (config1 & (1u << 3))
		c.options |= cpu_option::watch;
	if (config1 & (1u << 2))
		c.ases |= cpu_ase::mips16;
	if (config1 & (1u << 1))
		c.options |= cpu_option::ejtag;
	if (config1 & 1u)
		c.options |= cpu_option::fpu | cpu_option::fpu_32_registers;
	// The field holds the entry count minus one: 31 means 32 entries, and 64 is the most it can
	// express. Plain assignment gives decode_config4 a fresh base to add to.
	if (c.options & cpu_option::tlb)
		c.tlbsize = c.tlbsizevtlb = ((config1 >> 25) & 0x3f) + 1;
	return config1;
}

u32
decode_config2(cpu_record &c)
{
	u32 config2 = read_c0_config2();
	// This field is the secondary cache's line size, where zero means that there is no such cache.
	if ((config2 >> 4) & 0xf)
		c.scache_present = true;
	return config2;
}

u32
decode_config3(cpu_record &c)
{
	u32 config3 = read_c0_config3();
	// The comma keeps both assignments under the one condition.
	if (config3 & (1u << 1))
		c.ases |= cpu_ase::smartmips, c.options |= cpu_option::rixi;
	if (config3 & (1u << 12))
		c.options |= cpu_option::rixi;
	if (config3 & (1u << 10))
		c.ases |= cpu_ase::dsp;
	if (config3 & (1u << 11))
		c.ases |= cpu_ase::dsp2;
	if (config3 & (1u << 5))
		c.options |= cpu_option::vint;
	if (config3 & (1u << 6))
		c.options |= cpu_option::veic;
	if (config3 & (1u << 2))
		c.ases |= cpu_ase::mt;
	if (config3 & (1u << 13))
		c.options |= cpu_option::ulri;
	if (config3 & (3u << 14))
		c.options |= cpu_option::micromips;
	if (config3 & (1u << 23))
		c.ases |= cpu_ase::vz;
	if (config3 & (1u << 25))
		c.options |= cpu_option::segments;
	if (config3 & (1u << 28))
		c.ases |= cpu_ase::msa;
	if (config3 & (1u << 24))
		c.options |= cpu_option::htw;
	return config3;
}

// The fixed-page part of the TLB is asked for 4 KB pages; a core that refuses keeps only
// its variable part where that is safe.
__init void
decode_ftlb(cpu_record &c, u32 config4)
{
	// The page size is a request: only reading the register back shows whether the core accepted
	// it.
	write_c0_config4((config4 & ~(0x1fu << 8)) | (1u << 8));
	u32 readback = read_c0_config4();
	if (((readback >> 8) & 0x1f) != 1) {
		printk(KERN_ERR "PAGE_SIZE 0x%lx is not supported by FTLB (config4=0x%x)\n",
		       0x1000ul, readback);
		// Returning here leaves tlbsize at the variable part's count and the set and way fields
		// untouched.
		if (c.cputype == cpu_type::p5600 || c.cputype == cpu_type::proaptiv)
			return;
	}
	// Example: a low byte of 0x27 means 1 << 7 = 128 sets and 2 + 2 = 4 ways, adding 512 entries.
	c.tlbsizeftlbsets = 1u << (readback & 0xf);
	c.tlbsizeftlbways = ((readback >> 4) & 0xf) + 2;
	c.tlbsize += c.tlbsizeftlbsets * c.tlbsizeftlbways;
}

u32
decode_config4(cpu_record &c)
{
	u32 config4 = read_c0_config4();
	if (c.options & cpu_option::tlb) {
		if (((config4 >> 29) & 3) == 2)
			c.options |= cpu_option::tlbinv;
		// The two-bit field says how the low bits of the register are to be read. In case 1 they
		// extend the TLB size in steps of 64, so 64 entries and an extension of 1 make 128. In
		// cases 2 and 3 they describe the fixed-page part.
		switch ((config4 >> 14) & 3) {
		case 1:
			c.tlbsize += (config4 & 0xff) * 64;
			break;
		case 3:
			c.tlbsizevtlb += ((config4 >> 24) & 0xf) * 64;
			// The total restarts from the enlarged variable part, before decode_ftlb adds the
			// fixed part to it.
			c.tlbsize = c.tlbsizevtlb;
			decode_ftlb(c, config4);
			break;
		case 2:
			decode_ftlb(c, config4);
			break;
		}
	}
	c.kscratch_mask = u8(config4 >> 16);
	return config4;
}

void
decode_config5(cpu_record &c)
{
	u32 config5 = read_c0_config5();
	write_c0_config5(config5 & ~(1u << 2));	// user FR mode off
	if (config5 & (1u << 28))
		c.options |= cpu_option::eva;
	if (config5 & (1u << 3))
		c.options |= cpu_option::maar;
}

// Tests for separate read-inhibit and execute-inhibit exception codes by setting their enable bit
// and seeing whether it sticks. Where it does, the bit stays on. The rixi option comes from
// Config3, so this must follow the register walk.
void
probe_rixi_exceptions(cpu_record &c)
{
	constexpr u32 not_mips32 = cpu_isa::mips2 | cpu_isa::mips3 | cpu_isa::mips4 |
				   cpu_isa::mips64r1 | cpu_isa::mips64r2;
	if (!(c.options & cpu_option::rixi) || (c.isa_level & not_mips32))
		return;
	write_c0_pagegrain(read_c0_pagegrain() | (1u << 27));
	if (read_c0_pagegrain() & (1u << 27))
		c.options |= cpu_option::rixiex;
}

} // namespace

__init void
cpu_config_decode()
{
	cpu_record &c = cpu_data[0];
	// Assignment, not OR: options from an earlier run are dropped, and the decoders below add to
	// this base.
	c.options = 0x1228a;
	c.scache_present = false;
	if (c.cputype == cpu_type::p5600 || c.cputype == cpu_type::proaptiv)
		write_c0_config6(read_c0_config6() & ~(7u << 16));	// fixed pages of 4 KB

	u32 config = decode_config0(c);
	// Config1 is required, since the TLB size comes from it.
	if (!(config & config_more))
		fatal_trap();
	config = decode_config1(c);
	// A register with bit 31 clear ends the chain: config then keeps that value, so the later
	// tests fail too and no absent register is read.
	if (config & config_more)
		config = decode_config2(c);
	if (config & config_more)
		config = decode_config3(c);
	if (config & config_more)
		config = decode_config4(c);
	if (config & config_more)
		decode_config5(c);

	if (c.options & cpu_option::watch)
		watch_registers_probe(c);
	probe_rixi_exceptions(c);
	// The low ten bits of EBase hold the processor's number.
	if (isa_has_release2(c) && (c.ases & (cpu_ase::mt | cpu_ase::vz)))
		c.core = read_c0_ebase() & 0x3ff;
}

__init void
cpu_identify()
{
	cpu_record &c = cpu_data[0];
	c.fpu_id = 0;
	c.cputype = cpu_type::unknown;
	c.writecombine = cache_attr_uncached;
	c.processor_id = read_c0_prid();
	if (((c.processor_id >> 16) & 0xff) == company_mips)
		identify_mips_core(c);
	// Also catches a company other than 1, for which no lookup was made.
	if (c.cputype == cpu_type::unknown || !cpu_name)
		fatal_trap();
	if (c.options & cpu_option::fpu) {
		// No floating-point core exists on this board's processor; one that reports an FPU
		// would need coprocessor 1 enabled to read its identification.
		u32 status = read_c0_status();
		// With CU1 clear, the cfc1 below would raise a coprocessor-unusable exception. The old
		// Status goes back right after the read.
		write_c0_status(status | cp0::st_cu1);
		u32 fir;
		__asm__ volatile(".set push\n\t.set hardfloat\n\tcfc1 %0, $0\n\t.set pop"
				 : "=r"(fir));
		write_c0_status(status);
		c.fpu_id = fir;
		if ((c.isa_level & (cpu_isa::mips32r1 | cpu_isa::mips32r2 | cpu_isa::mips64r1 |
				    cpu_isa::mips64r2)) && (fir & (1u << 19)))
			c.ases |= cpu_ase::mips3d;
	}
	if (isa_has_release2(c)) {
		// The field holds the highest shadow set's number, so 0 means one set. SRSCtl exists only
		// from release 2 on, hence the fixed 1 in the other branch.
		c.srsets = ((read_c0_srsctl() >> 26) & 0xf) + 1;
		c.options |= cpu_option::pci;
	} else {
		c.srsets = 1;
	}
}

__init void
cpu_identity_report()
{
	const cpu_record &c = cpu_data[0];
	printk(KERN_INFO "CPU%d revision is: %08x (%s)\n", 0, c.processor_id, cpu_name);
	if (c.options & cpu_option::fpu)
		printk(KERN_INFO "FPU revision is: %08x\n", c.fpu_id);
}

__init void
cpu_bugs_check()
{
	const cpu_record &c = cpu_data[0];
	// The low byte of PRId is the revision; 0x22 itself is still included. The other Config7 bits
	// are written back as read.
	if (c.cputype == cpu_type::mips_34k && (c.processor_id & 0xff) <= 0x22)
		write_c0_config7(read_c0_config7() | (1u << 2));	// return prediction off
}

} // namespace kernel
