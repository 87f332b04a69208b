// The knobs and records of every double, and reset(). They live apart from the doubles, so
// that a test program that defines a service itself does not pull in the double of it.
#include "host_doubles.h"

#include <kernel/printk/printk.h>

namespace host_double {

std::vector<unsigned> taints;

bool slab_ready;

kernel::task_struct *current = task(0);
int pid = 1;
std::function<void()> on_schedule;
long task_state;
std::vector<kernel::task_struct *> woken_tasks;
bool signal_is_pending;
bool fatal_signal_is_pending;
int wake_up_calls;

kernel::cred credentials;
bool has_syslog;

int live_page_allocations;
unsigned last_page_order;

int lock_faults;
int readers;
bool writer;

kernel::module *loaded_module;
const char *nested_message;
std::vector<std::string> module_requests;
int module_refs;

kernel::u64 clock_ns;
unsigned long udelay_us;

std::vector<int> dump_reasons;
int dump_stack_calls;
bool debug_locks = true;
bool bootmem_fails;

std::vector<kernel::boot_option> boot_options;

kernel::task_struct *
task(int n)
{
	static char tasks[8];
	return reinterpret_cast<kernel::task_struct *>(&tasks[n]);
}

// Counters that tests read across a reset (live cache objects, grace periods, wake-ups,
// page allocations, module references, the signal state) stay as they are.
void
reset()
{
	reset_env();
	taints.clear();
	slab_ready = false;
	current = task(0);
	pid = 1;
	on_schedule = nullptr;
	task_state = 0;
	woken_tasks.clear();
	credentials = {};
	has_syslog = false;
	lock_faults = 0;
	loaded_module = nullptr;
	nested_message = nullptr;
	module_requests.clear();
	clock_ns = 0;
	udelay_us = 0;
	dump_reasons.clear();
	dump_stack_calls = 0;
	debug_locks = true;
	bootmem_fails = false;
	boot_options.clear();
	kernel::kptr_restrict = 0;
}

} // namespace host_double
