// /proc/interrupts: positions 0 to the number of interrupt lines, each printed by the
// interrupt core (the header at 0, one line per active line, the error count at the last).
// The core writes into its own text buffer, here placed over the free part of the
// sequential file's buffer.
#include <kernel/fs/fs.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/interrupt.h>
#include <kernel/irq/irq.h>
#include <lib/compiler.h>

namespace kernel {

namespace {

void *
interrupts_start(seq_file *, s64 *pos)
{
	return *pos <= s64(NR_IRQS) ? reinterpret_cast<void *>(uintptr_t(*pos + 1)) : nullptr;
}

void *
interrupts_next(seq_file *m, void *, s64 *pos)
{
	++*pos;
	return interrupts_start(m, pos);
}

void
interrupts_stop(seq_file *, void *)
{
}

int
interrupts_show(seq_file *m, void *v)
{
	const int pos = int(reinterpret_cast<uintptr_t>(v)) - 1;
	irq_seq text = {m->buf + m->count, m->size - m->count, 0, false};
	(void)irq_show_interrupts(&text, pos);
	// A cut line is shown again into a larger buffer.
	if (text.overflow)
		m->count = m->size;
	else
		m->count += text.count;
	return 0;
}

const seq_operations interrupts_ops = {
	.start = interrupts_start,
	.stop = interrupts_stop,
	.next = interrupts_next,
	.show = interrupts_show,
};

int
interrupts_open(inode *, file *f)
{
	return seq_open(f, &interrupts_ops);
}

const file_operations proc_interrupts_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = interrupts_open,
	.release = seq_release,
};

__init int
proc_interrupts_init()
{
	(void)proc_create("interrupts", 0, nullptr, &proc_interrupts_operations);
	return 0;
}

} // namespace

fs_initcall(proc_interrupts_init);

} // namespace kernel
