// The die path: a kernel access to an unmapped kernel address without a fix-up reports an
// oops and ends the run; the die chain hears of the oops first and the panic chain of the
// panic that follows, each listener logging one line. It runs only when its suite alone is
// named on the boot arguments ("ktest=mips_die"), for the boot test that expects the report,
// the listeners' lines and the panic status; under "ktest=all" it passes without acting.
#include <asm/setup.h>
#include <kernel/die_notifier.h>
#include <kernel/init/init.h>
#include <kernel/ktest.h>
#include <kernel/notifier.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>

namespace kernel {

namespace {

int
die_listener(notifier_block *, unsigned long action, void *data)
{
	const auto *args = static_cast<die_args *>(data);
	printk(KERN_ERR "ktest die listener: action %lu '%s' trap %d signal %d\n", action,
	       args->str, args->trapnr, args->signr);
	return NOTIFY_DONE;
}

int
panic_listener(notifier_block *, unsigned long action, void *data)
{
	printk(KERN_ERR "ktest panic listener: action %lu '%s'\n", action,
	       static_cast<const char *>(data));
	return NOTIFY_DONE;
}

notifier_block die_entry = {die_listener, nullptr, 0};
notifier_block panic_entry = {panic_listener, nullptr, 0};

} // namespace

KTEST(mips_die, unmapped_kernel_access_oopses)
{
	if (!ktest_named_alone("mips_die"))
		return;
	KTEST_EXPECT_EQ(register_die_notifier(&die_entry), 0);
	KTEST_EXPECT_EQ(atomic_notifier_chain_register(&panic_notifier_list, &panic_entry), 0);
	(void)*reinterpret_cast<volatile u32 *>(uintptr_t(0xfff00010));
	ktest_fail(ktest_self, __FILE__, __LINE__, "the access to an unmapped address returned");
}

} // namespace kernel
