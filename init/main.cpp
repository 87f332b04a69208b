// The start routine: brings the kernel up in one fixed order with interrupts disabled.
// Each step calls its subsystem's set-up; steps whose subsystem is not in the kernel yet are
// not reached, and start-up stops cleanly after the last one that is.
#include <asm/cpu_data.h>
#include <asm/irqflags.h>
#include <asm/reboot.h>
#include <asm/setup.h>
#include <asm/thread_info.h>
#include <asm/time.h>
#include <asm/traps.h>
#include <lib/compiler.h>
#include <kernel/cpumask.h>
#include <kernel/cred/cred.h>
#include <lib/err.h>
#include <kernel/extable.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/init/init.h>
#include <kernel/init/init_options.h>
#include <kernel/irq/irq.h>
#include <kernel/irq/softirq.h>
#include <kernel/kbench.h>
#include <kernel/ktest.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/bootmem.h>
#include <kernel/mm/mm_init.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/percpu/percpu.h>
#include <kernel/mm/rmap.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/module/moduleparam.h>
#include <kernel/notifier.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/fork.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched_clock.h>
#include <kernel/sched/sched_core.h>
#include <kernel/signal/signal.h>
#include <kernel/time/calibrate.h>
#include <kernel/time/hrtimer.h>
#include <kernel/time/tick.h>
#include <kernel/time/timekeeping.h>
#include <kernel/time/timer.h>
#include <kernel/tty/tty.h>
#include <kernel/types.h>
#include <kernel/version.h>
#include <lib/tree/idr.h>
#include <lib/tree/radix_tree.h>
#include <lib/string.h>

namespace kernel {

bool boot_irqs_off_phase;
// Start-up reads it; the lasting copy is cmdline_saved.
__initdata char cmdline_boot[cmdline_size];

extern "C" {
u32 boot_args[4];
// The boot task's stack; its thread information lies at the base.
__attribute__((section(".data.init_task"), aligned(thread_size))) thread_union init_thread_union;
u32 entry_kernel_sp;
}

bool static_key_initialized;

[[noreturn]] void boot_spawn_first_threads();
void init_memory_free();

// A place for the board to act before anything else; nothing uses it on this board.
void
boot_hook_first()
{
}

// The loader's words are read from the line kept at start-up: by the end of start-up the
// memory holding the loader's own vector may have been handed out again.
__init bool
boot_loader_word_given(const char *text, bool prefix_only)
{
	const size_t len = strlen(text);
	for (const char *w = board_command_line; *w;) {
		while (*w == ' ')
			w++;
		size_t word = 0;
		while (w[word] && w[word] != ' ')
			word++;
		if (word && !strncmp(w, text, len) && (prefix_only || word == len))
			return true;
		w += word;
	}
	return false;
}

// The test image runs its suites and benchmarks in process 1 (where they may sleep), after
// the init levels and before the first program; a boot that asked for them ends with them
// and stops the board through its restart. It hands back the boot-only memory itself in
// that case, so it is not boot-only code.
void
boot_suites_run()
{
	ktest_main();
	kbench_main();
	if (!boot_loader_word_given("ktest=", true) && !boot_loader_word_given("kbench=", true))
		return;
	init_memory_free();
	system_state = SYSTEM_RUNNING;
	printk(KERN_NOTICE "Start-up ends here: nothing further is built into this kernel\n");
	arch_restart(nullptr);
	for (;;)
		__asm__ volatile("wait");
}

// The ordinary option pass over the architecture's copy of the command line; every word
// after a lone "--" becomes an argument of the first program.
__init void
parse_ordinary_options(char *options)
{
	char *rest = params_parse_string("Booting kernel", options, kernel_param_table(),
					 kernel_param_count(), -1, -1, unknown_option_handle);
	if (!IS_ERR_OR_NULL(rest))
		(void)params_parse_string("Setting init args", rest, nullptr, 0, -1, -1,
					  init_arg_add);
}

// The boot task's record, kept with the kernel's own address space.
extern task_struct init_task;

// The command line's copies in boot memory, which is never freed: the saved line for the
// option passes of the init levels, their scratch buffer, and the ordinary pass's own copy,
// which option and argument strings keep pointing into.
char *cmdline_saved, *cmdline_level_scratch, *cmdline_options;

namespace {

// The one processor is possible, present, online and active from the start.
__init void
boot_cpu_mark()
{
	cpu_mask_set_possible(0, true);
	cpu_mask_set_present(0, true);
	cpu_mask_set_online(0, true);
}

constexpr uintptr_t cmdline_copy_goal = 16u << 20;

__init char *
cmdline_copy_alloc(size_t size)
{
	return static_cast<char *>(bootmem_alloc_or_panic(size, 32, cmdline_copy_goal));
}

__init void
cmdline_copies_make(const char *arch_copy)
{
	const size_t saved_size = strlen(cmdline_boot) + 1;
	cmdline_saved = cmdline_copy_alloc(saved_size);
	strcpy(cmdline_saved, cmdline_boot);
	cmdline_level_scratch = cmdline_copy_alloc(saved_size);
	cmdline_options = cmdline_copy_alloc(strlen(arch_copy) + 1);
	strcpy(cmdline_options, arch_copy);
}

} // namespace

extern "C" [[noreturn]] __init void
boot_main()
{
	// Everything from here on runs as the boot task.
	init_thread_union.info.task = &init_task;
	boot_hook_first();
	arch_local_irq_disable();
	boot_irqs_off_phase = true;
	boot_cpu_mark();

	printk(KERN_NOTICE "%s", version_banner);
	char *command_line;
	board_memory_setup(&command_line);
	cmdline_copies_make(command_line);

	percpu_first_chunk_setup();
	zonelist_build_for_node();
	page_alloc_boot_hook();

	printk(KERN_NOTICE "Kernel command line: %s\n", cmdline_boot);
	early_options_parse_once();
	parse_ordinary_options(cmdline_options);
	static_key_initialized = true;

	log_buf_setup(false);
	pid_hash_init();
	vfs_hash_tables_early_setup();

	// The exception table sorted; the vectors, the handler table and the TLB handlers.
	extable_sort_init();
	exception_vectors_setup();

	// Boot memory goes to the page allocator; then the object allocator and vmalloc.
	arch_memory_init();
	mm_core_init();
	sched_core_init();

	idr_layer_cache_init();
	rcu_boot_setup();
	radix_tree_cache_init();

	// Interrupt controllers masked; the tick, softirqs and timekeeping; then the processor
	// timer, whose clock event becomes the tick device.
	irq_desc_early_init();
	irq_controllers_setup();
	tick_boot_init();
	timer_wheel_init();
	hrtimer_bases_init();
	tasklet_softirq_init();
	timekeeping_boot_init();
	(void)timer_hardware_setup();

	// From here interrupts are taken and the tick runs.
	boot_irqs_off_phase = false;
	arch_local_irq_enable();

	slab_bootstrap_finish();
	zone_pagesets_setup();
	sched_clock_start();
	delay_calibrate();
	pid_map_init();
	anon_vma_caches_create();
	cred_cache_init();
	task_cache_init(totalram_pages);
	process_caches_init();
	vfs_caches_setup(totalram_pages);
	sigqueue_cache_init();
	writeback_boot_setup();
	proc_root_setup();
	tty_console_setup_early();

	cpu_data[0].udelay_val = u32(loops_per_jiffy);
	cpu_bugs_check();
	boot_spawn_first_threads();
}

} // namespace kernel
