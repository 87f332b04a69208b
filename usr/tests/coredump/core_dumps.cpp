// Core dumps as a program sees them: a crashing child under a core-size limit leaves an ELF
// core (its notes, registers and memory read back here), named by "kernel/core_pattern"
// with its specifiers; the limit caps the file; a "|" pattern feeds the core to a helper
// program; a set-user-ID program dumps only as "fs/suid_dumpable" allows; and a pattern
// whose expansion would pass the longest name is cut. One line per case and the count.
#include <kernel/elf.h>
#include <uapi/errno.h>
#include <uapi/elfcore.h>
#include <uapi/fs/fcntl.h>
#include <uapi/prctl.h>
#include <uapi/mman.h>
#include <uapi/resource.h>
#include <uapi/sched.h>
#include <uapi/signal.h>
#include <uapi/fs/stat.h>
#include <uapi/time.h>
#include <uapi/utsname.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>
#include <usr/thread.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr const char *PROC = "/proc-coredump";
constexpr const char *CRASHER = "/tests/helpers/core_crash";
constexpr const char *HELPER = "/tests/helpers/core_helper";
constexpr u32 unlimited = RLIM_INFINITY;
constexpr u32 longest_name = 4095;	// a name's longest, its terminator aside

char fixture[64];
long last_child_pid;
u8 core[16384];
char text[16384];

const char *
in_fixture(const char *name, int slot = 0)
{
	static char paths[2][320];
	text_append(text_append(text_append(paths[slot], fixture), "/"), name);
	return paths[slot];
}

void
setting_write(const char *name, const char *value)
{
	char path[96];
	text_append(text_append(text_append(path, PROC), "/sys/"), name);
	if (write_file(path, value) < 0)
		print("setting %s could not be written\n", name);
}

void
setting_write_number(const char *name, long value)
{
	char number[24];
	text_append_number(number, value);
	setting_write(name, number);
}

// The faulting access of a crashing child (exit status 126 should the access not fault).
void
fault_now()
{
	*reinterpret_cast<volatile int *>(0x10) = 1;
	sys_exit_group(126);
}

// The wait status of a crashing child, which becomes the last child: -1 when the fork or
// the wait failed.
int
crashed_child_status(long child)
{
	last_child_pid = child;
	int status = 0;
	if (child < 0 || sys_wait4(child, &status, 0, 0) != child)
		return -1;
	return status;
}

// A dying child: its wait status. It sets its core limit, and its command name when given,
// then runs the crasher program (path) or, without one, faults by itself.
int
crash_child(u32 limit, const char *path = CRASHER, const char *comm = nullptr)
{
	const long child = fork_child();
	if (child == 0) {
		const rlimit rl = {limit, limit};
		(void)sys_setrlimit(RLIMIT_CORE, &rl);
		if (comm)
			(void)sys_prctl(PR_SET_NAME, comm, 0, 0, 0);
		if (path) {
			const char *argv[] = {path, nullptr};
			const char *envp[] = {nullptr};
			(void)sys_execve(path, argv, envp);
			sys_exit_group(127);
		}
		fault_now();
	}
	return crashed_child_status(child);
}

bool
died_of_segv(int status)
{
	return (status & 0x7f) == SIGSEGV;
}

bool
dumped(int status)
{
	return status & 0x80;
}

// The size of the file, or a negative error (the file is not there).
long
file_size(const char *path, user_stat64 *st = nullptr)
{
	user_stat64 local = {};
	user_stat64 *s = st ? st : &local;
	const long err = sys_lstat64(path, s);
	return err ? err : long(s->size);
}

long
file_read(const char *path, void *out, long size)
{
	const long fd = sys_open(path, O_RDONLY, 0);
	if (fd < 0)
		return fd;
	long got = 0;
	for (long n; got < size && (n = sys_read(fd, static_cast<char *>(out) + got, size - got)) > 0;)
		got += n;
	sys_close(fd);
	return got;
}

// The kernel log's tail, to look for the dump's messages.
bool
log_has(const char *needle)
{
	const long n = sys_syslog(3, text, sizeof text - 1);
	text[n > 0 ? n : 0] = 0;
	return text_find(text, needle) != nullptr;
}

template <typename T>
const T *
at(u32 offset)
{
	return reinterpret_cast<const T *>(core + offset);
}

u32
round4(u32 n)
{
	return (n + 3) & ~3u;
}

// The ELF core of the crasher, read back: header, segments, notes and memory.
void
core_file_is_complete()
{
	setting_write("kernel/core_pattern", "core");
	setting_write("kernel/core_uses_pid", "1");
	const int status = crash_child(unlimited);
	check("crash_with_a_core_reports_the_dump", died_of_segv(status) && dumped(status));
	// The child is the last process this program started; its pid names the core.
	char name[32];
	text_append_number(text_append(name, "core."), last_child_pid);
	user_stat64 st = {};
	const long size = file_size(name, &st);
	check("core_uses_pid_names_it_core_dot_pid", size > 0);
	check("core_file_is_private_to_its_owner", (st.mode & 0777) == 0600 && st.uid == 0);
	const long got = file_read(name, core, sizeof core);
	const auto *h = at<elf32_header>(0);
	check("core_header_is_an_elf32_core_for_mips",
	      got >= 52 && h->ident[0] == 0x7f && h->ident[1] == 'E' && h->ident[4] == 1 &&
	      h->ident[5] == 1 && h->type == ET_CORE && h->machine == EM_MIPS && h->phoff == 52 &&
	      h->phentsize == 32 && h->phnum >= 3);
	if (got < 52 || h->phnum < 3 || 52 + h->phnum * 32u > u32(got)) {
		sys_unlink(name);
		return;
	}
	const auto *ph = at<elf32_phdr>(52);
	check("first_segment_holds_the_notes_right_after_the_headers",
	      ph[0].type == PT_NOTE && ph[0].offset == 52 + h->phnum * 32u);
	u32 data = 0, end = 0;
	bool loads_sound = true;
	for (unsigned i = 1; i < h->phnum; i++) {
		loads_sound = loads_sound && ph[i].type == PT_LOAD && ph[i].align == 4096 &&
			      ph[i].filesz <= ph[i].memsz && (i == 1 || ph[i].offset == end);
		if (i == 1)
			data = ph[i].offset;
		end = ph[i].offset + ph[i].filesz;
	}
	check("loadable_segments_follow_each_other_from_a_page_boundary",
	      loads_sound && data % 4096 == 0 && data >= ph[0].offset + ph[0].filesz);
	check_eq("core_file_ends_with_the_last_segment", size, long(end));

	// The notes, in their order, each checked for the fields the crash fixes.
	const u32 want_types[] = {1, NT_PRPSINFO, NT_SIGINFO, NT_AUXV, NT_FILE, 2};
	unsigned count = 0;
	bool order = true;
	const elf_prstatus *status_note = nullptr;
	const elf_prpsinfo *ps = nullptr;
	const siginfo *si = nullptr;
	const u32 *auxv = nullptr, *files = nullptr;
	u32 auxv_size = 0;
	for (u32 off = ph[0].offset; off + 12 <= ph[0].offset + ph[0].filesz && off + 12 <= u32(got);) {
		const auto *n = at<elf32_note>(off);
		const char *note_name = reinterpret_cast<const char *>(core + off + 12);
		const u32 desc = off + 12 + round4(n->namesz);
		order = order && count < 6 && n->type == want_types[count] && n->namesz == 5 &&
			text_equal(note_name, "CORE");
		if (n->type == 1 && n->descsz == 256)
			status_note = at<elf_prstatus>(desc);
		if (n->type == NT_PRPSINFO && n->descsz == 128)
			ps = at<elf_prpsinfo>(desc);
		if (n->type == NT_SIGINFO && n->descsz == 128)
			si = at<siginfo>(desc);
		if (n->type == NT_AUXV)
			auxv = at<u32>(desc), auxv_size = n->descsz;
		if (n->type == NT_FILE)
			files = at<u32>(desc);
		if (n->type == 2)
			check_eq("floating_point_note_holds_33_doubles", n->descsz, 264);
		count++;
		off = desc + round4(n->descsz);
	}
	check("notes_are_status_info_signal_auxv_files_fpu", order && count == 6);
	check("status_note_names_the_thread_and_signal",
	      status_note && status_note->cursig == SIGSEGV && status_note->info_signo == SIGSEGV &&
	      status_note->pid == last_child_pid && status_note->ppid == sys_getpid() &&
	      status_note->fpvalid == 1);
	// crash_here(0x12345678) stores to 0x10: a0 and the bad address show it.
	check("status_registers_show_the_fault",
	      status_note && status_note->reg[6 + 4] == 0x12345678 && status_note->reg[41] == 0x10 &&
	      status_note->reg[40] >= 0x400000 && ((status_note->reg[43] >> 2) & 0x1f) == 3);
	check("process_note_has_name_arguments_and_state",
	      ps && text_equal(ps->fname, "core_crash") && text_equal(ps->psargs, "/tests/helpers/core_crash ") &&
	      ps->sname == 'R' && ps->pid == last_child_pid && ps->uid == 0);
	check("signal_note_is_the_fault_record",
	      si && si->signo == SIGSEGV && si->fault.addr == 0x10);
	bool page_size = false;
	for (u32 i = 0; auxv && i + 1 < auxv_size / 4; i += 2)
		page_size = page_size || (auxv[i] == 6 && auxv[i + 1] == 4096);
	check("auxv_note_ends_with_its_null_pair_and_has_the_page_size",
	      page_size && auxv_size >= 8 && auxv[auxv_size / 4 - 2] == 0);
	bool program_mapped = false;
	if (files && files[1] == 4096) {
		const char *path = reinterpret_cast<const char *>(files + 2 + 3 * files[0]);
		for (u32 i = 0; i < files[0]; i++, path += text_length(path) + 1)
			program_mapped = program_mapped || text_equal(path, CRASHER);
	}
	check("file_note_lists_the_program", program_mapped);
	// The word crash_here's caller left on its stack frame is in the dumped stack.
	bool sp_in_dump = false;
	for (unsigned i = 1; status_note && i < h->phnum; i++) {
		const u32 sp = status_note->reg[6 + 29];
		sp_in_dump = sp_in_dump || (sp >= ph[i].vaddr && sp < ph[i].vaddr + ph[i].filesz);
	}
	check("stack_segment_with_the_stack_pointer_is_dumped", sp_in_dump);
	sys_unlink(name);
}

// The pattern's specifiers: each pattern leaves a file of the expected name.
void
pattern_names()
{
	char host[65] = {};
	new_utsname names = {};
	(void)sys_uname(&names);
	for (unsigned i = 0; i < sizeof host - 1 && names.nodename[i]; i++)
		host[i] = names.nodename[i];
	(void)sys_sethostname("co/re", 5);
	char pid_text[16];
	const struct {
		const char *name;
		const char *pattern;
		int uses_pid;
		const char *comm;
		const char *want;	// "#" stands for the child's pid
	} cases[] = {
		{"core_uses_pid_adds_no_suffix_when_the_pattern_has_p", "core-%p", 1, nullptr,
		 "core-#"},
		{"thread_and_initial_namespace_ids_are_the_pid", "c-%i-%I-%P", 0, nullptr, "c-#-#-#"},
		{"command_name_slashes_become_bangs", "c-%e-%s", 0, "a/b", "c-a!b-11"},
		{"stray_and_unknown_specifiers_are_dropped", "c-%%-%x-%", 0, nullptr, "c-%--"},
		{"ids_dumpable_mode_and_limit", "c-%u-%g-%d-%c", 0, nullptr, "c-0-0-1-2147483647"},
		{"host_name_slashes_become_bangs", "c-%h", 0, nullptr, "c-co!re"},
	};
	for (const auto &c : cases) {
		setting_write("kernel/core_pattern", c.pattern);
		setting_write_number("kernel/core_uses_pid", c.uses_pid);
		const int status = crash_child(unlimited, nullptr, c.comm);
		char want[64];
		char *w = want;
		text_append_number(pid_text, last_child_pid);
		for (const char *p = c.want; *p; p++)
			w = *p == '#' ? text_append(w, pid_text) : (*w = *p, w[1] = 0, w + 1);
		const bool there = file_size(want) > 0;
		check(c.name, dumped(status) && there, want);
		sys_unlink(want);
	}
	(void)sys_sethostname(host, long(text_length(host)));
	setting_write("kernel/core_uses_pid", "0");
}

// RLIMIT_CORE caps the bytes written: below one page nothing, else never past the limit.
void
size_limits()
{
	setting_write("kernel/core_pattern", "core");
	const struct {
		const char *name;
		u32 limit;
		bool file;
		long most;
	} cases[] = {
		{"limit_0_writes_no_core", 0, false, 0},
		{"limit_below_a_page_writes_no_core", 4095, false, 0},
		{"limit_10000_cuts_the_core_at_a_whole_write", 10000, true, 10000},
		{"unlimited_writes_past_10000", unlimited, true, 1l << 30},
	};
	for (const auto &c : cases) {
		const int status = crash_child(c.limit);
		const long size = file_size("core");
		bool ok = died_of_segv(status);
		if (c.file)
			ok = ok && dumped(status) && size >= 4096 && size <= c.most &&
			     (c.limit != unlimited || size > 10000);
		else
			ok = ok && !dumped(status) && size == -ENOENT;
		check(c.name, ok);
		sys_unlink("core");
	}
}

// "|" patterns: the helper gets the expanded words as arguments and the core on its input.
void
pipe_helper()
{
	const char *report = in_fixture("report");
	char pattern[128];
	text_append(text_append(text_append(text_append(pattern, "|"), HELPER), " "), report);
	text_append(pattern + text_length(pattern), " %p %s");
	setting_write("kernel/core_pattern", pattern);
	setting_write("kernel/core_uses_pid", "1");
	// The dump waits for the helper to close its end, so its report is complete.
	setting_write("kernel/core_pipe_limit", "1");
	const int status = crash_child(unlimited);
	long n = file_read(report, text, sizeof text - 1);
	text[n > 0 ? n : 0] = 0;
	char want[64];
	char *w = want;
	char pid_text[16];
	text_append_number(pid_text, last_child_pid);
	w = text_append_number(w, long(text_length(pid_text)));
	w = text_append(text_append(text_append(w, " "), pid_text), "\n2 11\nbytes ");
	check("helper_gets_pid_and_signal_as_arguments", starts_with(text, want), text);
	const char *bytes = text_find(text, "bytes ");
	check("helper_reads_a_whole_elf_core",
	      bytes && text_decimal(bytes + 6) > 8192 && text_find(bytes, " elf\n"));
	check("a_pipe_dump_reports_the_dump_and_names_no_file",
	      dumped(status) && file_size("core") == -ENOENT &&
	      file_size(in_fixture("core", 1)) == -ENOENT);
	sys_unlink(report);

	// An expanded piece with a blank in it stays one argument.
	char name_pattern[128];
	text_append(text_append(text_append(text_append(name_pattern, "|"), HELPER), " "), report);
	text_append(name_pattern + text_length(name_pattern), " %e  %s");
	setting_write("kernel/core_pattern", name_pattern);
	(void)crash_child(unlimited, nullptr, "two words");
	n = file_read(report, text, sizeof text - 1);
	text[n > 0 ? n : 0] = 0;
	check("a_blank_in_an_expanded_piece_adds_no_argument",
	      starts_with(text, "9 two words\n2 11\nbytes "), text);
	sys_unlink(report);

	// A helper that crashes itself is not dumped again (its limit is 1).
	char crash_pattern[128];
	text_append(text_append(text_append(text_append(crash_pattern, "|"), HELPER), " "), report);
	text_append(crash_pattern + text_length(crash_pattern), " crash");
	setting_write("kernel/core_pattern", crash_pattern);
	const int again = crash_child(unlimited);
	check("crashing_helper_is_not_dumped_again",
	      died_of_segv(again) && file_size(report) == -ENOENT &&
	      log_has("(core_helper) has RLIMIT_CORE set to 1"));
	setting_write("kernel/core_pipe_limit", "0");
	setting_write("kernel/core_uses_pid", "0");
}

long
file_copy(const char *from, const char *to)
{
	const long in = sys_open(from, O_RDONLY, 0);
	const long out = sys_open(to, O_WRONLY | O_CREAT | O_TRUNC, 0755);
	long total = 0;
	for (long n; in >= 0 && out >= 0 && (n = sys_read(in, core, sizeof core)) > 0; total += n)
		if (sys_write(out, core, n) != n)
			total = -EIO;
	if (in >= 0)
		sys_close(in);
	if (out >= 0)
		sys_close(out);
	return in < 0 ? in : out < 0 ? out : total;
}

// A set-user-ID program (owner 1000, run by root) changes identity at exec: it dumps only as
// "suid_dumpable" allows, and in mode 2 as root and only to an absolute name.
void
set_user_id_programs()
{
	const char *program = in_fixture("suid_crash");
	const bool made = file_copy(CRASHER, program) > 0 && sys_chown(program, 1000, 1000) == 0 &&
			  sys_chmod(program, 04755) == 0;
	check("set_user_id_program_is_made", made);
	(void)sys_chmod(fixture, 0777);	// mode 1 dumps as user 1000 into the fixture
	const char *absolute = in_fixture("suidcore", 1);
	const struct {
		const char *name;
		int mode;
		bool absolute_name;
		bool file;
		u32 owner;
	} cases[] = {
		{"suid_dumpable_0_writes_no_core", 0, false, false, 0},
		{"suid_dumpable_1_dumps_as_the_program_user", 1, false, true, 1000},
		{"suid_dumpable_2_refuses_a_relative_name", 2, false, false, 0},
		{"suid_dumpable_2_dumps_as_root_to_an_absolute_name", 2, true, true, 0},
	};
	for (const auto &c : cases) {
		setting_write_number("fs/suid_dumpable", c.mode);
		setting_write("kernel/core_pattern", c.absolute_name ? absolute : "core");
		const int status = crash_child(unlimited, program);
		const char *where = c.absolute_name ? absolute : "core";
		user_stat64 st = {};
		const long size = file_size(where, &st);
		bool ok = died_of_segv(status) && dumped(status) == c.file;
		ok = ok && (c.file ? size > 0 && st.uid == c.owner && (st.mode & 0777) == 0600
				   : size == -ENOENT);
		check(c.name, ok);
		sys_unlink(where);
	}
	check("relative_name_refusal_is_logged",
	      log_has("(suid_crash) can only dump core to fully qualified path!"));
	setting_write("fs/suid_dumpable", "0");
	sys_unlink(program);
}

// A pattern of "%E" pieces naming a long path would expand far past the longest name: the
// name is cut there, never written beyond it.
void
hostile_pattern()
{
	char long_name[201];
	for (unsigned i = 0; i < 200; i++)
		long_name[i] = 'x';
	long_name[200] = 0;
	const char *program = in_fixture(long_name);
	check("long_named_program_is_made", file_copy(CRASHER, program) > 0);
	const char *report = in_fixture("report", 1);
	char pattern[128];
	char *p = text_append(text_append(text_append(text_append(pattern, "|"), HELPER), " "), report);
	p = text_append(p, " ");
	const long prefix = long(p - pattern) - 1;	// the "|" is not part of the name
	while (p + 2 < pattern + sizeof pattern - 1)
		p = text_append(p, "%E");
	setting_write("kernel/core_pattern", pattern);
	setting_write("kernel/core_pipe_limit", "1");
	const int status = crash_child(unlimited, program);
	const long n = file_read(report, text, sizeof text - 1);
	text[n > 0 ? n : 0] = 0;
	check_eq("expanded_name_is_cut_at_the_longest_name", text_decimal(text),
		 long(longest_name) - prefix);
	check("cut_name_still_dumps", dumped(status));
	sys_unlink(report);

	// The same pieces as a file name: too long to create, so no core and no harm.
	setting_write("kernel/core_pattern", pattern + text_length(pattern) - 40);
	const int file_status = crash_child(unlimited, program);
	check("cut_file_name_dumps_nothing", died_of_segv(file_status) && !dumped(file_status));
	setting_write("kernel/core_pipe_limit", "0");
	sys_unlink(program);
}

// A second thread of the crashing process stops for the dump: the core holds a status note
// for each thread, the crashing one first.
long
worker_main(void *)
{
	for (;;) {
		const timespec ts = {1, 0};
		(void)sys_nanosleep(&ts, 0);
	}
}

int
crash_with_a_thread()
{
	const long child = fork_child();
	if (child == 0) {
		const rlimit rl = {unlimited, unlimited};
		(void)sys_setrlimit(RLIMIT_CORE, &rl);
		const long stack = sys_mmap(0, 16384, PROT_READ | PROT_WRITE,
					    MAP_ANONYMOUS | MAP_PRIVATE, -1, 0);
		u32 *top = reinterpret_cast<u32 *>(stack + 16384 - 32);
		top[0] = u32(reinterpret_cast<uintptr_t>(worker_main));
		top[1] = 0;
		static u32 tid_word;
		if (stack < 0 || thread_clone(CLONE_VM | CLONE_SIGHAND | CLONE_THREAD | CLONE_FS |
					      CLONE_FILES, u32(reinterpret_cast<uintptr_t>(top)), 0,
					      0, &tid_word) <= 0)
			sys_exit_group(125);
		const timespec ts = {0, 20000000};
		(void)sys_nanosleep(&ts, 0);	// the worker reaches its sleep
		fault_now();
	}
	return crashed_child_status(child);
}

void
threads_dumped()
{
	setting_write("kernel/core_pattern", "core");
	setting_write("kernel/core_uses_pid", "0");
	const int status = crash_with_a_thread();
	check("crash_of_a_threaded_process_is_dumped", died_of_segv(status) && dumped(status));
	const long got = file_read("core", core, sizeof core);
	const auto *h = at<elf32_header>(0);
	const auto *ph = at<elf32_phdr>(52);
	s32 pids[3] = {};
	unsigned statuses = 0;
	if (got > 52 && h->phnum && 52 + h->phnum * 32u <= u32(got) && ph[0].type == PT_NOTE) {
		for (u32 off = ph[0].offset; off + 12 <= ph[0].offset + ph[0].filesz &&
					     off + 12 <= u32(got);) {
			const auto *n = at<elf32_note>(off);
			const u32 desc = off + 12 + round4(n->namesz);
			if (n->type == 1 && n->descsz == 256 && statuses < 3)
				pids[statuses++] = at<elf_prstatus>(desc)->pid;
			off = desc + round4(n->descsz);
		}
	}
	check("each_thread_has_a_status_note_the_crashing_one_first",
	      statuses == 2 && pids[0] == last_child_pid && pids[1] > 0 && pids[1] != pids[0]);
	sys_unlink("core");
}

// What already stands at the core's name: another user's core is replaced by a fresh one of
// the dumper's; another user's symbolic link in a sticky directory is neither followed nor
// removed, so the dump fails.
void
existing_names()
{
	setting_write("kernel/core_pattern", "core");
	(void)sys_mknod("core", S_IFREG | 0644, 0);
	(void)sys_chown("core", 1000, 1000);
	user_stat64 before = {}, after = {};
	(void)file_size("core", &before);
	const int status = crash_child(unlimited);
	const long size = file_size("core", &after);
	check("another_users_core_is_replaced",
	      dumped(status) && size > 0 && after.uid == 0 && (after.mode & 0777) == 0600 &&
	      after.ino != before.ino);
	sys_unlink("core");

	const char *sticky = in_fixture("sticky");
	(void)sys_mkdir(sticky, 0777);
	(void)sys_chmod(sticky, 01777);
	char link[160], victim[160];
	text_append(text_append(link, sticky), "/core");
	text_append(text_append(victim, sticky), "/victim");
	const bool planted = sys_symlink(victim, link) == 0 && sys_lchown(link, 1001, 1001) == 0;
	const long child = fork_child();
	if (child == 0) {
		const rlimit rl = {unlimited, unlimited};
		(void)sys_setrlimit(RLIMIT_CORE, &rl);
		if (sys_chdir(sticky) || sys_setresgid(1000, 1000, 1000) ||
		    sys_setresuid(1000, 1000, 1000))
			sys_exit_group(125);
		(void)sys_prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
		fault_now();
	}
	int link_status = 0;
	(void)sys_wait4(child, &link_status, 0, 0);
	check("a_planted_link_is_not_followed",
	      planted && died_of_segv(link_status) && !dumped(link_status) &&
	      file_size(victim) == -ENOENT && is_link(link));
	sys_unlink(link);
	sys_rmdir(sticky);
}

} // namespace

int
main()
{
	(void)sys_mkdir(PROC, 0755);
	if (sys_mount("proc", PROC, "proc", 0, 0) != 0) {
		check("proc_is_mounted", false);
		return check_summary();
	}
	check("fixture_is_entered", enter_fixture_dir("/tmp-coredump"));
	(void)sys_getcwd(fixture, sizeof fixture);
	core_file_is_complete();
	threads_dumped();
	pattern_names();
	size_limits();
	existing_names();
	pipe_helper();
	set_user_id_programs();
	hostile_pattern();
	setting_write("kernel/core_pattern", "core");
	(void)sys_chdir("/");
	(void)sys_rmdir(fixture);
	(void)sys_umount2(PROC, 0);
	(void)sys_rmdir(PROC);
	return check_summary();
}
