// The start routine: brings the kernel up in one fixed order with interrupts disabled.
// Each step calls its subsystem's set-up; steps whose subsystem is not in the kernel yet are
// not reached, and start-up stops cleanly after the last one that is.
#include <asm/irqflags.h>
#include <asm/reboot.h>
#include <asm/setup.h>
#include <asm/thread_info.h>
#include <kernel/compiler.h>
#include <kernel/init.h>
#include <kernel/types.h>

namespace kernel {

bool boot_irqs_off_phase;

extern "C" {
u32 boot_args[4];
// The boot task's stack; its thread information lies at the base.
__attribute__((section(".data.init_task"), aligned(thread_size))) thread_union init_thread_union;
u32 entry_kernel_sp;
}

extern "C" [[noreturn]] void
boot_main()
{
	arch_local_irq_disable();
	boot_irqs_off_phase = true;

	char *command_line;
	board_memory_setup(&command_line);

	// Nothing beyond this point of start-up exists yet: stop the board cleanly.
	arch_restart(nullptr);
	for (;;)
		__asm__ volatile("wait");
}

} // namespace kernel
