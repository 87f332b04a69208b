// Program execution from files of a ramfs root: a linked-in probe program written into a
// file and run in a child (it reports what it found on its stack into a file the case
// reads back), "#!" chains, an interpreter named by PT_INTERP, close-on-exec, and the
// refusals that leave the caller running (called straight from the case's own thread,
// which exec must leave untouched).
#include <kernel/fs/binfmts.h>
#include <kernel/errno.h>
#include <kernel/sched/exit.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/sched/fork.h>
#include <kernel/mm/mm_init.h>
#include <kernel/fs/name_ops.h>
#include <kernel/ktest.h>
#include <kernel/file/read_write.h>
#include <kernel/sched/sched.h>
#include <kernel/mm/slab/slab.h>
#include <ktest/exec_test_fixture.h>
#include <ktest/user_program_check.h>
#include <lib/text/sscanf.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>

#include "binfmt_elf.h"

extern "C" const kernel::u8 user_program_exec[], user_program_exec_end[];

// A case cannot go on without what cond says it has.
#define EXEC_ASSERT(cond)                                                                   \
	do {                                                                                \
		if (!(cond)) {                                                              \
			::kernel::ktest_fail(ktest_self, __FILE__, __LINE__, "%s", #cond);  \
			return;                                                             \
		}                                                                           \
	} while (0)

namespace kernel {

namespace {

// Two argument strings of this size do not fit into 128 KB; one does.
constexpr u32 BIG_STRING = 70000;

int
exec_status(const char *path, const char *const *argv, const char *const *envp, u32 uid = 0)
{
	const exec_job job = {path, argv, envp, uid};
	return exec_run_child(&job);
}

// A program header table of one PT_LOAD segment (and a PT_INTERP first when interp is
// given) with four bytes of code at 0x10000000.
u32
tiny_program(u8 *image, const char *interp, bool interp_terminated = true)
{
	memset(image, 0, 0x1004);
	auto *h = reinterpret_cast<elf32_header *>(image);
	static const u8 ident[7] = {0x7f, 'E', 'L', 'F', ELFCLASS32, ELFDATA2LSB, EV_CURRENT};
	memcpy(h->ident, ident, sizeof ident);
	h->type = ET_EXEC;
	h->machine = EM_MIPS;
	h->version = EV_CURRENT;
	h->entry = 0x10000000;
	h->phoff = sizeof(elf32_header);
	h->flags = EF_MIPS_ABI_O32;
	h->ehsize = sizeof(elf32_header);
	h->phentsize = sizeof(elf32_phdr);
	auto *ph = reinterpret_cast<elf32_phdr *>(image + h->phoff);
	if (interp) {
		const u32 len = u32(strlen(interp)) + (interp_terminated ? 1 : 0);
		memcpy(image + 0x100, interp, len);
		*ph++ = {PT_INTERP, 0x100, 0, 0, len, len, PF_R, 1};
		h->phnum++;
	}
	*ph = {PT_LOAD, 0x1000, 0x10000000, 0x10000000, 4, 4, PF_R | PF_X, 0x1000};
	h->phnum++;
	return 0x1004;
}

} // namespace

KTEST(exec, a_program_sees_its_arguments_environment_and_auxiliary_vector)
{
	exec_fixture fx;
	EXEC_ASSERT(fx.ready());
	EXEC_ASSERT(fx.probe_install("/probe") == 0);
	// Descriptors left open across exec, and one marked close-on-exec.
	file *kept = filp_open("/probe", O_RDONLY, 0);
	file *dropped = filp_open("/probe", O_RDONLY, 0);
	EXEC_ASSERT(!IS_ERR(kept) && !IS_ERR(dropped));
	const int kept_fd = get_unused_fd_flags(0);
	fd_install(unsigned(kept_fd), kept);
	const int dropped_fd = get_unused_fd_flags(O_CLOEXEC);
	fd_install(unsigned(dropped_fd), dropped);

	const char *const argv[] = {"exec_probe", "one", "two words", nullptr};
	const char *const envp[] = {"HOME=/", "PROBE_OUT=/out", nullptr};
	KTEST_EXPECT_EQ(exec_status("/probe", argv, envp), 0);
	(void)sys_close(unsigned(kept_fd));
	(void)sys_close(unsigned(dropped_fd));

	char report[512];
	EXEC_ASSERT(fx.read("/out", report, sizeof report) > 0);
	KTEST_EXPECT(strstr(report, "argc=3\nargv=exec_probe\nargv=one\nargv=two words\n"
				    "envp=HOME=/\nenvp=PROBE_OUT=/out\n"));
	KTEST_EXPECT(strstr(report, "entry_own=1 entry=400000 base=0 phdr=3ff034 phnum=2 phent=32\n"));
	KTEST_EXPECT(strstr(report, "pagesz=4096 random=1 secure=0 uid=0 euid=0 sp_aligned=1\n"));
	KTEST_EXPECT(strstr(report, "execfn=/probe\n"));
	const char *fd_line = strstr(report, "fds=");
	EXEC_ASSERT(fd_line);
	char fds[12] = {};
	for (int i = 0; i < 11 && fd_line[4 + i] != '\n'; i++)
		fds[i] = fd_line[4 + i];
	KTEST_EXPECT(strchr(fds, '0' + kept_fd) && !strchr(fds, '0' + dropped_fd));

	// execve from user mode: a failed one returns to the program, a good one replaces it.
	const char *const chain_envp[] = {"PROBE_OUT=/out", "PROBE_EXEC=/probe", nullptr};
	KTEST_EXPECT_EQ(exec_status("/probe", argv, chain_envp), 0);
	EXEC_ASSERT(fx.read("/out", report, sizeof report) > 0);
	KTEST_EXPECT(strstr(report, "argc=1\nargv=again\nenvp=PROBE_OUT=/out\nentry_own=1"));

	// From a thread that is not the leader: the other thread dies, the caller takes over
	// the process number (the wait for the child's number sees the new program's exit).
	const char *const thread_envp[] = {"PROBE_OUT=/out", "PROBE_THREAD=/probe", nullptr};
	KTEST_EXPECT_EQ(exec_status("/probe", argv, thread_envp), 0);
	EXEC_ASSERT(fx.read("/out", report, sizeof report) > 0);
	KTEST_EXPECT(strstr(report, "argc=1\nargv=from_thread\n"));
	KTEST_EXPECT(strstr(report, "tid_is_pid=1\n"));
}

// Each run draws its own stack top and break: page-aligned breaks less than 8 MiB apart
// (above the program's end), stacks within the 8 MiB and the page of their two draws below
// the top, and no two runs alike in both.
KTEST(exec, the_break_and_the_stack_move_within_their_windows_from_run_to_run)
{
	exec_fixture fx;
	EXEC_ASSERT(fx.ready());
	EXEC_ASSERT(fx.probe_install("/probe") == 0);
	const char *const argv[] = {"exec_probe", nullptr};
	const char *const envp[] = {"PROBE_OUT=/out", nullptr};
	constexpr int runs = 4;
	u32 brk[runs], sp[runs];
	for (int i = 0; i < runs; i++) {
		KTEST_EXPECT_EQ(exec_status("/probe", argv, envp), 0);
		char report[512] = {};
		EXEC_ASSERT(fx.read("/out", report, sizeof report - 1) > 0);
		const char *line = strstr(report, "\nbrk=");
		EXEC_ASSERT(line);
		char *rest;
		brk[i] = u32(simple_strtoul(line + 5, &rest, 16));
		EXEC_ASSERT(strncmp(rest, " sp=", 4) == 0);
		sp[i] = u32(simple_strtoul(rest + 4, nullptr, 16));
	}
	u32 brk_low = brk[0], brk_high = brk[0], sp_low = sp[0], sp_high = sp[0];
	bool alike = false;
	for (int i = 0; i < runs; i++) {
		KTEST_EXPECT_EQ(brk[i] & 0xfff, 0u);
		KTEST_EXPECT(sp[i] < 0x7ffff000 && sp[i] > 0x7ffff000 - (0x800u << 12) - 0x2000);
		brk_low = brk[i] < brk_low ? brk[i] : brk_low;
		brk_high = brk[i] > brk_high ? brk[i] : brk_high;
		sp_low = sp[i] < sp_low ? sp[i] : sp_low;
		sp_high = sp[i] > sp_high ? sp[i] : sp_high;
		for (int j = 0; j < i; j++)
			alike |= brk[i] == brk[j] && sp[i] == sp[j];
	}
	KTEST_EXPECT(brk_high - brk_low < (8u << 20));
	KTEST_EXPECT(sp_high - sp_low < (8u << 20) + 0x2000);
	KTEST_EXPECT(!alike);
}

KTEST(exec, a_set_user_id_program_runs_as_its_owner_in_secure_mode)
{
	exec_fixture fx;
	EXEC_ASSERT(fx.ready());
	EXEC_ASSERT(fx.probe_install("/probe") == 0);
	EXEC_ASSERT(fx.probe_install("/setuid_probe") == 0);
	EXEC_ASSERT(fx.names.at("/setuid_probe") && !IS_ERR(fx.names.at("/setuid_probe")));
	fx.names.at("/setuid_probe")->inode->i_mode |= S_ISUID;
	EXEC_ASSERT(fx.put("/user_out", "", 0, 0666) == 0);
	const char *const argv[] = {"probe", nullptr};
	const char *const envp[] = {"PROBE_OUT=/user_out", nullptr};
	char report[512];

	KTEST_EXPECT_EQ(exec_status("/probe", argv, envp, 1000), 0);
	EXEC_ASSERT(fx.read("/user_out", report, sizeof report) > 0);
	KTEST_EXPECT(strstr(report, " secure=0 uid=1000 euid=1000 "));

	KTEST_EXPECT_EQ(exec_status("/setuid_probe", argv, envp, 1000), 0);
	EXEC_ASSERT(fx.read("/user_out", report, sizeof report) > 0);
	KTEST_EXPECT(strstr(report, " secure=1 uid=1000 euid=0 "));
}

KTEST(exec, script_chains_rewrite_the_arguments_and_stop_after_five)
{
	exec_fixture fx;
	EXEC_ASSERT(fx.ready());
	EXEC_ASSERT(fx.probe_install("/probe") == 0);
	// /s1 .. /s5 each name the next; /s5 names the probe. /s0 adds a sixth level.
	static const char *const scripts[][2] = {
		{"/s0", "#!/s1\n"}, {"/s1", "#!/s2\n"}, {"/s2", "#!/s3\n"},
		{"/s3", "#!/s4\n"}, {"/s4", "#!/s5\n"}, {"/s5", "#!/probe\n"},
		{"/arg", "#!  /probe  two  words \t\nignored"}, {"/blank", "#!   \n/probe"},
	};
	for (const auto &s : scripts)
		EXEC_ASSERT(fx.put(s[0], s[1], u32(strlen(s[1])), 0755) == 0);

	const char *const envp[] = {"PROBE_OUT=/out", nullptr};
	const char *const argv[] = {"s1", "x", nullptr};
	KTEST_EXPECT_EQ(exec_status("/s1", argv, envp), 0);
	char report[512];
	EXEC_ASSERT(fx.read("/out", report, sizeof report) > 0);
	KTEST_EXPECT(strstr(report, "argc=7\nargv=/probe\nargv=/s5\nargv=/s4\nargv=/s3\n"
				    "argv=/s2\nargv=/s1\nargv=x\n"));

	const char *const arg_argv[] = {"arg", "y", nullptr};
	KTEST_EXPECT_EQ(exec_status("/arg", arg_argv, envp), 0);
	EXEC_ASSERT(fx.read("/out", report, sizeof report) > 0);
	KTEST_EXPECT(strstr(report, "argc=4\nargv=/probe\nargv=two  words\nargv=/arg\nargv=y\n"));

	// Refused before anything of the caller is touched: called from this thread itself.
	KTEST_EXPECT_EQ(exec_program("/s0", argv, envp), -ELOOP);
	KTEST_EXPECT_EQ(exec_program("/blank", argv, envp), -ENOEXEC);
}

KTEST(exec, an_interpreter_named_by_the_program_runs_in_its_place)
{
	exec_fixture fx;
	EXEC_ASSERT(fx.ready());
	EXEC_ASSERT(fx.probe_install("/probe") == 0);
	u8 *image = static_cast<u8 *>(kmalloc(0x1004, GFP_KERNEL));
	EXEC_ASSERT(image);
	EXEC_ASSERT(fx.put("/dynamic", image, tiny_program(image, "/probe"), 0755) == 0);
	EXEC_ASSERT(fx.put("/unterminated", image, tiny_program(image, "/probe", false), 0755) == 0);
	char text[200];
	memset(text, 't', sizeof text);
	EXEC_ASSERT(fx.put("/text", text, sizeof text, 0755) == 0);
	EXEC_ASSERT(fx.put("/bad_interp", image, tiny_program(image, "/text"), 0755) == 0);
	EXEC_ASSERT(fx.put("/short", "\x7f" "ELF", 4, 0755) == 0);
	EXEC_ASSERT(fx.put("/short_interp", image, tiny_program(image, "/short"), 0755) == 0);
	kfree(image);

	const char *const argv[] = {"dynamic", nullptr};
	const char *const envp[] = {"PROBE_OUT=/out", nullptr};
	KTEST_EXPECT_EQ(exec_status("/dynamic", argv, envp), 0);
	char report[512];
	EXEC_ASSERT(fx.read("/out", report, sizeof report) > 0);
	// The probe ran as the interpreter: the vector describes the program that named it.
	KTEST_EXPECT(strstr(report, "entry_own=0 entry=10000000 base=0 phdr=ffff034 phnum=2 phent=32\n"));
	KTEST_EXPECT(strstr(report, "execfn=/dynamic\n"));

	// A position-independent program without randomisation goes to the fixed base.
	image = static_cast<u8 *>(kmalloc(0x1004, GFP_KERNEL));
	EXEC_ASSERT(image);
	tiny_program(image, "/probe");
	reinterpret_cast<elf32_header *>(image)->type = ET_DYN;
	EXEC_ASSERT(fx.put("/pie", image, 0x1004, 0755) == 0);
	kfree(image);
	const int saved_randomize = randomize_va_space;
	randomize_va_space = 0;
	KTEST_EXPECT_EQ(exec_status("/pie", argv, envp), 0);
	randomize_va_space = saved_randomize;
	EXEC_ASSERT(fx.read("/out", report, sizeof report) > 0);
	KTEST_EXPECT(strstr(report, "entry_own=0 entry=55555000 base=0 phdr=55554034 phnum=2 "));

	KTEST_EXPECT_EQ(exec_program("/unterminated", argv, envp), -ENOEXEC);
	KTEST_EXPECT_EQ(exec_program("/bad_interp", argv, envp), -ELIBBAD);
	KTEST_EXPECT_EQ(exec_program("/short_interp", argv, envp), -EIO);
}

KTEST(exec, malformed_programs_are_refused_and_the_caller_goes_on)
{
	exec_fixture fx;
	EXEC_ASSERT(fx.ready());
	u8 *image = static_cast<u8 *>(kmalloc(0x1004, GFP_KERNEL));
	EXEC_ASSERT(image);
	struct breakage {
		const char *name;
		void (*apply)(u8 *image);
		int error;
	};
	static const breakage cases[] = {
		{"/big_endian", [](u8 *i) { i[EI_DATA] = 2; }, -ENOEXEC},
		{"/version_2", [](u8 *i) { i[EI_VERSION] = 2; }, -ENOEXEC},
		{"/header_version_2", [](u8 *i) { reinterpret_cast<elf32_header *>(i)->version = 2; }, -ENOEXEC},
		{"/class_64", [](u8 *i) { i[EI_CLASS] = 2; }, -ENOEXEC},
		{"/machine_x86", [](u8 *i) { reinterpret_cast<elf32_header *>(i)->machine = 3; }, -ENOEXEC},
		{"/n32", [](u8 *i) { reinterpret_cast<elf32_header *>(i)->flags |= EF_MIPS_ABI2; }, -ENOEXEC},
		{"/relocatable", [](u8 *i) { reinterpret_cast<elf32_header *>(i)->type = 1; }, -ENOEXEC},
		{"/phnum_0", [](u8 *i) { reinterpret_cast<elf32_header *>(i)->phnum = 0; }, -ENOEXEC},
		{"/phnum_2049", [](u8 *i) { reinterpret_cast<elf32_header *>(i)->phnum = 2049; }, -ENOEXEC},
		{"/phentsize_40", [](u8 *i) { reinterpret_cast<elf32_header *>(i)->phentsize = 40; }, -ENOEXEC},
		{"/table_past_the_end", [](u8 *i) { reinterpret_cast<elf32_header *>(i)->phoff = 0x1000; }, -EIO},
	};
	const char *const argv[] = {"bad", nullptr};
	for (const breakage &c : cases) {
		tiny_program(image, nullptr);
		c.apply(image);
		EXEC_ASSERT(fx.put(c.name, image, 0x1004, 0755) == 0);
		const int got = exec_program(c.name, argv, nullptr);
		if (got != c.error)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d, expected %d", c.name, got,
				   c.error);
	}
	// Truncated to less than a header: the rest reads as zeros.
	tiny_program(image, nullptr);
	EXEC_ASSERT(fx.put("/truncated", image, 30, 0755) == 0);
	KTEST_EXPECT_EQ(exec_program("/truncated", argv, nullptr), -ENOEXEC);

	// A segment whose file size exceeds its memory size fails past the point of no return:
	// the child dies of SIGSEGV, the kernel does not.
	tiny_program(image, nullptr);
	reinterpret_cast<elf32_phdr *>(image + sizeof(elf32_header))->filesz = 8;
	EXEC_ASSERT(fx.put("/segment_overflow", image, 0x1004, 0755) == 0);
	KTEST_EXPECT_EQ(exec_status("/segment_overflow", argv, nullptr) & 0x7f, SIGSEGV);
	kfree(image);
}

KTEST(exec, files_that_cannot_run_and_argument_limits_give_their_errors)
{
	exec_fixture fx;
	EXEC_ASSERT(fx.ready());
	EXEC_ASSERT(fx.put("/text", "just text\n", 10, 0755) == 0);
	EXEC_ASSERT(fx.put("/not_executable", "just text\n", 10, 0644) == 0);
	const char *const argv[] = {"x", nullptr};
	KTEST_EXPECT_EQ(exec_program("/missing", argv, nullptr), -ENOENT);
	KTEST_EXPECT_EQ(exec_program("/", argv, nullptr), -EACCES);
	// Refused before its open, which would wait for a writer.
	EXEC_ASSERT(sys_mknod(uname("/fifo"), S_IFIFO | 0755, 0) == 0);
	KTEST_EXPECT_EQ(exec_program("/fifo", argv, nullptr), -EACCES);
	KTEST_EXPECT_EQ(exec_program("/not_executable", argv, nullptr), -EACCES);
	KTEST_EXPECT_EQ(exec_program("/text", argv, nullptr), -ENOEXEC);
	file *writer = filp_open("/text", O_WRONLY, 0);
	EXEC_ASSERT(!IS_ERR(writer));
	KTEST_EXPECT_EQ(exec_program("/text", argv, nullptr), -ETXTBSY);
	fput(writer);
	fput_deferred_flush();

	// Vectors and strings that cannot be read.
	const char *const bad_string[] = {"x", reinterpret_cast<const char *>(0x10), nullptr};
	KTEST_EXPECT_EQ(exec_program("/text", reinterpret_cast<const char *const *>(0x10), nullptr),
			-EFAULT);
	KTEST_EXPECT_EQ(exec_program("/text", bad_string, nullptr), -EFAULT);
	KTEST_EXPECT_EQ(exec_program("/text", nullptr, nullptr), -ENOEXEC);

	// One string: the limit includes its terminator.
	char *big = static_cast<char *>(kmalloc(MAX_ARG_STRLEN + 1, GFP_KERNEL));
	EXEC_ASSERT(big);
	memset(big, 'a', MAX_ARG_STRLEN + 1);
	big[MAX_ARG_STRLEN - 1] = 0;
	const char *const fits[] = {big, nullptr};
	KTEST_EXPECT_EQ(exec_program("/text", fits, nullptr), -ENOEXEC);
	big[MAX_ARG_STRLEN - 1] = 'a';
	big[MAX_ARG_STRLEN] = 0;
	KTEST_EXPECT_EQ(exec_program("/text", fits, nullptr), -E2BIG);

	// The whole area: 128 KB always, even under a small stack limit.
	task_rlimit saved = get_current()->rlim[RLIMIT_STACK];
	get_current()->rlim[RLIMIT_STACK].cur = 256 * 1024;
	big[BIG_STRING] = 0;
	const char *const one[] = {big, nullptr};
	const char *const two[] = {big, big, nullptr};
	KTEST_EXPECT_EQ(exec_program("/text", one, nullptr), -ENOEXEC);
	KTEST_EXPECT_EQ(exec_program("/text", two, nullptr), -E2BIG);
	get_current()->rlim[RLIMIT_STACK] = saved;
	KTEST_EXPECT_EQ(exec_program("/text", two, nullptr), -ENOEXEC);
	kfree(big);
}

namespace {

// What a format saw of the group's credential guard while it was offered a request.
int guard_count_seen;

int
guard_watching_load(binprm *)
{
	guard_count_seen = get_current()->signal->cred_guard_mutex.count;
	return -EPERM;	// ends the search: no other format is tried
}

} // namespace

KTEST(exec, the_credential_guard_is_held_while_formats_load_and_released_after)
{
	exec_fixture fx;
	EXEC_ASSERT(fx.ready());
	EXEC_ASSERT(get_current()->signal);
	EXEC_ASSERT(fx.put("/text", "just text\n", 10, 0755) == 0);
	static binfmt watcher = {.link = {}, .owner = nullptr, .load_binary = guard_watching_load,
				 .load_shlib = nullptr, .core_dump = nullptr, .min_core_size = 0};
	__register_binfmt(&watcher, 1);
	guard_count_seen = 1;
	const char *const argv[] = {"x", nullptr};
	const int got = exec_program("/text", argv, nullptr);
	unregister_binfmt(&watcher);
	KTEST_EXPECT_EQ(got, -EPERM);
	// Held during the load, so that no tracer attaches between the unsafe-reason check and
	// the commit; free again once the failed request is gone.
	KTEST_EXPECT(guard_count_seen <= 0);
	KTEST_EXPECT_EQ(get_current()->signal->cred_guard_mutex.count, 1);
}

KTEST(exec, the_exec_program_passes_every_case)
{
	exec_fixture fx;
	EXEC_ASSERT(fx.ready());
	EXEC_ASSERT(sys_mkdir(uname("/tests"), 0755) == 0);
	EXEC_ASSERT(fx.probe_install("/tests/exec_probe") == 0);
	const u32 mark = user_program_expect_passes(ktest_self, user_program_exec,
						    user_program_exec_end, 300);
	KTEST_EXPECT(ktest_logged_since(mark, "ok the_interpreter_sees_the_script_path"));
}

} // namespace kernel
