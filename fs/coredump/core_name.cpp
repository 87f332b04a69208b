// The core's name: "kernel/core_pattern" with its "%" specifiers expanded for the dumping
// task, and the three settings of the kernel table that steer dumps.
//
// The text grows on demand (to exactly what a piece needs), and the first size of later
// names follows the largest one seen. A name never grows past CORE_NAME_LIMIT: a pattern
// whose expansion would (many "%E" of a long path) is cut there, so nothing is ever written
// past the block.
#include <stdarg.h>

#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/fs/coredump.h>
#include <kernel/fs/dcache/d_path.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched.h>
#include <kernel/cred/cred.h>
#include <kernel/time/timekeeping.h>
#include <kernel/utsname.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/resource.h>
#include <uapi/signal.h>

namespace kernel {

char core_pattern[CORENAME_MAX_SIZE] = "core";
int core_uses_pid;
int core_pipe_limit;

const char *
core_dump_pattern()
{
	return core_pattern;
}

namespace {

constexpr unsigned CORE_NAME_LIMIT = 4096;	// a path's longest, terminator included
constexpr unsigned EXE_PATH_BUFFER = 4096;

unsigned dump_name_initial_size = CORENAME_MAX_SIZE;

// Piece results besides 0 and -ENOMEM: the name reached its limit and was cut.
constexpr int NAME_FULL = 1;

[[nodiscard]] int
name_grow(core_name *name, unsigned size)
{
	void *bigger = krealloc(name->text, size, GFP_KERNEL);
	if (!bigger)
		return -ENOMEM;
	name->text = static_cast<char *>(bigger);
	name->size = unsigned(ksize(bigger));
	if (size > dump_name_initial_size)
		dump_name_initial_size = size;
	return 0;
}

unsigned
name_room(const core_name *name)
{
	const unsigned end = name->size < CORE_NAME_LIMIT ? name->size : CORE_NAME_LIMIT;
	return end - name->used;
}

[[nodiscard]] int
name_vprintf(core_name *name, const char *fmt, va_list args)
{
	for (;;) {
		va_list copy;
		va_copy(copy, args);
		const unsigned room = name_room(name);
		const int need = vsnprintf(name->text + name->used, room, fmt, copy);
		va_end(copy);
		if (need < 0)
			return 0;
		if (unsigned(need) < room) {
			name->used += unsigned(need);
			return 0;
		}
		const unsigned want = name->used + unsigned(need) + 1;
		if (want > CORE_NAME_LIMIT && name->size >= CORE_NAME_LIMIT) {
			// vsnprintf stopped at the block's end and terminated the text there.
			name->used = CORE_NAME_LIMIT - 1;
			return NAME_FULL;
		}
		if (int err = name_grow(name, want < CORE_NAME_LIMIT ? want : CORE_NAME_LIMIT))
			return err;
	}
}

[[nodiscard]] int __attribute__((format(printf, 2, 3)))
name_printf(core_name *name, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	const int result = name_vprintf(name, fmt, args);
	va_end(args);
	return result;
}

// A piece that names something (a command, a host, a path): its "/" would start a directory,
// so each becomes "!".
[[nodiscard]] int
name_print_escaped(core_name *name, const char *text)
{
	const unsigned from = name->used;
	const int result = name_printf(name, "%s", text);
	for (unsigned i = from; i < name->used; i++)
		if (name->text[i] == '/')
			name->text[i] = '!';
	return result;
}

[[nodiscard]] int
name_print_host(core_name *name)
{
	down_read(&uts_sem);
	const int result = name_print_escaped(name, init_utsname()->nodename);
	up_read(&uts_sem);
	return result;
}

[[nodiscard]] int
name_print_exe(core_name *name, task_struct *task)
{
	file *exe = task->mm ? task->mm->exe_file : nullptr;
	char *buffer = exe ? static_cast<char *>(kmalloc(EXE_PATH_BUFFER, GFP_KERNEL)) : nullptr;
	if (exe && !buffer)
		return -ENOMEM;
	const char *where = buffer ? d_path(&exe->f_path, buffer, int(EXE_PATH_BUFFER)) : nullptr;
	int result;
	if (where && !IS_ERR(where)) {
		result = name_print_escaped(name, where);
	} else {
		const unsigned from = name->used;
		result = name_printf(name, "%s (path unknown)", task->comm);
		for (unsigned i = from; i < name->used; i++)
			if (name->text[i] == '/')
				name->text[i] = '!';
	}
	kfree(buffer);
	return result;
}

// One specifier (the letter after "%"): its piece, or nothing for a letter without one.
[[nodiscard]] int
name_print_specifier(core_name *name, char letter, const coredump_params *params,
		     bool *holds_pid)
{
	task_struct *task = get_current();
	const cred *c = current_cred();
	switch (letter) {
	case '%':
		return name_printf(name, "%%");
	case 'p':
		*holds_pid = true;
		return name_printf(name, "%d", task_tgid_vnr(task));
	case 'P':
		return name_printf(name, "%d", task_tgid_nr_ns(task, &init_pid_ns));
	case 'i':
		return name_printf(name, "%d", task_pid_vnr(task));
	case 'I':
		return name_printf(name, "%d", __task_pid_nr_ns(task, PIDTYPE_PID, &init_pid_ns));
	case 'u':
		return name_printf(name, "%u", c->uid);
	case 'g':
		return name_printf(name, "%u", c->gid);
	case 'd':
		return name_printf(name, "%lu", params->mm_flags & 3);
	case 's':
		return name_printf(name, "%d", params->signal->signo);
	case 't':
		return name_printf(name, "%lu", get_seconds());
	case 'h':
		return name_print_host(name);
	case 'e':
		return name_print_escaped(name, task->comm);
	case 'E':
		return name_print_exe(name, task);
	case 'c':
		return name_printf(name, "%lu", (unsigned long)task->rlim[RLIMIT_CORE].cur);
	default:
		return 0;
	}
}

} // namespace

int
core_name_format(core_name *name, const char *pattern, const coredump_params *params)
{
	name->used = 0;
	name->text = static_cast<char *>(kmalloc(dump_name_initial_size, GFP_KERNEL));
	if (!name->text)
		return -ENOMEM;
	name->size = unsigned(ksize(name->text));
	name->text[0] = 0;

	name->words = 0;
	const bool is_pipe = *pattern == '|';
	if (is_pipe)
		pattern++;
	bool holds_pid = false;
	bool in_word = false;
	int result = 0;
	for (; *pattern && !result; pattern++) {
		if (is_pipe && *pattern == ' ') {
			// A word of the helper's command line ends here.
			if (in_word)
				result = name_printf(name, "%c", 0);
			in_word = false;
			continue;
		}
		if (is_pipe && !in_word) {
			in_word = true;
			name->word_start[name->words++] = name->used;
		}
		if (*pattern != '%') {
			result = name_printf(name, "%c", *pattern);
			continue;
		}
		if (!*++pattern)
			break;	// a "%" at the very end ends the pattern
		result = name_print_specifier(name, *pattern, params, &holds_pid);
	}
	if (result == -ENOMEM)
		return -ENOMEM;
	// A shared directory of cores stays apart by process unless the pattern says so.
	if (!result && !is_pipe && !holds_pid && core_uses_pid)
		result = name_printf(name, ".%d", task_tgid_vnr(get_current()));
	if (result == -ENOMEM)
		return -ENOMEM;
	return is_pipe ? 1 : 0;
}

} // namespace kernel
