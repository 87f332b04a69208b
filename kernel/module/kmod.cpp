// Module requests: the module loader program runs as a user-mode helper with the module's
// name as its last argument. Requests are counted so that a loop of modules requesting each
// other cannot fork helpers without end.

#include <kernel/workqueue/async.h>
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/kmod.h>
#include <kernel/module/umh.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/fork.h>
#include <lib/atomic.h>
#include <lib/text/vsprintf.h>

#include <stdarg.h>

namespace kernel {

char module_loader_path[MODULE_LOADER_PATH_LEN] = "/sbin/modprobe";

namespace {

constexpr size_t MODULE_NAME_LEN = 60;
constexpr int MAX_CONCURRENT_REQUESTS = 50;
constexpr int RUNAWAY_REPORTS = 5;

atomic_t kmod_concurrent;
int runaway_reports;

const char *const modprobe_envp[] = {
	"HOME=/",
	"TERM=vemlo",
	"PATH=/sbin:/usr/sbin:/bin:/usr/bin",
	nullptr,
};

void
free_modprobe_argv(usermodehelper_info *info)
{
	kfree(info->argv[3]);
	kfree(info->argv);
}

// Half the allowed threads, at most 50: each request may fork two tasks.
int
max_concurrent_requests()
{
	const u32 half = thread_limit / 2;
	return half < u32(MAX_CONCURRENT_REQUESTS) ? int(half) : MAX_CONCURRENT_REQUESTS;
}

int
call_modprobe(const char *module_name, int wait)
{
	char **argv = static_cast<char **>(kmalloc(5 * sizeof(char *), GFP_KERNEL));
	char *name = kstrdup(module_name, GFP_KERNEL);
	usermodehelper_info *info = nullptr;
	if (argv && name) {
		argv[0] = module_loader_path;
		argv[1] = const_cast<char *>("-q");
		argv[2] = const_cast<char *>("--");
		argv[3] = name;
		argv[4] = nullptr;
		info = call_usermodehelper_setup(module_loader_path, argv,
						 const_cast<char **>(modprobe_envp), GFP_KERNEL,
						 nullptr, free_modprobe_argv, nullptr);
	}
	if (!info) {
		kfree(name);
		kfree(argv);
		return -ENOMEM;
	}
	return call_usermodehelper_exec(info, wait | UMH_KILLABLE);
}

} // namespace

int
__request_module(bool wait, const char *fmt, ...)
{
	static bool warned;
	// The module's init function could wait for the very call that asks for it.
	if (wait && !warned && task_runs_async_call()) {
		warned = true;
		warn_slowpath_null("kernel/kmod", __LINE__);
	}
	if (!module_loader_path[0])
		return 0;

	char name[MODULE_NAME_LEN];
	va_list args;
	va_start(args, fmt);
	const int len = vsnprintf(name, sizeof(name), fmt, args);
	va_end(args);
	if (len < 0 || size_t(len) >= MODULE_NAME_LEN)
		return -ENAMETOOLONG;

	if (atomic_add_return(1, &kmod_concurrent) > max_concurrent_requests()) {
		if (runaway_reports < RUNAWAY_REPORTS) {
			runaway_reports++;
			printk(KERN_ERR "request_module: runaway loop modprobe %s\n", name);
		}
		(void)atomic_sub_return(1, &kmod_concurrent);
		return -ENOMEM;
	}
	const int result = call_modprobe(name, wait ? UMH_WAIT_PROC : UMH_WAIT_EXEC);
	(void)atomic_sub_return(1, &kmod_concurrent);
	return result;
}

} // namespace kernel
