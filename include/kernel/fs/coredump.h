// Core dumps: the image of a process that a dumping signal ends, written to a file or fed to
// a helper program through a pipe. do_coredump stops the other users of the address space,
// names the core by "kernel/core_pattern" and hands the output to the loader format's
// core_dump operation (the ELF one: elf_core_write), which writes through dump_emit and
// dump_skip so that the core-size limit holds for every byte.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct exception_frame;
struct file;
struct mm_struct;
struct siginfo;
struct task_struct;

// One thread that stopped in its exit path while the dump runs; the dumper clears task to
// let it go on.
struct core_thread {
	task_struct *task;
	core_thread *next;
};

// The address space's core state (mm_struct::core_state) while a dump runs. The dumping
// task heads the list; the others link themselves in as they check in.
struct core_state {
	int waiting;		// threads still to check in; atomic
	core_thread dumper;
	task_struct *waiter;	// the dumping task, woken when waiting reaches 0
};

// What the format's writer gets: one per dump.
struct coredump_params {
	const siginfo *signal;
	exception_frame *registers;
	file *output;
	unsigned long limit;		// bytes that may be written
	unsigned long mm_flags;		// dumpable mode in bits 0-1, dump filter in bits 2-8
	s64 written;			// bytes emitted or skipped
	core_state *state;
};

// The settings of the kernel table: "core_pattern" (at most 127 characters), "core_uses_pid"
// and "core_pipe_limit".
constexpr unsigned CORENAME_MAX_SIZE = 128;
extern char core_pattern[CORENAME_MAX_SIZE];
extern int core_uses_pid;
extern int core_pipe_limit;

// Writes the current process's core for the signal described by info. Sleeps.
void do_coredump(const siginfo *info);

// The pattern core files are named by ("kernel/core_pattern").
const char *core_dump_pattern();

// The name a dump goes to: the expanded pattern. For a pipe it is the helper's argument
// vector: the pattern's own blanks separate the words (each ends with a NUL), so that no
// expanded piece (a command or host name with a blank in it) can add an argument.
constexpr unsigned CORE_NAME_MAX_WORDS = CORENAME_MAX_SIZE / 2;
struct core_name {
	char *text;		// kmalloc'ed; the caller frees it
	unsigned used;
	unsigned size;		// the allocator's real size of the block
	unsigned words;		// pipe: the words and where each starts in text
	unsigned word_start[CORE_NAME_MAX_WORDS];
};
// Expands pattern for the current task: 1 for a pipe pattern, 0 for a file, -ENOMEM. The
// text never runs past its block: a piece that does not fit grows it first.
[[nodiscard]] int core_name_format(core_name *name, const char *pattern,
				   const coredump_params *params);

// Output helpers of the writers; each true when the bytes went out whole.
[[nodiscard]] bool dump_emit(coredump_params *params, const void *data, unsigned long length);
[[nodiscard]] bool dump_skip(coredump_params *params, unsigned long length);
[[nodiscard]] bool dump_align(coredump_params *params, unsigned alignment);

// The ELF format's core_dump operation: 1 once its notes were gathered, 0 otherwise.
[[nodiscard]] int elf_core_write(coredump_params *params);

// The exit path of a task whose address space is being dumped: checks in with the dumper
// and sleeps until the dump is over. Does nothing when no dump runs.
void coredump_exit_wait(mm_struct *mm);

} // namespace kernel
