// The cost of the generic integer handler: one write of a bounded value and one read back,
// as a /proc/sys file of one int sees them.
#include <kernel/kbench.h>
#include <kernel/sysctl/sysctl.h>

namespace kernel {

KBENCH(sysctl_int_minmax_write_and_read, "write+read")
{
	static int value;
	static const int min = 0, max = 100000;
	static const sysctl_table table = {"bench", &value, sizeof(int), 0644, nullptr,
					   proc_dointvec_minmax, nullptr, &min, &max};
	static const char text[] = "12345\n";
	static char out[16];
	kbench_setup_done();
	size_t len = sizeof(text) - 1;
	s64 pos = 0;
	(void)proc_dointvec_minmax(&table, 1, user_ptr<void>(reinterpret_cast<uintptr_t>(text)),
				   &len, &pos);
	len = sizeof(out);
	pos = 0;
	(void)proc_dointvec_minmax(&table, 0, user_ptr<void>(reinterpret_cast<uintptr_t>(out)),
				   &len, &pos);
	return 1;
}

} // namespace kernel
