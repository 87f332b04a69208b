// Register sets: the architecture's view of a task's registers as numbered sets, read and
// written by byte window from kernel or user memory. ptrace and core dumps use them.
#pragma once

#include <kernel/sched/task_state.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

struct user_regset;

// Copies the window [pos, pos + count) of the set into kbuf, or to ubuf when kbuf is null:
// 0 or -EFAULT.
using regset_get_fn = int (*)(task_struct *task, const user_regset *set, unsigned pos,
			      unsigned count, void *kbuf, user_ptr<void> ubuf);
// Takes the window from kbuf, or from ubuf when kbuf is null: 0, -EFAULT or -EIO.
using regset_set_fn = int (*)(task_struct *task, const user_regset *set, unsigned pos,
			      unsigned count, const void *kbuf, user_ptr<const void> ubuf);

struct user_regset {
	unsigned n;			// entries
	unsigned size;			// bytes per entry
	unsigned align;
	unsigned core_note_type;	// NT_PRSTATUS, NT_PRFPREG
	regset_get_fn get;		// null: the set cannot be read
	regset_set_fn set;		// null: the set cannot be written
};

struct user_regset_view {
	const char *name;
	u16 e_machine;
	u32 flags;
	const user_regset *regsets;
	unsigned n;
};

constexpr unsigned NT_PRSTATUS = 1;
constexpr unsigned NT_PRFPREG = 2;

// The architecture's view of the task's registers.
const user_regset_view *task_user_regset_view(task_struct *task);

} // namespace kernel
