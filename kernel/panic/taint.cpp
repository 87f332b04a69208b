// The taint mask: flags that make later reports less trustworthy, shown in every report as
// one letter per flag. Flags are only ever set.
//
// Lock: the mask is changed with interrupts disabled.
#include <kernel/irq/irqflags.h>
#include <kernel/locking/debug_locks.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>

namespace kernel {

namespace {

unsigned long taint_mask;

// The letter of each flag from 1 on, in this order.
constexpr char TAINT_LETTERS[] = "FSRMBUDAWCIOEL";
constexpr unsigned TAINT_FIRST = 1;
constexpr unsigned TAINT_COUNT = sizeof(TAINT_LETTERS) - 1;

char taint_text[25];
static_assert(sizeof("Tainted: ") - 1 + TAINT_COUNT < sizeof(taint_text));

} // namespace

void
add_taint(unsigned flag, lockdep_ok lockdep)
{
	if (lockdep == LOCKDEP_NOW_UNRELIABLE && debug_locks_off())
		printk(KERN_WARNING "Disabling lock debugging due to kernel taint\n");
	irq_guard irqs;
	taint_mask |= 1ul << flag;
}

bool
test_taint(unsigned flag)
{
	return taint_mask & (1ul << flag);
}

unsigned long
taint_mask_get()
{
	return taint_mask;
}

const char *
taint_string()
{
	if (!taint_mask)
		return "Not tainted";
	char *s = taint_text;
	for (const char *p = "Tainted: "; *p; p++)
		*s++ = *p;
	for (unsigned i = 0; i < TAINT_COUNT; i++)
		*s++ = test_taint(TAINT_FIRST + i) ? TAINT_LETTERS[i] : ' ';
	*s = '\0';
	return taint_text;
}

} // namespace kernel
