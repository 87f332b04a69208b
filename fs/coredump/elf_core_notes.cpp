// The notes of an ELF core: per thread the process status with its general registers and
// the further register sets; for the process its information, the killing signal's record,
// the auxiliary vector and the table of mapped files.
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/fs/dcache/d_path.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <kernel/regset.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/div64.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/auxvec.h>
#include <uapi/signal.h>

#include "elf_core.h"

namespace kernel {

namespace {

constexpr u32 NOTE_PAGE = 4096;
constexpr u32 FILES_NOTE_MAX = 4u << 20;
constexpr u32 AUXV_READ_MAX = 4096;

core_timeval
timeval_of(u64 ns)
{
	u32 rest;
	const u64 seconds = div_u64_rem(ns, 1000000000u, &rest);
	return {s32(seconds), s32(rest / 1000)};
}

u32
round4(u32 n)
{
	return (n + 3) & ~3u;
}

u32
note_size(const char *name, u32 size)
{
	return u32(sizeof(elf32_note)) + round4(u32(strlen(name)) + 1) + round4(size);
}

int
parent_tgid(task_struct *t)
{
	return t->birth_parent ? task_tgid_vnr(t->birth_parent) : 0;
}

void
status_fill(elf_prstatus *status, task_struct *t, int signr)
{
	memset(status, 0, sizeof *status);
	status->info_signo = signr;
	status->cursig = s16(signr);
	status->sigpend = t->pending.signal.sig[0];
	status->sighold = t->blocked.sig[0];
	status->pid = task_pid_vnr(t);
	status->ppid = parent_tgid(t);
	status->pgrp = task_pgrp_vnr(t);
	status->sid = task_session_vnr(t);
	if (t->leader == t || !t->leader) {
		task_cputime total;
		group_cputime_sum(t, &total);
		status->utime = timeval_of(total.utime);
		status->stime = timeval_of(total.stime);
	} else {
		status->utime = timeval_of(t->utime);
		status->stime = timeval_of(t->stime);
	}
	status->cutime = timeval_of(t->signal->child_utime);
	status->cstime = timeval_of(t->signal->child_stime);
}

// The status with the general registers, then each further set that reads.
[[nodiscard]] int
thread_notes_fill(core_thread_notes *tn, const user_regset_view *view, int signr)
{
	status_fill(&tn->status, tn->task, signr);
	const user_regset *general = &view->regsets[0];
	(void)general->get(tn->task, general, 0, ELF_NGREG * 4, tn->status.reg, {});
	for (unsigned i = 1; i < view->n && tn->extra_count < CORE_EXTRA_SETS; i++) {
		const user_regset *set = &view->regsets[i];
		if (!set->core_note_type || !set->get)
			continue;
		const u32 size = set->n * set->size;
		void *data = kzalloc(size, GFP_KERNEL);
		if (!data)
			return -ENOMEM;
		if (set->get(tn->task, set, 0, size, data, {}) != 0) {
			kfree(data);
			continue;
		}
		const bool fp = set->core_note_type == NT_PRFPREG;
		if (fp)
			tn->status.fpvalid = 1;
		tn->extra[tn->extra_count++] = {fp ? "CORE" : "VEMLO", set->core_note_type, size, data};
	}
	return 0;
}

char
state_letter(unsigned number)
{
	return number <= 5 ? "RSDTZW"[number] : '.';
}

void
psinfo_fill(elf_prpsinfo *ps, task_struct *leader)
{
	memset(ps, 0, sizeof *ps);
	mm_struct *mm = leader->mm ? leader->mm : get_current()->mm;
	u32 length = mm->arg_end - mm->arg_start;
	if (length >= ELF_PRARGSZ)
		length = ELF_PRARGSZ - 1;
	if (copy_from_user(ps->psargs, user_ptr<const void>(mm->arg_start), length))
		return;	// what was read stays, the rest is zero
	for (u32 i = 0; i < length; i++)
		if (!ps->psargs[i])
			ps->psargs[i] = ' ';
	ps->psargs[length] = 0;

	const long state = leader->run_state;
	const unsigned number = state ? unsigned(__builtin_ctzl(u32(state))) + 1 : 0;
	ps->state = s8(number);
	ps->sname = state_letter(number);
	ps->zomb = ps->sname == 'Z';
	ps->nice = s8(leader->static_prio - 120);
	ps->flag = leader->task_flags;
	const cred *c = task_cred_get(leader);
	ps->uid = c->uid;
	ps->gid = c->gid;
	put_cred(c);
	ps->pid = task_tgid_vnr(leader);
	ps->ppid = parent_tgid(leader);
	ps->pgrp = task_pgrp_vnr(leader);
	ps->sid = task_session_vnr(leader);
	memcpy(ps->fname, leader->comm, sizeof ps->fname);
	ps->fname[sizeof ps->fname - 1] = 0;
}

// The vector above the initial stack's argument and environment pointers, up to and
// including its end pair.
[[nodiscard]] int
auxv_fill(core_notes *notes, mm_struct *mm)
{
	if (!mm->stack_start || mm->stack_start >= 0x80000000u)
		return 0;
	u32 bytes = 0x80000000u - mm->stack_start;
	if (bytes > AUXV_READ_MAX)
		bytes = AUXV_READ_MAX;
	u32 *words = static_cast<u32 *>(kzalloc(AUXV_READ_MAX, GFP_KERNEL));
	if (!words)
		return -ENOMEM;
	const size_t missed = copy_from_user(words, user_ptr<const void>(mm->stack_start), bytes);
	const u32 n = (bytes - u32(missed)) / 4;
	u32 i = n ? words[0] + 2 : 0;	// argc, its pointers and their null
	while (i < n && words[i])
		i++;			// the environment pointers
	u32 first = ++i, end = first;
	for (; end + 1 < n; end += 2)
		if (words[end] == AT_NULL) {
			end += 2;
			break;
		}
	if (first >= n || end > n) {
		kfree(words);
		return 0;
	}
	memmove(words, words + first, (end - first) * 4);
	notes->auxv = words;
	notes->auxv_size = (end - first) * 4;
	return 0;
}

// The mapped-files table: the count, the page size, one (start, end, page offset) triple per
// file area, then the paths. 1 when built, 0 when not, -EAGAIN to retry with a larger buffer.
int
files_note_try(core_notes *notes, mm_struct *mm, u32 size)
{
	u32 count = 0;
	for (vm_area_struct *a = mm->area_list; a; a = a->next)
		if (a->vm_file)
			count++;
	const u32 table = (2 + 3 * count) * 4;
	if (table > size)
		return -EAGAIN;
	u8 *buffer = static_cast<u8 *>(kzalloc(size, GFP_KERNEL));
	if (!buffer)
		return 0;
	u32 *words = reinterpret_cast<u32 *>(buffer);
	char *names = reinterpret_cast<char *>(buffer + table);
	char *name_end = names;
	u32 found = 0;
	for (vm_area_struct *a = mm->area_list; a; a = a->next) {
		if (!a->vm_file)
			continue;
		const int room = int(reinterpret_cast<char *>(buffer + size) - name_end);
		char *where = d_path(&a->vm_file->f_path, name_end, room);
		if (IS_ERR(where)) {
			if (PTR_ERR(where) == -ENAMETOOLONG) {
				kfree(buffer);
				return -EAGAIN;
			}
			continue;
		}
		const u32 length = u32(strlen(where)) + 1;
		memmove(name_end, where, length);
		name_end += length;
		words[2 + 3 * found] = a->start;
		words[3 + 3 * found] = a->end;
		words[4 + 3 * found] = a->page_offset;
		found++;
	}
	// Areas whose path could not be had leave gaps in the table: the names move down.
	const u32 unused = (count - found) * 3 * 4;
	if (unused) {
		memmove(names - unused, names, u32(name_end - names));
		name_end -= unused;
	}
	words[0] = found;
	words[1] = NOTE_PAGE;
	notes->files = buffer;
	notes->files_size = u32(reinterpret_cast<u8 *>(name_end) - buffer);
	return 1;
}

void
files_note_build(core_notes *notes, mm_struct *mm)
{
	u32 size = (u32(mm->area_count) * 64 + NOTE_PAGE - 1) & ~(NOTE_PAGE - 1);
	if (!size)
		size = NOTE_PAGE;
	while (size < FILES_NOTE_MAX && files_note_try(notes, mm, size) == -EAGAIN)
		size = size / 4 * 5;
}

} // namespace

int
core_notes_gather(core_notes *notes, coredump_params *params, const user_regset_view *view)
{
	memset(notes, 0, sizeof *notes);
	if (!view->n || view->regsets[0].core_note_type != NT_PRSTATUS) {
		printk(KERN_WARNING "coredump: no general register set to dump\n");
		return -EINVAL;
	}
	const int signr = params->signal->signo;
	core_thread_notes **tail = &notes->threads;
	for (core_thread *t = &params->state->dumper; t; t = t->next) {
		auto *tn = static_cast<core_thread_notes *>(kzalloc(sizeof(core_thread_notes),
								    GFP_KERNEL));
		if (!tn)
			return -ENOMEM;
		tn->task = t->task;
		*tail = tn;
		tail = &tn->next;
		if (int err = thread_notes_fill(tn, view, signr))
			return err;
	}
	task_struct *task = get_current();
	mm_struct *mm = task->mm;
	psinfo_fill(&notes->psinfo, task->leader ? task->leader : task);
	memcpy(notes->siginfo, params->signal, sizeof notes->siginfo);
	if (int err = auxv_fill(notes, mm))
		return err;
	files_note_build(notes, mm);

	u32 size = 0;
	for (core_thread_notes *tn = notes->threads; tn; tn = tn->next) {
		size += note_size("CORE", sizeof tn->status);
		for (unsigned i = 0; i < tn->extra_count; i++)
			size += note_size(tn->extra[i].name, tn->extra[i].size);
	}
	size += note_size("CORE", sizeof notes->psinfo) + note_size("CORE", sizeof notes->siginfo);
	size += note_size("CORE", notes->auxv_size);
	if (notes->files)
		size += note_size("CORE", notes->files_size);
	notes->size = size;
	return 0;
}

namespace {

bool
note_write(coredump_params *params, const core_note &note)
{
	const u32 name_length = u32(strlen(note.name)) + 1;
	const elf32_note header = {name_length, note.size, note.type};
	char name[8] = {};
	memcpy(name, note.name, name_length);
	return dump_emit(params, &header, sizeof header) &&
	       dump_emit(params, name, round4(name_length)) &&
	       dump_emit(params, note.data, note.size) && dump_align(params, 4);
}

bool
thread_notes_write(const core_thread_notes *tn, coredump_params *params,
		   const core_notes *process)
{
	if (!note_write(params, {"CORE", NT_PRSTATUS, sizeof tn->status, &tn->status}))
		return false;
	if (process) {
		const core_note shared[] = {
			{"CORE", NT_PRPSINFO, sizeof process->psinfo, &process->psinfo},
			{"CORE", NT_SIGINFO, sizeof process->siginfo, process->siginfo},
			{"CORE", NT_AUXV, process->auxv_size, process->auxv},
		};
		for (const core_note &note : shared)
			if (!note_write(params, note))
				return false;
		if (process->files &&
		    !note_write(params, {"CORE", NT_FILE, process->files_size, process->files}))
			return false;
	}
	for (unsigned i = 0; i < tn->extra_count; i++)
		if (!note_write(params, tn->extra[i]))
			return false;
	return true;
}

} // namespace

bool
core_notes_write(const core_notes *notes, coredump_params *params)
{
	for (const core_thread_notes *tn = notes->threads; tn; tn = tn->next)
		if (!thread_notes_write(tn, params, tn == notes->threads ? notes : nullptr))
			return false;
	return true;
}

void
core_notes_free(core_notes *notes)
{
	for (core_thread_notes *tn = notes->threads; tn;) {
		core_thread_notes *next = tn->next;
		for (unsigned i = 0; i < tn->extra_count; i++)
			kfree(const_cast<void *>(tn->extra[i].data));
		kfree(tn);
		tn = next;
	}
	kfree(notes->auxv);
	kfree(notes->files);
	notes->threads = nullptr;
}

} // namespace kernel
