// The "workqueue" bus as a program sees it, on a sysfs mount of its own: the unbound
// "writeback" queue is a virtual device with its kind, maximum, pool and the attributes of
// that pool, and each writable file takes its good values and refuses the bad ones with
// the errors a user should see (a mask without a processor included: no worker could run
// the queue's items). Every value is put back afterwards. One line per case and the
// closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr const char *SYS = "/sys-workqueue_devices";

const char *
queue_file(const char *name)
{
	static char paths[2][160];
	static int which;
	char *out = paths[which ^= 1];
	text_append(text_append(text_append(out, SYS), "/bus/workqueue/devices/writeback/"),
		    name);
	return out;
}

struct write_case {
	const char *file;
	const char *text;
	long result;
	const char *reads;	// the file's text afterwards
};

void
writes_check(const char *name, const write_case *cases, unsigned count)
{
	for (unsigned i = 0; i < count; i++) {
		const write_case &c = cases[i];
		const long got = write_file(queue_file(c.file), c.text);
		char text[32];
		(void)read_file(queue_file(c.file), text, sizeof text);
		if (got != c.result || !text_equal(text, c.reads)) {
			print("%s \"%s\": %ld, reads %s", c.file, c.text, got, text);
			check(name, false, "a write gave the wrong result");
			return;
		}
	}
	check(name, true);
}

void
files_of_an_unbound_queue()
{
	char target[160] = {};
	char link[160];
	text_append(text_append(link, SYS), "/bus/workqueue/devices/writeback");
	(void)sys_readlink(link, target, sizeof target - 1);
	check("writeback_is_a_virtual_device",
	      text_find(target, "devices/virtual/workqueue/writeback") != nullptr, target);
	check_file_text("an_unbound_queue_is_not_per_cpu", queue_file("per_cpu"), "0\n");
	check_file_text("its_maximum_is_the_default", queue_file("max_active"), "256\n");
	check_file_text("its_pool_runs_at_nice_0", queue_file("nice"), "0\n");
	check_file_text("on_the_one_processor", queue_file("cpumask"), "1\n");
	check_file_text("with_numa_affinity", queue_file("numa"), "1\n");
	char ids[32];
	(void)read_file(queue_file("pool_ids"), ids, sizeof ids);
	check("pool_ids_names_node_0_and_a_pool",
	      starts_with(ids, "0:") && ids[2] >= '0' && ids[2] <= '9' &&
		      text_find(ids, "\n") == ids + text_length(ids) - 1,
	      ids);
}

void
writes()
{
	static const write_case max_active[] = {
		{"max_active", "0", -EINVAL, "256\n"},
		{"max_active", "-3", -EINVAL, "256\n"},
		{"max_active", "many", -EINVAL, "256\n"},
		{"max_active", "8\n", 2, "8\n"},
		{"max_active", "256", 3, "256\n"},
	};
	writes_check("max_active_takes_positive_numbers", max_active,
		     sizeof max_active / sizeof max_active[0]);
	static const write_case nice[] = {
		{"nice", "25", -EINVAL, "0\n"},
		{"nice", "-21", -EINVAL, "0\n"},
		{"nice", "low", -EINVAL, "0\n"},
		{"nice", "-5\n", 3, "-5\n"},
		{"nice", "19", 2, "19\n"},
	};
	char before[32], after[32];
	(void)read_file(queue_file("pool_ids"), before, sizeof before);
	writes_check("nice_takes_minus_20_to_19", nice, sizeof nice / sizeof nice[0]);
	(void)read_file(queue_file("pool_ids"), after, sizeof after);
	check("another_nice_is_another_pool", !text_equal(before, after), after);
	check_eq("nice_back_to_0", write_file(queue_file("nice"), "0"), 1);
	static const write_case cpumask[] = {
		{"cpumask", "0", -EINVAL, "1\n"},
		{"cpumask", "2", -EOVERFLOW, "1\n"},
		{"cpumask", "zz", -EINVAL, "1\n"},
		{"cpumask", "1\n", 2, "1\n"},
	};
	writes_check("cpumask_takes_a_mask_of_possible_processors", cpumask,
		     sizeof cpumask / sizeof cpumask[0]);
	static const write_case numa[] = {
		{"numa", "0", 1, "0\n"},
		{"numa", "yes", -EINVAL, "0\n"},
		{"numa", "1\n", 2, "1\n"},
	};
	writes_check("numa_takes_a_number", numa, sizeof numa / sizeof numa[0]);
}

} // namespace

int
main()
{
	if (sys_mkdir(SYS, 0755) != 0 || sys_mount("sysfs", SYS, "sysfs", 0, 0) != 0) {
		check("sysfs_mount", false, "cannot mount sysfs");
		return check_summary();
	}
	files_of_an_unbound_queue();
	writes();
	(void)sys_umount2(SYS, 0);
	return check_summary();
}
