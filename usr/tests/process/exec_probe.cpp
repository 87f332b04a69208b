// What a new program finds on its initial stack after execve: argc, argv and envp with
// their strings, and the auxiliary vector. Run by the test init it checks the layout itself
// (one line per case, the exit status is the number of failures); run with PROBE_OUT=<file>
// in its environment it writes what it saw to that file instead, one field a line, so that
// the caller can compare it with what it passed; with PROBE_QUIET it only exits.
#include <kernel/types.h>
#include <uapi/auxvec.h>
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/sched.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/startup.h>
#include <usr/syscalls.h>
#include <usr/thread.h>

using namespace kernel;
using namespace usr;

extern "C" char _start[];

namespace {

// Descriptors 0 to 9 that were open when the program started, as digits.
char open_fds[11];

// The environment string name=value, or null.
const char *
env_entry(const char *name)
{
	for (char **e = startup_envp(); *e; e++) {
		const char *s = *e, *n = name;
		while (*n && *s == *n)
			s++, n++;
		if (!*n && *s == '=')
			return *e;
	}
	return nullptr;
}

const char *
env_value(const char *name)
{
	const char *entry = env_entry(name);
	if (!entry)
		return nullptr;
	while (*entry != '=')
		entry++;
	return entry + 1;
}

bool
random_bytes_present()
{
	const auto *bytes = reinterpret_cast<const u8 *>(startup_auxv(AT_RANDOM));
	if (!bytes)
		return false;
	u8 any = 0;
	for (int i = 0; i < 16; i++)
		any |= bytes[i];
	return any != 0;
}

u32 thread_stack[1024];

// The second thread: replaces the whole process with the program PROBE_THREAD names.
int
exec_from_thread(long)
{
	const char *const argv[] = {"from_thread", nullptr};
	const char *const envp[] = {env_entry("PROBE_OUT"), nullptr};
	(void)sys_execve(env_value("PROBE_THREAD"), argv, envp);
	return 104;
}

// PROBE_THREAD=<program>: a second thread executes it while this one waits to be killed.
int
thread_exec()
{
	u32 *top = &thread_stack[1024 - 8];
	top[0] = u32(reinterpret_cast<uintptr_t>(&exec_from_thread));
	top[1] = 0;
	if (thread_clone(CLONE_VM | CLONE_SIGHAND | CLONE_THREAD, u32(reinterpret_cast<uintptr_t>(top)),
			 0, 0, nullptr) < 0)
		return 105;
	for (;;) {
		const long ts[2] = {1, 0};
		(void)sys_nanosleep(ts, 0);
	}
}

// The report, built in memory and written with one writev (so that it reaches the file even
// where write to descriptor 1 is diverted).
struct report_text {
	char text[1024];
	u32 used;

	void
	put(const char *s)
	{
		while (*s && used < sizeof text)
			text[used++] = *s++;
	}

	void
	put(u32 value, u32 base)
	{
		char digits[12];
		int n = 0;
		do {
			digits[n++] = "0123456789abcdef"[value % base];
			value /= base;
		} while (value);
		while (n > 0 && used < sizeof text)
			text[used++] = digits[--n];
	}

	void
	field(const char *name, u32 value, u32 base = 10)
	{
		put(name);
		put(value, base);
	}
};

report_text out_text;

void
report()
{
	report_text &r = out_text;
	r.field("argc=", u32(startup_argc()));
	r.put("\n");
	for (int i = 0; i < startup_argc(); i++) {
		r.put("argv=");
		r.put(startup_argv()[i]);
		r.put("\n");
	}
	for (char **e = startup_envp(); *e; e++) {
		r.put("envp=");
		r.put(*e);
		r.put("\n");
	}
	// The table's address only: a program's headers need not lie in a loaded segment.
	r.field("entry_own=", startup_auxv(AT_ENTRY) == u32(reinterpret_cast<uintptr_t>(_start)));
	r.field(" entry=", startup_auxv(AT_ENTRY), 16);
	r.field(" base=", startup_auxv(AT_BASE), 16);
	r.field(" phdr=", startup_auxv(AT_PHDR), 16);
	r.field(" phnum=", startup_auxv(AT_PHNUM));
	r.field(" phent=", startup_auxv(AT_PHENT));
	r.field("\npagesz=", startup_auxv(AT_PAGESZ));
	r.field(" random=", random_bytes_present());
	r.field(" secure=", startup_auxv(AT_SECURE));
	r.field(" uid=", startup_auxv(AT_UID));
	r.field(" euid=", startup_auxv(AT_EUID));
	r.field(" sp_aligned=", (usr_initial_sp & 15) == 0);
	const char *execfn = reinterpret_cast<const char *>(startup_auxv(AT_EXECFN));
	r.put("\nexecfn=");
	r.put(execfn ? execfn : "(none)");
	r.put("\nfds=");
	r.put(open_fds);
	r.field("\ntid_is_pid=", sys_gettid() == sys_getpid());
	// Where the layout's draws put the break and the stack.
	r.field("\nbrk=", u32(sys_brk(0)), 16);
	r.field(" sp=", usr_initial_sp, 16);
	r.put("\n");
}

int
self_check()
{
	const int argc = startup_argc();
	check("argc_counts_at_least_the_program", argc >= 1);
	check("argv_ends_with_a_null_pointer", startup_argv()[argc] == nullptr);
	check_eq("page_size_entry", startup_auxv(AT_PAGESZ), 4096);
	check("entry_entry_is_the_start_code",
	      startup_auxv(AT_ENTRY) == u32(reinterpret_cast<uintptr_t>(_start)));
	check_eq("program_headers_are_32_bytes", startup_auxv(AT_PHENT), 32);
	check("program_headers_are_counted", startup_auxv(AT_PHNUM) >= 1);
	check("sixteen_random_bytes", random_bytes_present());
	check("exec_name_is_given", startup_auxv(AT_EXECFN) != 0);
	check("stack_pointer_is_16_byte_aligned", (usr_initial_sp & 15) == 0);
	return check_summary();
}

} // namespace

extern "C" int
main()
{
	// PROBE_QUIET: nothing but the start and the exit (the exec benchmark's program).
	if (env_entry("PROBE_QUIET"))
		return 0;
	int n = 0;
	for (long fd = 0; fd < 10; fd++)
		if (sys_fcntl(fd, F_GETFD, 0) >= 0)
			open_fds[n++] = char('0' + fd);
	if (env_entry("PROBE_THREAD"))
		return thread_exec();
	const char *out = env_value("PROBE_OUT");
	// PROBE_EXEC=<program>: execve it as "again" (after a failing execve that must return).
	if (const char *next = env_value("PROBE_EXEC")) {
		const char *const argv[] = {"again", nullptr};
		const char *const envp[] = {env_entry("PROBE_OUT"), nullptr};
		if (sys_execve("/no/such/program", argv, envp) != -ENOENT)
			return 102;
		(void)sys_execve(next, argv, envp);
		return 103;
	}
	if (!out)
		return self_check();
	const long fd = sys_open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd < 0)
		return 100;
	report();
	const struct {
		const void *base;
		u32 len;
	} vec = {out_text.text, out_text.used};
	if (sys_writev(fd, &vec, 1) != long(out_text.used))
		return 101;
	return 0;
}
