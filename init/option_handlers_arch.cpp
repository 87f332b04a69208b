// Handlers of the start-up options that change the processor record or the boot memory map
// directly: the probe and the memory map exist before the option passes run, so these act at
// once instead of leaving a setting behind.
#include <asm/cpu_data.h>
#include <asm/mm/memory_map.h>
#include <asm/mipsregs.h>
#include <asm/setup.h>
#include <lib/compiler.h>
#include <kernel/errno.h>
#include <kernel/init/init_options.h>
#include <lib/text/cmdline.h>

namespace kernel {

bool htw_disabled;
bool dsp_disabled;
bool fpu_disabled;

namespace {

constexpr u32 pwctl_walker_enable = 1u << 31;

__init int
nohtw_setup(char *)
{
	cpu_data[0].options &= ~cpu_option::htw;
	htw_disabled = true;
	write_c0_pwctl(read_c0_pwctl() & ~pwctl_walker_enable);
	return 1;
}

__init int
nodsp_setup(char *)
{
	cpu_data[0].ases &= ~(cpu_ase::dsp | cpu_ase::dsp2);
	dsp_disabled = true;
	return 1;
}

__init int
nofpu_setup(char *)
{
	cpu_data[0].options &= ~cpu_option::fpu;
	fpu_disabled = true;
	return 1;
}

// "mem=size[@start]": the first one replaces the board's map, each adds a RAM region.
__init int
mem_setup(char *val)
{
	if (!val)
		return -EINVAL;
	if (!arch_user_memory_map) {
		arch_memory_map.count = 0;
		arch_user_memory_map = true;
	}
	char *end;
	u64 size = memparse(val, &end);
	u64 start = 0;
	if (*end == '@')
		start = memparse(end + 1, &end);
	arch_memory_region_add(static_cast<u32>(start), static_cast<u32>(size), memory_ram);
	return 0;
}

// "rd_start" and "rd_size" in either order give start and start + size.
__init int
rd_start_setup(char *val)
{
	if (!val)
		return -EINVAL;
	u32 start = static_cast<u32>(memparse(val, nullptr));
	initrd_start = start;
	initrd_end += start;
	return 0;
}

__init int
rd_size_setup(char *val)
{
	if (!val)
		return -EINVAL;
	initrd_end += static_cast<u32>(memparse(val, nullptr));
	return 0;
}

} // namespace

boot_option_register(nohtw, "nohtw", nohtw_setup);
boot_option_register(nodsp, "nodsp", nodsp_setup);
boot_option_register(nofpu, "nofpu", nofpu_setup);
early_option_register(mem, "mem", mem_setup);
early_option_register(rd_size, "rd_size", rd_size_setup);
early_option_register(rd_start, "rd_start", rd_start_setup);

} // namespace kernel
