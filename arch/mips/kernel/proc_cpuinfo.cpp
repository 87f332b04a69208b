// The text of /proc/cpuinfo: one record for the single processor, built from the record the
// processor probe filled at boot (options, ISA level, extensions, TLB, watch registers) and
// the board's system type. Position 0 is the only record.
#include <asm/cpu_data.h>
#include <asm/traps.h>
#include <kernel/cpuinfo.h>
#include <kernel/sched/process_arch.h>

#include "../adm8668/adm8668.h"

namespace kernel {

namespace {

// Other subsystems add their lines to each processor's record through this chain.
// Raw: entries join at start-up and driver set-up, and their callbacks only print.
raw_notifier_head cpuinfo_chain = RAW_NOTIFIER_INIT(cpuinfo_chain);

struct name_bit {
	u32 bit;
	const char *name;
};

// The ISA levels listed after "mips1", which every processor implements. In this listing
// bit 0 of the level word, which the probe sets for every MIPS32 and MIPS64 processor,
// stands for MIPS II, and bits 1-3 for MIPS III to V.
constexpr name_bit isa_names[] = {
	{0x1, " mips2"},		  {0x2, " mips3"},
	{0x4, " mips4"},		  {0x8, " mips5"},
	{cpu_isa::mips32r1, " mips32r1"}, {cpu_isa::mips32r2, " mips32r2"},
	{cpu_isa::mips64r1, " mips64r1"}, {cpu_isa::mips64r2, " mips64r2"},
};

constexpr name_bit ase_names[] = {
	{cpu_ase::mips16, " mips16"}, {cpu_ase::mdmx, " mdmx"},	  {cpu_ase::mips3d, " mips3d"},
	{cpu_ase::smartmips, " smartmips"}, {cpu_ase::dsp, " dsp"}, {cpu_ase::dsp2, " dsp2"},
	{cpu_ase::mt, " mt"},		{cpu_ase::vz, " vz"},
};

const char *
yes_no(bool b)
{
	return b ? "yes" : "no";
}

void
watch_line_print(seq_file *m, const cpu_record &c)
{
	seq_printf(m, "hardware watchpoint\t: %s", cpu_has(cpu_option::watch) ? "yes, " : "no\n");
	if (!cpu_has(cpu_option::watch))
		return;
	seq_printf(m, "count: %d, address/irw mask: [", int(c.watch_reg_count));
	for (u32 i = 0; i < c.watch_reg_count && i < 8; i++)
		seq_printf(m, "%s0x%04x", i ? ", " : "", c.watch_reg_masks[i]);
	seq_puts(m, "]\n");
}

void
extension_lines_print(seq_file *m, const cpu_record &c)
{
	seq_puts(m, "isa\t\t\t: mips1");
	for (const name_bit &n : isa_names)
		if (c.isa_level & n.bit)
			seq_puts(m, n.name);
	seq_puts(m, "\n");

	seq_puts(m, "ASEs implemented\t:");
	for (const name_bit &n : ase_names)
		if (c.ases & n.bit)
			seq_puts(m, n.name);
	if (cpu_has(cpu_option::eva))
		seq_puts(m, " eva");
	if (cpu_has(cpu_option::htw))
		seq_puts(m, " htw");
	seq_puts(m, "\n");
}

int
cpuinfo_show(seq_file *m, void *v)
{
	const unsigned long n = reinterpret_cast<unsigned long>(v) - 1;
	const cpu_record &c = cpu_data[n];
	const u32 prid = c.processor_id;

	if (n == 0) {
		seq_printf(m, "system type\t\t: %s\n", board_system_type());
		seq_printf(m, "machine\t\t\t: %s\n", machine_name_get());
	}
	seq_printf(m, "processor\t\t: %ld\n", long(n));
	seq_printf(m, "cpu model\t\t: %s V%d.%d", cpu_name ? cpu_name : "unknown",
		   int((prid >> 4) & 0xf), int(prid & 0xf));
	if (cpu_has(cpu_option::fpu))
		seq_printf(m, "  FPU V%d.%d", int((c.fpu_id >> 4) & 0xf), int(c.fpu_id & 0xf));
	seq_puts(m, "\n");
	seq_printf(m, "BogoMIPS\t\t: %u.%02u\n", c.udelay_val / 5000, (c.udelay_val / 50) % 100);
	seq_printf(m, "wait instruction\t: %s\n", yes_no(cpu_wait != nullptr));
	seq_printf(m, "microsecond timers\t: %s\n", yes_no(cpu_has(cpu_option::counter)));
	seq_printf(m, "tlb_entries\t\t: %d\n", int(c.tlbsize));
	seq_printf(m, "extra interrupt vector\t: %s\n", yes_no(cpu_has(cpu_option::divec)));
	watch_line_print(m, c);
	extension_lines_print(m, c);
	seq_printf(m, "shadow register sets\t: %d\n", int(c.srsets));
	seq_printf(m, "kscratch registers\t: %d\n", __builtin_popcount(c.kscratch_mask));
	seq_printf(m, "package\t\t\t: %d\n", 0);
	seq_printf(m, "core\t\t\t: %d\n", int(c.core));
	// No coherency-exception counters exist on processors without those exceptions.
	if (cpu_has(cpu_option::vce)) {
		seq_printf(m, "VCE%c exceptions\t\t: %u\n", 'D', 0u);
		seq_printf(m, "VCE%c exceptions\t\t: %u\n", 'I', 0u);
	} else {
		seq_printf(m, "VCE%c exceptions\t\t: %s\n", 'D', "not available");
		seq_printf(m, "VCE%c exceptions\t\t: %s\n", 'I', "not available");
	}
	proc_cpuinfo_notifier_args args = {m, n};
	(void)raw_notifier_call_chain(&cpuinfo_chain, 0, &args);
	seq_puts(m, "\n");
	return 0;
}

// Records are handed out as position + 1, so that position 0 is not the null end.
void *
cpuinfo_start(seq_file *, s64 *pos)
{
	return *pos == 0 ? reinterpret_cast<void *>(uintptr_t(*pos + 1)) : nullptr;
}

void *
cpuinfo_next(seq_file *m, void *, s64 *pos)
{
	++*pos;
	return cpuinfo_start(m, pos);
}

void
cpuinfo_stop(seq_file *, void *)
{
}

} // namespace

int
cpuinfo_notifier_register(notifier_block *nb)
{
	return raw_notifier_chain_register(&cpuinfo_chain, nb);
}

const seq_operations cpuinfo_op = {
	.start = cpuinfo_start,
	.stop = cpuinfo_stop,
	.next = cpuinfo_next,
	.show = cpuinfo_show,
};

} // namespace kernel
