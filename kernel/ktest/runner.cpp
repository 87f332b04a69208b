// The in-kernel test runner: finds the suites named on the boot loader's arguments, runs
// their cases in link order, and prints one line per case and the closing count. It is
// linked only into the test image.
#include <stdarg.h>

#include <kernel/init.h>
#include <kernel/ktest.h>
#include <kernel/printk.h>
#include <kernel/signal.h>
#include <kernel/task_state.h>
#include <lib/string.h>
#include <lib/vsprintf.h>

extern "C" const kernel::ktest_case __kernel_tests_start[], __kernel_tests_end[];

namespace kernel {

namespace {

constexpr char suite_option[] = "ktest=";

// The boot loader's argument vector holds cached kernel-segment addresses.
const char *const *
boot_loader_argv(u32 &argc)
{
	argc = boot_args[0];
	return reinterpret_cast<const char *const *>(uintptr_t(boot_args[1]));
}

bool
suite_requested(const char *suite)
{
	u32 argc;
	const char *const *argv = boot_loader_argv(argc);
	if (!argv)
		return false;
	const size_t prefix = sizeof suite_option - 1;
	for (u32 i = 1; i < argc; i++) {
		const char *arg = argv[i];
		if (!arg || strncmp(arg, suite_option, prefix))
			continue;
		if (!strcmp(arg + prefix, "all") || !strcmp(arg + prefix, suite))
			return true;
	}
	return false;
}

bool
any_suite_requested()
{
	u32 argc;
	const char *const *argv = boot_loader_argv(argc);
	for (u32 i = 1; argv && i < argc; i++)
		if (argv[i] && !strncmp(argv[i], suite_option, sizeof suite_option - 1))
			return true;
	return false;
}

} // namespace

bool
ktest_streq(const char *a, const char *b)
{
	if (!a || !b)
		return a == b;
	return !strcmp(a, b);
}

void
ktest_fail(ktest_result *self, const char *file, int line, const char *fmt, ...)
{
	char why[256];
	va_list ap;
	va_start(ap, fmt);
	vscnprintf(why, sizeof why, fmt, ap);
	va_end(ap);
	self->failures++;
	printk(KERN_INFO "    %s:%d: %s\n", file, line, why);
}

void
ktest_main()
{
	if (!any_suite_requested())
		return;
	int passed = 0, failed = 0;
	for (const ktest_case *c = __kernel_tests_start; c < __kernel_tests_end; c++) {
		if (!suite_requested(c->suite))
			continue;
		ktest_result result = {0};
		c->run(&result);
		// The suites run in a kernel thread, which never returns to user mode to take a
		// signal: one that a case provoked (a simulated user fault) ends with the case.
		flush_signals(get_current());
		printk(KERN_INFO "%s %s.%s\n", result.failures ? "FAIL" : "ok", c->suite, c->name);
		if (result.failures)
			failed++;
		else
			passed++;
	}
	printk(KERN_INFO "%d passed, %d failed\n", passed, failed);
}

} // namespace kernel
