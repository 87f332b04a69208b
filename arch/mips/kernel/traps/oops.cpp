// The oops report: the fatal report of a kernel-mode exception nothing could resolve, and
// the register, stack, call-trace and code dumps it is made of. Lines are assembled in a
// small buffer and logged whole, so that every report line is one log record.
//
// Lock: the report runs with interrupts disabled, which is all one processor needs.
#include <stdarg.h>

#include <asm/cpu_data.h>
#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <kernel/die_notifier.h>
#include <kernel/irq/hardirq.h>
#include <kernel/irq/irqflags.h>
#include <kernel/module/module.h>
#include <kernel/notifier.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/printk/taint.h>
#include <kernel/sched/exit.h>
#include <kernel/sched/process_arch.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_ident.h>
#include <kernel/time/delay.h>
#include <lib/text/vsprintf.h>

#include "insn_access.h"

extern "C" char _text[], _etext[], __init_begin[], __init_end[];

namespace kernel {

int die_counter;

namespace {

constexpr int field = 8;	// hex digits of a register
constexpr u32 page_mask = 4095;

// Collects text and logs each completed line as one record.
class report_buffer {
public:
	// A last line without its newline is still one record of its own.
	~report_buffer()
	{
		if (len)
			line_log();
	}

	__attribute__((format(printf, 2, 3))) void
	add(const char *fmt, ...)
	{
		char piece[96];
		va_list args;
		va_start(args, fmt);
		vscnprintf(piece, sizeof piece, fmt, args);
		va_end(args);
		for (const char *c = piece; *c; c++) {
			if (*c == '\n')
				line_log();
			else if (len < sizeof text - 1)
				text[len++] = *c;
		}
	}

private:
	void
	line_log()
	{
		text[len] = '\0';
		printk("%s\n", text);
		len = 0;
	}

	char text[160];
	size_t len = 0;
};

bool
kernel_text_address(u32 a)
{
	return (a >= u32(uintptr_t(_text)) && a < u32(uintptr_t(_etext))) ||
	       (a >= u32(uintptr_t(__init_begin)) && a < u32(uintptr_t(__init_end)));
}

void
status_decode(report_buffer &out, u32 status)
{
	out.add("Status: %08x\t", status);
	if (cpu_has(cpu_option::r3k_cache)) {
		static const char *const bits[] = {"IEc ", "KUc ", "IEp ", "KUp ", "IEo ", "KUo "};
		for (int b = 5; b >= 0; b--)
			if (status & (1u << b))
				out.add("%s", bits[b]);
	} else {
		if (status & 0x80)
			out.add("KX ");
		if (status & 0x40)
			out.add("SX ");
		if (status & 0x20)
			out.add("UX ");
		static const char *const modes[] = {"KERNEL ", "SUPERVISOR ", "USER ", "BAD_MODE "};
		out.add("%s", modes[(status >> 3) & 3]);
		if (status & 0x4)
			out.add("ERL ");
		if (status & 0x2)
			out.add("EXL ");
		if (status & 0x1)
			out.add("IE ");
	}
	out.add("\n");
}

void
stack_dump(report_buffer &out, const exception_frame *frame)
{
	u32 sp = frame->regs[29];
	out.add("Stack :");
	for (int i = 0; sp & page_mask; i++, sp += 4) {
		if (i && i % (64 / field) == 0)
			out.add("\n\t ");
		if (i > 39) {
			out.add(" ...");
			break;
		}
		u32 word;
		if (frame_word_read(frame, sp, &word)) {
			out.add(" (Bad stack address)");
			break;
		}
		out.add(" %0*lx", field, (unsigned long)word);
	}
	out.add("\n");
}

// Every word on the stack that looks like a kernel code address, up to the stack's end.
void
call_trace(report_buffer &out, const exception_frame *frame)
{
	u32 sp = frame->regs[29] & ~3u;
	const u32 end = (sp & ~u32(thread_size - 1)) + thread_size;
	out.add("Call Trace:");
	for (; sp < end; sp += 4) {
		u32 word;
		if (frame_word_read(frame, sp, &word))
			break;
		if (kernel_text_address(word))
			out.add("[<%p>] %pS\n", (void *)uintptr_t(word), (void *)uintptr_t(word));
	}
	out.add("\n");
}

void
code_dump(report_buffer &out, const exception_frame *frame)
{
	const u32 epc = frame->epc;
	const bool halfwords = epc & 1;
	const u32 pc = epc & ~1u;
	const u32 step = halfwords ? 2 : 4;
	out.add("\nCode:");
	for (int i = -3; i < 6; i++) {
		const u32 at = pc + u32(i) * step;
		u32 insn;
		int err;
		if (halfwords) {
			u16 half;
			err = frame_half_read(frame, at, &half);
			insn = half;
		} else {
			err = frame_word_read(frame, at, &insn);
		}
		if (err) {
			out.add(" (Bad address in epc)\n");
			break;
		}
		out.add("%c%0*x%c", i ? ' ' : '<', halfwords ? 4 : 8, insn, i ? ' ' : '>');
	}
}

} // namespace

void
regs_dump(const exception_frame *frame)
{
	report_buffer out;
	for (unsigned i = 0; i < 32; i++) {
		if (i % 4 == 0)
			out.add("$%2d   :", i);
		if (i == 0)
			out.add(" %0*lx", field, 0ul);
		else if (i == 26 || i == 27)
			out.add(" %*s", field, "");
		else
			out.add(" %0*lx", field, (unsigned long)frame->regs[i]);
		if (i % 4 == 3)
			out.add("\n");
	}
	out.add("Hi    : %0*lx\n", field, (unsigned long)frame->hi);
	out.add("Lo    : %0*lx\n", field, (unsigned long)frame->lo);
	out.add("epc   : %0*lx %pS\n", field, (unsigned long)frame->epc,
		(void *)uintptr_t(frame->epc));
	out.add("    %s\n", taint_string());
	out.add("ra    : %0*lx %pS\n", field, (unsigned long)frame->regs[31],
		(void *)uintptr_t(frame->regs[31]));
	status_decode(out, frame->status);
	out.add("Cause : %08x\n", frame->cause);
	const unsigned code = frame_exccode(frame);
	if (code >= 1 && code <= 5)
		out.add("BadVA : %0*lx\n", field, (unsigned long)frame->badvaddr);
	out.add("PrId  : %08x (%s)\n", cpu_data[0].processor_id, cpu_name ? cpu_name : "");
}

void
regs_show(const exception_frame *frame)
{
	regs_dump(frame);
}

void
oops_registers_show(const exception_frame *frame)
{
	regs_dump(frame);
	modules_list_print();
	thread_info *ti = current_thread_info();
	task_struct *task = get_current();
	printk("Process %s (pid: %d, threadinfo=%p, task=%p, tls=%0*lx)\n",
	       task ? task_comm(task) : "swapper",
	       task ? __task_pid_nr_ns(task, PIDTYPE_PID, nullptr) : 0,
	       (void *)ti, (void *)task, field, (unsigned long)ti->tls);
	if (cpu_has(cpu_option::ulri)) {
		const u32 hw_tls = read_c0_register(4, 2);
		if (hw_tls != ti->tls)
			printk("*HwTLS: %0*lx\n", field, (unsigned long)hw_tls);
	}
	{
		report_buffer out;
		stack_dump(out, frame);
		call_trace(out, frame);
		code_dump(out, frame);
	}
	printk("\n");
}

void
stack_show_for_task(task_struct *task, u32 sp)
{
	// The stack given, else a sleeping task's from its saved switch state, else the
	// caller's own.
	exception_frame frame = {};
	u32 ra = u32(uintptr_t(__builtin_return_address(0)));
	if (!sp && task && task != get_current()) {
		const thread_arch_state *saved = task_thread_arch_state(task);
		sp = saved->reg29;
		ra = saved->reg31;
	}
	if (!sp)
		sp = u32(uintptr_t(__builtin_frame_address(0)));
	frame.regs[29] = sp;
	frame.regs[31] = ra;
	frame.status = read_c0_status() & ~0x18u;
	report_buffer out;
	stack_dump(out, &frame);
	call_trace(out, &frame);
}

void
oops_die(const char *message, exception_frame *frame)
{
	oops_begin();
	int signal = SIGSEGV;
	if (die_notifier_notify(DIE_OOPS, message, frame, 0, int(frame_exccode(frame)),
				SIGSEGV) == NOTIFY_STOP)
		signal = 0;
	if (console_loglevel)
		console_loglevel = 15;
	u32 irqs = local_irq_save();
	oops_in_progress++;

	printk("%s[#%d]:\n", message, ++die_counter);
	oops_registers_show(frame);

	add_taint(TAINT_DIE, LOCKDEP_NOW_UNRELIABLE);
	oops_in_progress--;
	// Back to the interrupt state the report found: an oops during start-up must not
	// switch interrupts on before anything can serve them.
	local_irq_restore(irqs);
	oops_end();

	if (in_interrupt())
		panic("Fatal exception in interrupt");
	if (panic_on_oops) {
		printk(KERN_EMERG "Fatal exception: panic in 5 seconds\n");
		for (int ms = 0; ms < 5000; ms++)
			__udelay(1000);
		panic("Fatal exception");
	}
	if (!get_current())
		panic("Fatal exception");
	do_exit(signal);
}

void
die_if_kernel(const char *message, exception_frame *frame)
{
	if (!user_mode(frame))
		oops_die(message, frame);
}

} // namespace kernel
