// What the ELF core writer's two files share: the notes gathered before anything is written
// and the routine that writes them.
#pragma once

#include <kernel/fs/coredump.h>
#include <kernel/types.h>
#include <uapi/elfcore.h>

namespace kernel {

struct user_regset_view;

constexpr unsigned CORE_EXTRA_SETS = 3;	// register sets after the general one

struct core_note {
	const char *name;
	u32 type;
	u32 size;
	const void *data;
};

// One thread's notes: its status and the further register sets that could be read.
struct core_thread_notes {
	core_thread_notes *next;
	task_struct *task;
	elf_prstatus status;
	unsigned extra_count;
	core_note extra[CORE_EXTRA_SETS];
};

struct core_notes {
	core_thread_notes *threads;	// the dumping thread first
	elf_prpsinfo psinfo;
	u8 siginfo[128];
	u32 *auxv;
	u32 auxv_size;
	u8 *files;			// the mapped-files note, null when it was not built
	u32 files_size;
	u32 size;			// of all notes as written
};

// Gathers every note: 0, -ENOMEM, or -EINVAL when the view has no general register set.
[[nodiscard]] int core_notes_gather(core_notes *notes, coredump_params *params,
				    const user_regset_view *view);
// Writes the notes in their order: true when all of them went out.
[[nodiscard]] bool core_notes_write(const core_notes *notes, coredump_params *params);
void core_notes_free(core_notes *notes);

} // namespace kernel
