// The header lines of stack and register dumps: where the report comes from (CPU, task,
// taint, kernel version) and the hardware name the board set at start-up.
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/task_ident.h>
#include <kernel/sched/task_state.h>
#include <kernel/utsname.h>
#include <kernel/workqueue/workqueue.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

char hardware_name[128];

int
current_pid()
{
	task_struct *task = get_current();
	if (!task)
		return 0;
	return __task_pid_nr_ns(task, PIDTYPE_PID, nullptr);
}

const char *
current_comm()
{
	task_struct *task = get_current();
	if (!task)
		return "";
	return task_comm(task);
}

const char *
uts_release()
{
	return init_utsname()->release;
}

const char *
uts_version()
{
	return init_utsname()->version;
}

} // namespace

void
dump_stack_set_hardware_name(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	vsnprintf(hardware_name, sizeof(hardware_name), fmt, args);
	va_end(args);
}

void
dump_stack_print_header(const char *log_lvl)
{
	const char *version = uts_version();
	printk("%sCPU: %d PID: %d Comm: %.20s %s %s %.*s\n", log_lvl, 0, current_pid(),
		current_comm(), taint_string(), uts_release(),
		static_cast<int>(strcspn(version, " ")), version);
	if (hardware_name[0])
		printk("%sHardware name: %s\n", log_lvl, hardware_name);
	if (get_current())
		worker_print_info(log_lvl, get_current());
}

void
show_regs_print_header(const char *log_lvl)
{
	dump_stack_print_header(log_lvl);
	task_struct *task = get_current();
	printk("%stask: %p ti: %p task.ti: %p\n", log_lvl, static_cast<void *>(task),
		static_cast<void *>(current_thread_info()),
		task ? static_cast<void *>(task_thread_info(task)) : nullptr);
}

} // namespace kernel
