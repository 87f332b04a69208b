// Warning reports: a programming error was caught; the report shows where, and the kernel
// goes on with a taint flag set.
#include <kernel/module/module.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/task_ident.h>
#include <kernel/sched/task_state.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

void
warn_report(const char *file, int line, void *caller, unsigned taint, const char *fmt,
	va_list *args)
{
	printk(KERN_WARNING "------------[ cut here ]------------\n");
	printk(KERN_WARNING "WARNING: CPU: %d PID: %d at %s:%d %pS()\n", 0,
		get_current() ? __task_pid_nr_ns(get_current(), PIDTYPE_PID, nullptr) : 0,
		file, line, caller);
	if (fmt)
		vprintk(fmt, *args);
	modules_list_print();
	dump_stack();
	print_oops_end_marker();
	// Lock debugging stays valid: a warning does not corrupt lock state.
	add_taint(taint, LOCKDEP_STILL_OK);
}

} // namespace

void
warn_slowpath_fmt(const char *file, int line, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	warn_report(file, line, __builtin_return_address(0), TAINT_WARN, fmt, &args);
	va_end(args);
}

void
warn_slowpath_fmt_taint(const char *file, int line, unsigned taint, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	warn_report(file, line, __builtin_return_address(0), taint, fmt, &args);
	va_end(args);
}

void
warn_slowpath_null(const char *file, int line)
{
	warn_report(file, line, __builtin_return_address(0), TAINT_WARN, nullptr, nullptr);
}

} // namespace kernel
