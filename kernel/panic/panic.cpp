// panic and the oops brackets. A panic prints its message, lets the dumpers save the log,
// flushes the consoles and ends the board run with PANIC_EXIT_STATUS: after the "panic"
// countdown when it is positive, at once otherwise. The board's stop is a software reset that
// carries the status, so it serves both as the restart and as the end of a halted system.
//
// Lock: panic and the oops pause run with interrupts disabled, which is the only lock they
// need on one processor.
#include <kernel/irq/irqflags.h>
#include <kernel/locking/debug_locks.h>
#include <kernel/notifier.h>
#include <kernel/printk/console.h>
#include <kernel/printk/kmsg_dump.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/random.h>
#include <kernel/reboot.h>
#include <lib/text/vsprintf.h>

#include "../printk/busy_wait.h"

namespace kernel {

int panic_reboot_seconds = 1;
int panic_on_oops = 1;
int pause_on_oops;
long (*panic_blink_hook)(int state);
u64 oops_report_id;
atomic_notifier_head panic_notifier_list = ATOMIC_NOTIFIER_INIT(panic_notifier_list);

namespace {

constexpr long PANIC_STEP_MS = 100;
constexpr long PANIC_BLINK_PERIOD_MS = 200;

char panic_text[1024];
bool pause_on_oops_flag;
int pause_on_oops_counter;

long
panic_no_blink(int)
{
	return 0;
}

// One 100 ms step of a halted system: blinks when it is time and waits.
void
panic_blink_step(long *t, long *next_blink, int *state)
{
	if (*t >= *next_blink) {
		*state ^= 1;
		*t += panic_blink_hook(*state);
		*next_blink = *t + PANIC_BLINK_PERIOD_MS;
	}
	busy_wait_ms(PANIC_STEP_MS);
	*t += PANIC_STEP_MS;
}

// The first report only arms the pause; the next one pauses pause_on_oops seconds. With one
// processor a report that finds the pause running is nested inside it and cannot outwait it,
// so it goes on at once.
void
oops_pause()
{
	if (!pause_on_oops)
		return;
	irq_guard irqs;
	if (!pause_on_oops_flag) {
		pause_on_oops_flag = true;
		return;
	}
	if (pause_on_oops_counter)
		return;
	for (pause_on_oops_counter = pause_on_oops; pause_on_oops_counter; pause_on_oops_counter--)
		busy_wait_ms(1000);
	pause_on_oops_flag = false;
}

void
oops_report_id_advance()
{
	if (!oops_report_id)
		get_random_bytes(&oops_report_id, sizeof(oops_report_id));
	else
		oops_report_id++;
}

// Ends the run; should the board not stop, restarts when asked to, else stays halted.
[[noreturn]] void
panic_stop_board(bool restart)
{
	board_panic_stop(PANIC_EXIT_STATUS);
	if (restart)
		emergency_restart();
	local_irq_enable();
	long t = 0, next_blink = 0;
	int state = 0;
	for (;;)
		panic_blink_step(&t, &next_blink, &state);
}

} // namespace

void
panic(const char *fmt, ...)
{
	local_irq_disable();
	if (console_loglevel)
		console_loglevel = 15;
	oops_in_progress++;

	va_list args;
	va_start(args, fmt);
	vscnprintf(panic_text, sizeof(panic_text), fmt, args);
	va_end(args);
	printk(KERN_EMERG "Kernel panic - not syncing: %s\n", panic_text);

	(void)atomic_notifier_call_chain(&panic_notifier_list, 0, panic_text);
	kmsg_dumpers_run(KMSG_DUMP_PANIC);

	oops_in_progress--;
	debug_locks_off();
	console_panic_flush();

	if (!panic_blink_hook)
		panic_blink_hook = panic_no_blink;

	if (panic_reboot_seconds > 0) {
		printk(KERN_EMERG "Rebooting in %d seconds..\n", panic_reboot_seconds);
		long t = 0, next_blink = 0;
		int state = 0;
		while (t < static_cast<long>(panic_reboot_seconds) * 1000)
			panic_blink_step(&t, &next_blink, &state);
	}
	if (panic_reboot_seconds != 0)
		panic_stop_board(true);

	printk(KERN_EMERG "---[ end Kernel panic - not syncing: %s\n", panic_text);
	console_panic_flush();
	panic_stop_board(false);
}

void
print_oops_end_marker()
{
	oops_report_id_advance();
	printk(KERN_WARNING "---[ end trace %016llx ]---\n",
		static_cast<unsigned long long>(oops_report_id));
}

int
oops_report_id_init()
{
	oops_report_id_advance();
	return 0;
}

void
oops_begin()
{
	debug_locks_off();
	oops_pause();
}

void
oops_end()
{
	oops_pause();
	print_oops_end_marker();
	kmsg_dumpers_run(KMSG_DUMP_OOPS);
}

} // namespace kernel
