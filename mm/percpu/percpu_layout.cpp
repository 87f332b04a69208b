// The boot layout's check and its dump. The dump prints a header line with the static,
// reserved, dynamic and unit sizes and the allocation size in atoms, then the units: per
// allocation the group number in brackets and each unit's CPU (dashes for none), as many
// allocations on one line as fit in 60 columns, rounded down to a power of two.
#include <kernel/mm/percpu/percpu.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/text/vsprintf.h>

#include "percpu_chunk.h"
#include "percpu_layout.h"

namespace kernel {

namespace {

// The room of the early boot allocations.
constexpr size_t PERCPU_DYNAMIC_EARLY_SIZE = 20u << 10;

__init int
decimal_digits(int value)
{
	int width = 1;
	while (value /= 10)
		width++;
	return width;
}

__init int
round_down_pow2(int value)
{
	int p = 1;
	while (p * 2 <= value)
		p *= 2;
	return p;
}

// The one-processor variant can serve one group only.
bool
layout_groups_verified(const pcpu_alloc_info *info)
{
	if (info->nr_groups > 1) {
		printk(KERN_CRIT "percpu: can't handle more than one groups\n");
		return false;
	}
	size_t pages = info->alloc_size / 4096;
	if (pages & (pages - 1))
		printk(KERN_WARNING "percpu: wasting %zu pages per chunk\n",
		       size_t(round_down_pow2(int(pages)) * 2 - pages));
	return true;
}

// The CPU of every unit must be a real one, seen once; every CPU needs a unit.
const char *
layout_units_check(const pcpu_alloc_info *info)
{
	unsigned int unit_of_cpu[NR_CPUS];
	for (unsigned &u : unit_of_cpu)
		u = ~0u;
	unsigned unit = 0;
	for (int g = 0; g < info->nr_groups; g++) {
		const pcpu_group_info &gi = info->groups[g];
		for (int i = 0; i < gi.nr_units; i++, unit++) {
			unsigned cpu = gi.cpu_map[i];
			if (cpu == NR_CPUS)
				continue;
			if (cpu > NR_CPUS)
				return "cpu > nr_cpu_ids";
			if (unit_of_cpu[cpu] != ~0u)
				return "unit_map[cpu] != UINT_MAX";
			unit_of_cpu[cpu] = unit;
		}
	}
	for (unsigned u : unit_of_cpu)
		if (u == ~0u)
			return "unit_map[cpu] == UINT_MAX";
	return nullptr;
}

} // namespace

__init const char *
percpu_layout_check(const pcpu_alloc_info *info, const void *base)
{
	size_t size_sum = info->static_size + info->reserved_size + info->dyn_size;
	const struct {
		bool failed;
		const char *reason;
	} checks[] = {
		{info->nr_groups <= 0, "ai->nr_groups <= 0"},
		{!base, "!base_addr"},
		{(reinterpret_cast<uintptr_t>(base) & 4095) != 0,
		 "(unsigned long)base_addr & ~PAGE_MASK"},
		{info->unit_size < size_sum, "ai->unit_size < size_sum"},
		{(info->unit_size & 4095) != 0, "ai->unit_size & ~PAGE_MASK"},
		{info->unit_size < PCPU_MIN_UNIT_SIZE, "ai->unit_size < PCPU_MIN_UNIT_SIZE"},
		{info->dyn_size < PERCPU_DYNAMIC_EARLY_SIZE,
		 "ai->dyn_size < PERCPU_DYNAMIC_EARLY_SIZE"},
	};
	for (const auto &check : checks)
		if (check.failed)
			return check.reason;
	if (!layout_groups_verified(info))
		return "pcpu_verify_alloc_info(ai) < 0";
	return layout_units_check(info);
}

__init void
percpu_layout_dump(const char *level, const pcpu_alloc_info *info)
{
	int group_width = decimal_digits(info->nr_groups);
	int cpu_width = decimal_digits(NR_CPUS);
	int units_per_alloc = int(info->alloc_size / info->unit_size);
	int width = units_per_alloc * (cpu_width + 1) + group_width + 3;
	int per_line = round_down_pow2(60 / width > 1 ? 60 / width : 1);

	char line[128];
	size_t len = 0;
	printk("%spcpu-alloc: s%zu r%zu d%zu u%zu alloc=%zu*%zu\n", level, info->static_size,
	       info->reserved_size, info->dyn_size, info->unit_size,
	       info->alloc_size / info->atom_size, info->atom_size);

	int alloc = 0;
	for (int g = 0; g < info->nr_groups; g++) {
		const pcpu_group_info &gi = info->groups[g];
		int alloc_end = alloc + gi.nr_units / units_per_alloc;
		for (int first_unit = 0; alloc < alloc_end; alloc++) {
			if (!(alloc % per_line) && len) {
				printk("%spcpu-alloc: %s\n", level, line);
				len = 0;
			}
			len += scnprintf(line + len, sizeof(line) - len, "[%0*d] ", group_width, g);
			for (int u = 0; u < units_per_alloc; u++, first_unit++) {
				unsigned cpu = gi.cpu_map[first_unit];
				if (cpu != NR_CPUS)
					len += scnprintf(line + len, sizeof(line) - len, "%0*u ",
							 cpu_width, cpu);
				else
					len += scnprintf(line + len, sizeof(line) - len, "%.*s ",
							 cpu_width, "--------");
			}
		}
	}
	if (len)
		printk("%spcpu-alloc: %s\n", level, line);
}

} // namespace kernel
