// Interrupt work. Two lock-less lists (raised and lazy): a push is a compare-and-exchange on
// the head, and draining takes the whole list at once, newest first. The flags follow each
// work through free (0), queued (pending | busy), running (busy) and free again; only
// compare-and-exchange and exchange change them, so queueing needs no lock and works from any
// context. This board has no interrupt to raise, so the tick drains both lists.
#include <kernel/irq/irq_work.h>
#include <kernel/irq/irqflags.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>

namespace kernel {

namespace {

irq_work *raised_list;
irq_work *lazy_list;

// Pushes work in front of *head; returns whether the list was empty.
bool
list_push(irq_work **head, irq_work *work)
{
	irq_work *first = __atomic_load_n(head, __ATOMIC_RELAXED);
	do
		work->next = first;
	while (!__atomic_compare_exchange_n(head, &first, work, false, __ATOMIC_SEQ_CST,
					    __ATOMIC_RELAXED));
	return first == nullptr;
}

// Sets pending and busy unless pending is set already.
bool
claim(irq_work *work)
{
	u32 flags = __atomic_load_n(&work->flags, __ATOMIC_RELAXED) & ~IRQ_WORK_PENDING;
	for (;;) {
		u32 claimed = flags | IRQ_WORK_PENDING | IRQ_WORK_BUSY;
		if (__atomic_compare_exchange_n(&work->flags, &flags, claimed, false,
						__ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
			return true;
		if (flags & IRQ_WORK_PENDING)
			return false;
	}
}

void
drain(irq_work **head)
{
	if (!irqs_disabled())
		panic("irq_work: list drained with interrupts enabled");
	if (!__atomic_load_n(head, __ATOMIC_RELAXED))
		return;
	irq_work *work = __atomic_exchange_n(head, nullptr, __ATOMIC_SEQ_CST);
	while (work) {
		irq_work *next = work->next;
		// Pending goes first, so the function may queue its own work again.
		u32 flags = __atomic_load_n(&work->flags, __ATOMIC_RELAXED) & ~IRQ_WORK_PENDING;
		__atomic_exchange_n(&work->flags, flags, __ATOMIC_SEQ_CST);
		work->func(work);
		// Claimed again meanwhile: it stays busy and pending.
		u32 expected = flags;
		__atomic_compare_exchange_n(&work->flags, &expected, flags & ~IRQ_WORK_BUSY, false,
					    __ATOMIC_SEQ_CST, __ATOMIC_RELAXED);
		work = next;
	}
}

} // namespace

void
irq_work_raise_hook()
{
}

bool
irq_work_queue(irq_work *work)
{
	if (!claim(work))
		return false;
	if (work->flags & IRQ_WORK_LAZY)
		list_push(&lazy_list, work);
	else if (list_push(&raised_list, work))
		irq_work_raise_hook();
	return true;
}

void
irq_work_run()
{
	drain(&raised_list);
	drain(&lazy_list);
}

void
irq_work_from_tick()
{
	assert_irqs_disabled();
	if (__atomic_load_n(&raised_list, __ATOMIC_RELAXED))
		drain(&raised_list);
	drain(&lazy_list);
}

void
irq_work_sync(irq_work *work)
{
	// With interrupts off no tick can come to run the work, and a work that is running
	// without pending is the caller's own frame further up: spinning would never end.
	if (irqs_disabled()) {
		if (__atomic_load_n(&work->flags, __ATOMIC_SEQ_CST) & IRQ_WORK_PENDING)
			irq_work_run();
		return;
	}
	while (__atomic_load_n(&work->flags, __ATOMIC_SEQ_CST) & IRQ_WORK_BUSY)
		__asm__ volatile("" ::: "memory");
}

} // namespace kernel
