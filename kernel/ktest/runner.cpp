// The in-kernel test runner: finds the suites named on the boot loader's arguments, runs
// their cases in link order, and prints one line per case and the closing count. It is
// linked only into the test image.
#include <stdarg.h>

#include <kernel/init/init.h>
#include <kernel/ktest.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/task_state.h>
#include <kernel/signal/signal.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

extern "C" const kernel::ktest_case __kernel_tests_start[], __kernel_tests_end[];

namespace kernel {

namespace {

constexpr char suite_option[] = "ktest=";

bool
suite_word_given(const char *suite)
{
	char word[64];
	snprintf(word, sizeof word, "%s%s", suite_option, suite);
	return boot_loader_word_given(word, false);
}

bool
suite_requested(const char *suite)
{
	return suite_word_given("all") || suite_word_given(suite);
}

} // namespace

bool
ktest_named_alone(const char *suite)
{
	return suite_word_given(suite) && !suite_word_given("all");
}

bool
ktest_streq(const char *a, const char *b)
{
	if (!a || !b)
		return a == b;
	return !strcmp(a, b);
}

namespace {

void
ktest_record(ktest_result *self, const char *file, int line, const char *end, const char *fmt,
	     va_list ap)
{
	char why[256];
	vscnprintf(why, sizeof why, fmt, ap);
	self->failures++;
	printk(KERN_INFO "    %s:%d: %s%s\n", file, line, why, end);
}

} // namespace

void
ktest_fail(ktest_result *self, const char *file, int line, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	ktest_record(self, file, line, "", fmt, ap);
	va_end(ap);
}

void
ktest_fail_assert(ktest_result *self, const char *file, int line, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	ktest_record(self, file, line, " (the case ends)", fmt, ap);
	va_end(ap);
}

void
ktest_main()
{
	if (!boot_loader_word_given(suite_option, true))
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
