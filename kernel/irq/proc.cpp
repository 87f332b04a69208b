// The text of /proc/interrupts: a header with one column per CPU, one line per interrupt
// number that has an action or a count, and the architecture's "ERR" line. The proc file
// system calls irq_show_interrupts once per position; /proc/irq is not created in this
// build, so its hooks do nothing.
#include <stdarg.h>

#include <kernel/irq/irqflags.h>
#include <lib/text/vsprintf.h>

#include "internals.h"

namespace kernel {

namespace {

// The number column's width, computed at position 0 for all later positions.
int number_width = 3;

int
number_width_for(unsigned count)
{
	int width = 3;
	for (unsigned j = 1000; j <= count && width < 10; j *= 10)
		width++;
	return width;
}

void
chip_column_print(irq_seq *m, irq_descriptor *desc)
{
	const irq_chip *chip = desc->data.chip;
	if (chip && chip->print_chip)
		chip->print_chip(&desc->data, m);
	else if (chip)
		irq_seq_printf(m, " %8s", chip->name ? chip->name : "-");
	else
		irq_seq_printf(m, " %8s", "None");
}

} // namespace

void
irq_seq_printf(irq_seq *m, const char *fmt, ...)
{
	if (m->count + 1 >= m->size) {
		m->overflow = true;
		return;
	}
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(m->buf + m->count, m->size - m->count, fmt, ap);
	va_end(ap);
	if (size_t(n) >= m->size - m->count) {
		m->overflow = true;
		m->count = m->size - 1;
	} else {
		m->count += size_t(n);
	}
}

int
irq_show_interrupts(irq_seq *m, int pos)
{
	if (pos > int(NR_IRQS))
		return 0;
	if (pos == int(NR_IRQS)) {
		irq_show_error_count(m, number_width);
		return 0;
	}
	if (pos == 0) {
		number_width = number_width_for(NR_IRQS);
		irq_seq_printf(m, "%*s", number_width + 8, "");
		irq_seq_printf(m, "CPU%-8d", 0);
		irq_seq_printf(m, "\n");
	}

	unsigned irq = unsigned(pos);
	irq_descriptor *desc = irq_to_desc(irq);
	irq_guard off;
	u32 count = irq_total_count(irq);
	if (!desc->action && !count)
		return 0;
	irq_seq_printf(m, "%*d: ", number_width, pos);
	irq_seq_printf(m, "%10u ", count);
	chip_column_print(m, desc);
	if (desc->data.domain)
		irq_seq_printf(m, " %*d", number_width, int(desc->data.hwirq));
	if (desc->name)
		irq_seq_printf(m, "-%-8s", desc->name);
	for (irq_action *a = desc->action; a; a = a->next)
		irq_seq_printf(m, a == desc->action ? "  %s" : ", %s", a->name);
	irq_seq_printf(m, "\n");
	return 0;
}

size_t
irq_interrupts_text(char *buf, size_t size)
{
	irq_seq m = {buf, size, 0, false};
	if (size)
		buf[0] = '\0';
	size_t needed = 0;
	for (int pos = 0; pos <= int(NR_IRQS); pos++) {
		// Each position is measured in a scratch line so the full length is known even
		// when buf is too small.
		char line[160];
		irq_seq one = {line, sizeof line, 0, false};
		(void)irq_show_interrupts(&one, pos);
		needed += one.count;
		if (one.count)
			irq_seq_printf(&m, "%s", line);
	}
	return needed;
}

void
irq_proc_init()
{
}

void
irq_proc_add_line(unsigned, irq_descriptor *)
{
}

// A handler's directory lives under its line's, and no line has one in this build.
void
irq_proc_add_handler(unsigned, irq_action *action)
{
	action->proc_dir = nullptr;
}

void
irq_proc_remove_handler(irq_action *)
{
}

} // namespace kernel
