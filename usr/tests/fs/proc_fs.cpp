// The proc file system as a program sees it, on a mount of its own: the root listing and
// the self links, the per-process directories with their link counts and hidden names,
// the descriptor directories (link modes, fdinfo flags, the exact set of descriptors), the
// memory views read in small pieces and in reads that fault part-way, the writable
// per-process files, the namespace link, and the hidepid and gid mount options seen by an
// ordinary user in a forked child.
#include <uapi/errno.h>
#include <uapi/fs/dirent.h>
#include <uapi/fs/fcntl.h>
#include <uapi/mman.h>
#include <uapi/fs/stat.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/startup.h>
#include <usr/syscalls.h>
#include <usr/text.h>
#include <usr/user.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr const char *MOUNT = "/proc-proc_fs";
constexpr const char *FIXTURE = "/tmp-proc_fs";

// MOUNT + "/" + a + b (b may be null).
const char *
proc_path(const char *a, const char *b = nullptr, int slot = 0)
{
	static char paths[4][160];
	char *p = paths[slot];
	char *at = text_append(p, MOUNT);
	at = text_append(at, "/");
	at = text_append(at, a);
	if (b)
		text_append(at, b);
	return p;
}

const char *
pid_path(long pid, const char *rest, int slot = 0)
{
	char name[40];
	char *at = text_append_number(name, pid);
	if (rest) {
		at = text_append(at, "/");
		text_append(at, rest);
	}
	return proc_path(name, nullptr, slot);
}

long
read_all(const char *path, char *out, size_t size, size_t step = 0)
{
	const long fd = sys_open(path, O_RDONLY, 0);
	if (fd < 0)
		return fd;
	long total = 0;
	for (;;) {
		size_t want = step ? step : size - 1 - size_t(total);
		if (size_t(total) + want > size - 1)
			want = size - 1 - size_t(total);
		if (!want)
			break;
		const long got = sys_read(fd, out + total, want);
		if (got < 0) {
			total = got;
			break;
		}
		if (got == 0)
			break;
		total += got;
	}
	sys_close(fd);
	out[total > 0 ? total : 0] = '\0';
	return total;
}

long
readlink_text(const char *path, char *out, size_t size)
{
	const long n = sys_readlink(path, out, size - 1);
	out[n > 0 ? n : 0] = '\0';
	return n;
}

// Calls fn(name, type, arg) for every entry of a directory; the entry count or an error.
template <typename F>
long
list_dir(const char *path, F fn, size_t buffer = 1024)
{
	const long fd = sys_open(path, O_RDONLY | O_DIRECTORY, 0);
	if (fd < 0)
		return fd;
	static char buf[4096];
	long count = 0;
	for (;;) {
		const long got = sys_getdents64(fd, buf, buffer);
		if (got < 0) {
			count = got;
			break;
		}
		if (got == 0)
			break;
		for (long at = 0; at < got;) {
			auto *d = reinterpret_cast<linux_dirent64 *>(buf + at);
			fn(d->d_name, d->d_type);
			count++;
			at += d->d_reclen;
		}
	}
	sys_close(fd);
	return count;
}

long
number_of(const char *s)
{
	long v = 0;
	bool digits = false;
	for (; *s >= '0' && *s <= '9'; s++, digits = true)
		v = v * 10 + (*s - '0');
	return digits && !*s ? v : -1;
}

void
root_and_self_links()
{
	const long me = sys_getpid();
	char text[64], want[64];
	text_append_number(want, me);
	readlink_text(proc_path("self"), text, sizeof text);
	check("self_names_the_caller", text_equal(text, want));
	char *at = text_append_number(want, me);
	at = text_append(at, "/task/");
	text_append_number(at, sys_gettid());
	readlink_text(proc_path("thread-self"), text, sizeof text);
	check("thread_self_names_process_and_thread", text_equal(text, want));

	// Entries first, then the two links, then the processes in increasing order.
	long last_pid = -1, index = 0, self_at = -1, thread_self_at = -1, first_pid_at = -1;
	bool increasing = true, saw_me = false, saw_entry = false;
	list_dir(proc_path(""), [&](const char *name, unsigned) {
		long nr = number_of(name);
		if (text_equal(name, "self"))
			self_at = index;
		else if (text_equal(name, "thread-self"))
			thread_self_at = index;
		else if (nr >= 0) {
			if (first_pid_at < 0)
				first_pid_at = index;
			increasing &= nr > last_pid;
			last_pid = nr;
			saw_me |= nr == me;
		} else if (text_equal(name, "bus") || text_equal(name, "fs")) {
			saw_entry = true;
		}
		index++;
	}, 200);
	check("root_lists_entries_then_links_then_processes",
	      saw_entry && self_at >= 0 && thread_self_at == self_at + 1 && first_pid_at == self_at + 2);
	check("root_lists_processes_in_increasing_order", increasing && saw_me);

	user_stat64 st;
	check("a_process_directory_has_seven_links",
	      sys_stat64(pid_path(me, nullptr), &st) == 0 && st.nlink == 7 && st.mode == 040555);
	check("a_thread_directory_has_six_links",
	      sys_stat64(pid_path(me, "task/", 1), &st) == 0 &&
		      sys_stat64(proc_path("thread-self"), &st) == 0 && st.nlink == 6);
	const struct {
		const char *name;
		long want;
	} names[] = {
		{"00", -ENOENT},
		{"01", -ENOENT},
		{"4294967296", -ENOENT},
	};
	for (const auto &n : names)
		check_eq(n.name, sys_stat64(proc_path(n.name), &st), n.want);
	char buf[64];
	check_eq("exe_of_a_kernel_thread", readlink_text(pid_path(2, "exe"), buf, sizeof buf), -ENOENT);
}

void
descriptor_directories()
{
	sys_mkdir(FIXTURE, 0755);
	char file[64];
	text_append(text_append(file, FIXTURE), "/f");
	const long w = sys_open(file, O_CREAT | O_WRONLY | O_TRUNC, 0644);
	const long r = sys_open(file, O_RDONLY | O_CLOEXEC, 0);
	const long rw = sys_open(file, O_RDWR, 0);
	sys_write(w, "hello", 5);
	char one;
	sys_read(r, &one, 1);
	const struct {
		const char *name;
		long fd;
		u32 mode;
	} links[] = {
		{"fd_link_of_a_write_only_descriptor", w, 0120300},
		{"fd_link_of_a_read_only_descriptor", r, 0120500},
		{"fd_link_of_a_read_write_descriptor", rw, 0120700},
	};
	for (const auto &l : links) {
		char name[16];
		text_append_number(name, l.fd);
		user_stat64 st;
		long res = sys_lstat64(proc_path("self/fd/", name), &st);
		check_eq(l.name, res == 0 ? long(st.mode) : res, long(l.mode));
	}
	char name[16], text[160];
	text_append_number(name, r);
	readlink_text(proc_path("self/fd/", name), text, sizeof text);
	check("fd_link_names_the_file", text_equal(text, file));
	read_all(proc_path("self/fdinfo/", name), text, sizeof text);
	u32 flags = 0;
	for (const char *p = text + text_length("pos:\t1\nflags:\t"); *p >= '0' && *p <= '7'; p++)
		flags = flags * 8 + u32(*p - '0');
	check("fdinfo_shows_position_and_close_on_exec",
	      starts_with(text, "pos:\t1\nflags:\t0") && (flags & O_CLOEXEC) && (flags & 3) == 0 &&
		      text_find(text, "\nmnt_id:\t") != nullptr);

	// The listing holds exactly the open descriptors, the listing's own among them (the
	// lowest one free before it was opened).
	u32 listed = 0, open = 0;
	for (long fd = 0; fd < 32; fd++)
		if (sys_fcntl(fd, 1 /* F_GETFD */, 0) >= 0)
			open |= 1u << fd;
	const u32 own = ~open & (open + 1);
	list_dir(proc_path("self/fd"), [&](const char *n, unsigned) {
		long fd = number_of(n);
		if (fd >= 0 && fd < 32)
			listed |= 1u << fd;
	}, 64);
	check("fd_listing_is_exactly_the_open_descriptors", listed == (open | own) && (listed & (1u << rw)));

	sys_close(rw);
	check_eq("fdinfo_of_a_closed_descriptor", [&] {
		char n2[16];
		text_append_number(n2, rw);
		return read_all(proc_path("self/fdinfo/", n2), text, sizeof text);
	}(), -ENOENT);
	sys_close(w);
	sys_close(r);
	sys_unlink(file);
}

void syscall_snapshots();

void
memory_views()
{
	// cmdline and environ read back exactly what the start code was given, also when read
	// three bytes at a time.
	static char want[4096], got[4096];
	auto flatten = [](char **v, char *out) {
		size_t n = 0;
		for (; *v; v++) {
			size_t len = text_length(*v) + 1;
			for (size_t i = 0; i < len; i++)
				out[n++] = (*v)[i];
		}
		return long(n);
	};
	auto equal = [](const char *a, const char *b, long n) {
		for (long i = 0; i < n; i++)
			if (a[i] != b[i])
				return false;
		return true;
	};
	long n = flatten(startup_argv(), want);
	long m = read_all(proc_path("self/cmdline"), got, sizeof got, 3);
	check("cmdline_in_small_reads", m == n && equal(got, want, n));
	n = flatten(startup_envp(), want);
	m = read_all(proc_path("self/environ"), got, sizeof got, 3);
	check("environ_in_small_reads", m == n && equal(got, want, n));

	static volatile u32 marker = 0x5a5aa5a5;
	const long fd = sys_open(proc_path("self/mem"), O_RDWR, 0);
	u32 value = 0;
	sys_lseek(fd, long(reinterpret_cast<uintptr_t>(&marker)), 0);
	check("mem_reads_own_memory", sys_read(fd, &value, 4) == 4 && value == 0x5a5aa5a5);
	u32 fresh = 0x12345678;
	sys_lseek(fd, long(reinterpret_cast<uintptr_t>(&marker)), 0);
	check("mem_writes_own_memory", sys_write(fd, &fresh, 4) == 4 && marker == 0x12345678);
	sys_lseek(fd, 0x1000, 0);
	check_eq("mem_at_an_unmapped_address", sys_read(fd, &value, 4), -EIO);
	sys_close(fd);

	check_file_text("self/personality", proc_path("self/personality"), "00000000\n");
	syscall_snapshots();

	read_all(proc_path("self/limits"), got, sizeof got);
	check("limits_header", starts_with(got, "Limit                     Soft Limit           "
						"Hard Limit           Units     \n"));
	read_all(proc_path("self/auxv"), got, sizeof got);
	const u32 *aux = reinterpret_cast<const u32 *>(got);
	check("auxv_holds_the_page_size", [&] {
		for (int i = 0; aux[i]; i += 2)
			if (aux[i] == 6)
				return aux[i + 1] == 4096;
		return false;
	}());
}

// "0x" and the lower-case hexadecimal digits of v, then a blank.
char *
hex_append(char *at, u32 v)
{
	at = text_append(at, "0x");
	char digits[9];
	int n = 0;
	do {
		digits[n++] = "0123456789abcdef"[v & 15];
		v >>= 4;
	} while (v);
	while (n)
		*at++ = digits[--n];
	return text_append(at, " ");
}

// A reader of its own syscall file sees the read it is in: the number, the descriptor, the
// buffer and the count, also when the read was made through the indirect call, which the
// file shows as the read itself.
void
syscall_snapshots()
{
	static char text[256];
	const long fd = sys_open(proc_path("self/syscall"), O_RDONLY, 0);
	char want[64];
	char *at = text_append_number(want, __NR_read);
	at = text_append(at, " ");
	at = hex_append(at, u32(fd));
	at = hex_append(at, u32(reinterpret_cast<uintptr_t>(text)));
	hex_append(at, sizeof text);
	const long n = sys_read(fd, text, sizeof text);
	text[n > 0 ? n : 0] = 0;
	check("syscall_of_a_plain_read", starts_with(text, want));
	sys_close(fd);

	const long fd2 = sys_open(proc_path("self/syscall"), O_RDONLY, 0);
	raw_call call = {__NR_syscall, {__NR_read, u32(fd2), u32(reinterpret_cast<uintptr_t>(text)),
					sizeof text}, 0, 0, 0};
	sys_call_raw(&call);
	text[call.a3 == 0 && call.v0 < sizeof text ? call.v0 : 0] = 0;
	at = text_append_number(want, __NR_read);
	at = text_append(at, " ");
	at = hex_append(at, u32(fd2));
	at = hex_append(at, u32(reinterpret_cast<uintptr_t>(text)));
	hex_append(at, sizeof text);
	check("syscall_of_an_indirect_read_names_the_read", starts_with(text, want));
	sys_close(fd2);
}

void
writable_files()
{
	char text[64];
	check_eq("comm_write_reports_the_full_count",
		 write_file(proc_path("self/comm"), "abcdefghijklmnopqrst"), 20);
	read_all(proc_path("self/comm"), text, sizeof text);
	check("comm_keeps_fifteen_letters", text_equal(text, "abcdefghijklmno\n"));
	check_eq("comm_of_another_process", write_file(pid_path(1, "comm"), "x"), -EINVAL);

	const struct {
		const char *file;
		const char *value;
		long result;
		const char *score_adj;
		const char *adj;
	} oom[] = {
		{"self/oom_score_adj", "1000", 4, "1000\n", "15\n"},
		{"self/oom_score_adj", "1001", -EINVAL, "1000\n", "15\n"},
		{"self/oom_score_adj", "-1000", 5, "-1000\n", "-17\n"},
		{"self/oom_adj", "15", 2, "1000\n", "15\n"},
		{"self/oom_adj", "-17", 3, "-1000\n", "-17\n"},
		{"self/oom_adj", "16", -EINVAL, "-1000\n", "-17\n"},
		{"self/oom_score_adj", "0", 1, "0\n", "0\n"},
	};
	for (const auto &o : oom) {
		char name[64], a[16], b[16];
		text_append(text_append(text_append(text_append(name, o.file), " "), o.value), "");
		long res = write_file(proc_path(o.file), o.value);
		read_all(proc_path("self/oom_score_adj"), a, sizeof a);
		read_all(proc_path("self/oom_adj"), b, sizeof b);
		check(name, res == o.result && text_equal(a, o.score_adj) && text_equal(b, o.adj));
	}
	check_eq("coredump_filter_write", write_file(proc_path("self/coredump_filter"), "0x3f\n"), 5);
	read_all(proc_path("self/coredump_filter"), text, sizeof text);
	check("coredump_filter_reads_back", text_equal(text, "0000003f\n"));

	readlink_text(proc_path("self/ns/mnt"), text, sizeof text);
	check("ns_mnt_names_the_namespace", starts_with(text, "mnt:[") && text_length(text) >= 15);
	long kinds = list_dir(proc_path("self/ns"), [](const char *, unsigned) {});
	check_eq("ns_lists_dot_dotdot_and_mnt", kinds, 3);
}

constexpr u32 PROT_RW = PROT_READ | PROT_WRITE, MAP_ANON_PRIVATE = MAP_ANONYMOUS | MAP_PRIVATE;
constexpr long hold_fd = 10, ready_fd = 11;

// Two pages of which only the first stays mapped: a transfer into or out of it faults
// after 4096 bytes.
char *
half_mapped_buffer()
{
	const long at = sys_mmap(0, 8192, PROT_RW, MAP_ANON_PRIVATE, -1, 0);
	if (at < 0)
		return nullptr;
	sys_munmap(at + 4096, 4096);
	return reinterpret_cast<char *>(at);
}

// The held form of this program, started with a large environment: it reports that it
// runs and waits until the holding pipe is closed.
int
hold()
{
	char c = 'r';
	sys_write(ready_fd, &c, 1);
	while (sys_read(hold_fd, &c, 1) > 0) {
	}
	return 0;
}

// A read or write whose later step faults on the caller's buffer reports the bytes that
// were moved before the fault, and the position has moved past exactly those.
void
partial_transfers()
{
	char *half = half_mapped_buffer();
	check("half_mapped_buffer", half != nullptr);
	if (!half)
		return;
	static char source[8192], target[8192], whole[8192];
	for (int i = 0; i < 8192; i++)
		source[i] = char('a' + i % 23), target[i] = 0, whole[i] = 0;
	for (int i = 0; i < 4096; i++)
		half[i] = char('A' + i % 19);
	const long at_source = long(reinterpret_cast<uintptr_t>(source));
	const long at_target = long(reinterpret_cast<uintptr_t>(target));
	const long fd = sys_open(proc_path("self/mem"), O_RDWR, 0);
	sys_lseek(fd, at_source, 0);
	const long read_res = sys_read(fd, half, 8192);
	const long read_pos = sys_lseek(fd, 0, 1);
	check("mem_read_faulting_after_a_page_reports_the_page",
	      read_res == 4096 && read_pos == at_source + 4096 && half[0] == 'a' && half[4095] == source[4095]);
	sys_lseek(fd, at_target, 0);
	const long write_res = sys_write(fd, half, 8192);
	check("mem_write_faulting_after_a_page_reports_the_page_and_keeps_it",
	      write_res == 4096 && target[4095] == source[4095] && target[4096] == 0);
	// The process's own unmapped page ends the transfer after the mapped one.
	sys_lseek(fd, long(reinterpret_cast<uintptr_t>(half)), 0);
	check_eq("mem_read_into_an_unmapped_page_reports_the_mapped_one", sys_read(fd, whole, 8192), 4096);
	sys_close(fd);

	// environ of a process whose environment spans more than one step.
	static char values[3][2100];
	const char *envp[4] = {};
	for (int v = 0; v < 3; v++) {
		char *at = text_append(values[v], "BIG");
		*at++ = char('0' + v);
		*at++ = '=';
		for (int i = 0; i < 2000; i++)
			*at++ = char('a' + (i + v) % 26);
		*at = '\0';
		envp[v] = values[v];
	}
	int hold_pipe[2], ready_pipe[2];
	sys_pipe2(hold_pipe, 0);
	sys_pipe2(ready_pipe, 0);
	const long child = fork_child();
	if (child == 0) {
		sys_dup2(hold_pipe[0], hold_fd);
		sys_dup2(ready_pipe[1], ready_fd);
		sys_close(hold_pipe[1]);
		const char *argv[] = {startup_argv()[0], "hold", nullptr};
		sys_execve(argv[0], argv, envp);
		sys_exit_group(120);
	}
	sys_close(hold_pipe[0]);
	sys_close(ready_pipe[1]);
	char c = 0;
	const bool ready = child > 0 && sys_read(ready_pipe[0], &c, 1) == 1;
	const long env = ready ? sys_open(pid_path(child, "environ"), O_RDONLY, 0) : -1;
	const long first = env >= 0 ? sys_read(env, half, 8192) : env;
	const long rest = env >= 0 ? sys_read(env, whole, 8192) : env;
	const long env_len = long(3 * (text_length(values[0]) + 1));
	check("environ_read_faulting_after_a_step_reports_the_step",
	      first == 4096 && rest == env_len - 4096 && starts_with(half, "BIG0=a") &&
		      starts_with(whole, values[2] + (4096 - 2 * (text_length(values[0]) + 1))));
	sys_close(hold_pipe[1]);
	int status = -1;
	if (child > 0)
		sys_wait4(child, &status, 0, 0);
	sys_close(ready_pipe[0]);
	check_eq("held_child_exits_cleanly", status, 0);
	if (env >= 0) {
		sys_lseek(env, 0, 0);
		check_eq("environ_of_a_gone_process_reads_empty", sys_read(env, whole, 8192), 0);
		sys_close(env);
	}
	sys_munmap(long(reinterpret_cast<uintptr_t>(half)), 4096);
}

// Exit codes: 1 listed, 2 stat works, 4 limits readable; 8 EPERM or 16 ENOENT on entering.
int
probe_init()
{
	long code = 0;
	list_dir(proc_path(""), [&](const char *name, unsigned) {
		if (text_equal(name, "1"))
			code |= 1;
	}, 256);
	user_stat64 st;
	if (sys_stat64(pid_path(1, nullptr), &st) == 0)
		code |= 2;
	char buf[64];
	long res = read_all(pid_path(1, "limits"), buf, sizeof buf);
	if (res >= 0)
		code |= 4;
	else if (res == -EPERM)
		code |= 8;
	else if (res == -ENOENT)
		code |= 16;
	return code;
}

// Exit codes: 1 when environ, 2 when mem and 4 when maps of init refuse the open with
// EACCES.
int
probe_init_memory()
{
	long code = 0;
	const struct {
		const char *file;
		u32 flags;
		long bit;
	} files[] = {{"environ", O_RDONLY, 1}, {"mem", O_RDONLY, 2}, {"maps", O_RDONLY, 4}};
	for (const auto &f : files) {
		const long fd = sys_open(pid_path(1, f.file), f.flags, 0);
		if (fd == -EACCES)
			code |= f.bit;
		else if (fd >= 0)
			sys_close(fd);
	}
	return code;
}

// Exit codes: 1 when the caller's own "fd" belongs to root once it is not dumpable, 2 when
// it can still list it, 4 when its own "environ" (mode 0400, root's) is refused.
int
probe_own_files_when_not_dumpable()
{
	sys_prctl(4 /* PR_SET_DUMPABLE */, 0, 0, 0, 0);
	long code = 0;
	user_stat64 st;
	if (sys_stat64(proc_path("self/fd"), &st) == 0 && st.uid == 0 && st.mode == 040500)
		code |= 1;
	if (list_dir(proc_path("self/fd"), [](const char *, unsigned) {}) > 2)
		code |= 2;
	if (sys_open(proc_path("self/environ"), O_RDONLY, 0) == -EACCES)
		code |= 4;
	return code;
}

void
memory_views_of_another_user()
{
	check_eq("own_descriptors_stay_listable_when_not_dumpable",
		 as_ordinary_user(probe_own_files_when_not_dumpable), 1 | 2 | 4);
	check_eq("memory_views_of_another_users_process_refuse_the_open", as_ordinary_user(probe_init_memory),
		 1 | 2 | 4);
}

void
hidepid()
{
	const struct {
		const char *name;
		const char *options;
		long want;
	} cases[] = {
		{"hidepid_0_shows_everything", "hidepid=0", 1 | 2 | 4},
		{"hidepid_1_lists_but_refuses_entry", "hidepid=1", 1 | 2 | 8},
		{"hidepid_2_hides_the_process", "hidepid=2", 16},
	};
	for (const auto &c : cases) {
		long res = sys_mount("proc", MOUNT, "proc", 0x20 /* remount */, c.options);
		check_eq(c.name, res == 0 ? as_ordinary_user(probe_init) : res, c.want);
	}
	// A member of the access group sees everything.
	long res = sys_mount("proc", MOUNT, "proc", 0x20, "hidepid=2,gid=1000");
	check_eq("hidepid_2_access_group_member", res ? res : as_ordinary_user(probe_init), 1 | 2 | 4);
	static char mounts[2048];
	read_all(proc_path("self/mounts"), mounts, sizeof mounts);
	check("mounts_show_the_group_then_the_level", text_find(mounts, ",gid=1000,hidepid=2 ") != nullptr);
	// Every mount of the namespace shares one superblock: a new one without options keeps them.
	sys_mkdir("/proc-proc_fs-2", 0555);
	const long second = sys_mount("proc", "/proc-proc_fs-2", "proc", 0, nullptr);
	read_all(proc_path("self/mounts"), mounts, sizeof mounts);
	int shown = 0;
	for (const char *p = mounts; *p; p++)
		shown += starts_with(p, ",gid=1000,hidepid=2 ");
	check("a_second_mount_without_options_keeps_them", second == 0 && shown == 2);
	if (second == 0)
		sys_umount2("/proc-proc_fs-2", 0);
	sys_rmdir("/proc-proc_fs-2");
	const struct {
		const char *options;
		long want;
	} bad[] = {{"hidepid=3", -EINVAL}, {"hidepid=-1", -EINVAL}, {"foo", -EINVAL}, {"gid=x", -EINVAL}};
	for (const auto &b : bad)
		check_eq(b.options, sys_mount("proc", MOUNT, "proc", 0x20, b.options), b.want);
	check_eq("options_reset", sys_mount("proc", MOUNT, "proc", 0x20, "hidepid=0,gid=0"), 0);
}

} // namespace

int
main()
{
	if (startup_argc() > 1 && text_equal(startup_argv()[1], "hold"))
		return hold();
	sys_mkdir(MOUNT, 0555);
	long res = sys_mount("proc", MOUNT, "proc", 0, nullptr);
	check_eq("mount_proc", res, 0);
	if (res == 0) {
		root_and_self_links();
		descriptor_directories();
		memory_views();
		writable_files();
		partial_transfers();
		memory_views_of_another_user();
		hidepid();
		check_eq("umount_proc", sys_umount2(MOUNT, 0), 0);
	}
	sys_rmdir(MOUNT);
	sys_rmdir(FIXTURE);
	return check_summary();
}
