// The cost of the sysctl registry: registering and unregistering a nested table that needs a
// directory of its own (what a subsystem pays at start-up and removal), and finding an entry
// two levels down in a directory of forty entries (what every /proc/sys lookup pays).
#include <kernel/kbench.h>
#include <kernel/sysctl/sysctl_registry.h>
#include <lib/string.h>

namespace kernel {

namespace {

int bench_values[40];

constexpr sysctl_table
bench_file(const char *name, int *data)
{
	return {name, data, sizeof(int), 0644, nullptr, proc_dointvec, nullptr, nullptr, nullptr};
}

constexpr sysctl_table
bench_dir(const char *name, const sysctl_table *child)
{
	return {name, nullptr, 0, 0555, child, nullptr, nullptr, nullptr, nullptr};
}

} // namespace

KBENCH(sysctl_register_and_unregister_a_nested_table, "pair")
{
	static const sysctl_table files[] = {bench_file("a", &bench_values[0]),
					     bench_file("b", &bench_values[1]),
					     bench_file("c", &bench_values[2]), {}};
	static const sysctl_table tree[] = {bench_dir("kb_register", files), {}};
	kbench_setup_done();
	constexpr u32 rounds = 20;
	for (u32 round = 0; round < rounds; round++)
		unregister_sysctl_table(register_sysctl_table(tree));
	return rounds;
}

KBENCH(sysctl_lookup_two_levels_among_forty_entries, "lookup")
{
	static char names[40][8];
	static sysctl_table files[41];
	for (int i = 0; i < 40; i++) {
		names[i][0] = 'v';
		names[i][1] = char('a' + i / 10);
		names[i][2] = char('0' + i % 10);
		files[i] = bench_file(names[i], &bench_values[i]);
	}
	sysctl_registration *registration = register_sysctl("kb_lookup", files);
	sysctl_dir *top = &sysctl_table_root.default_set.dir;
	kbench_setup_done();
	constexpr u32 rounds = 40;
	u32 found = 0;
	for (u32 round = 0; round < rounds; round++) {
		sysctl_registration *dir_registration, *entry_registration;
		if (!sysctl_dir_lookup_entry(top, "kb_lookup", 9, &dir_registration))
			continue;
		const char *name = names[round];
		found += sysctl_dir_lookup_entry(sysctl_dir_of(dir_registration), name, strlen(name),
						 &entry_registration) != nullptr;
	}
	kbench_teardown_begins();
	unregister_sysctl_table(registration);
	return found;
}

} // namespace kernel
