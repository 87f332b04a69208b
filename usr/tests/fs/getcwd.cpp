// getcwd(2) as a program sees it, in a directory tree of its own: the path after chdir
// into a few levels and back, the size limits, an unlinked working directory,
// "(unreachable)" once a chroot leaves the working directory outside the root (in a child,
// so the program keeps its own root), and buffers the kernel must not write to.
// One line per case and the closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>

using namespace kernel;
using namespace usr;

namespace {

char base[32];

long
text_length(const char *s)
{
	long n = 0;
	while (s[n])
		n++;
	return n;
}

bool
same_text(const char *a, const char *b)
{
	while (*a && *a == *b)
		a++, b++;
	return *a == *b;
}

// base followed by suffix, in out.
const char *
under_base(char *out, const char *suffix)
{
	char *p = out;
	for (const char *s = base; *s;)
		*p++ = *s++;
	while (*suffix)
		*p++ = *suffix++;
	*p = '\0';
	return out;
}

bool
make_tree()
{
	const long id = sys_getpid() % 100;
	const char digits[] = {char('0' + id / 10), char('0' + id % 10), '\0'};
	const char prefix[] = "/getcwd-";
	for (int i = 0; prefix[i]; i++)
		base[i] = prefix[i];
	base[8] = digits[0];
	base[9] = digits[1];
	base[10] = '\0';
	char name[64];
	const char *const dirs[] = {"", "/a", "/a/b", "/a/b/c", "/a/b/c/with space"};
	for (const char *d : dirs)
		if (sys_mkdir(under_base(name, d), 0755) != 0)
			return false;
	return true;
}

void
remove_tree()
{
	char name[64];
	const char *const dirs[] = {"/a/b/c/with space", "/a/b/c", "/a/b", "/a", ""};
	sys_chdir("/");
	for (const char *d : dirs)
		sys_rmdir(under_base(name, d));
}

// chdir then getcwd: the text must be want and the result its length with the NUL.
void
cwd_after_chdir()
{
	char want[64], full[64];
	const struct {
		const char *chdir_to;	// null: base + suffix
		const char *suffix;
	} cases[] = {
		{nullptr, "/a/b/c"},
		{"..", "/a/b"},
		{"c/with space", "/a/b/c/with space"},
		{"../../..", "/a"},
		{nullptr, ""},
		{"/", nullptr},
	};
	bool all = true;
	for (const auto &c : cases) {
		const char *target = c.chdir_to ? c.chdir_to : under_base(full, c.suffix);
		const char *expect = c.suffix ? under_base(want, c.suffix) : "/";
		char got[64] = {};
		const long len = sys_chdir(target) == 0 ? sys_getcwd(got, sizeof(got)) : -1;
		if (len != text_length(expect) + 1 || !same_text(got, expect)) {
			print("  after chdir(%s): %ld \"%s\", want \"%s\"\n", target, len, got,
			      expect);
			all = false;
		}
	}
	check("cwd_follows_chdir_through_the_levels", all);
}

void
size_limits()
{
	char name[64], got[64];
	sys_chdir(under_base(name, "/a/b/c"));
	const long needed = text_length(name) + 1;
	for (char &ch : got)
		ch = '#';
	check_eq("one_byte_short_is_erange", sys_getcwd(got, needed - 1), -ERANGE);
	check("erange_writes_nothing", got[0] == '#');
	check_eq("zero_size_is_erange", sys_getcwd(got, 0), -ERANGE);
	check_eq("exact_size_returns_the_length", sys_getcwd(got, needed), needed);
	check("exact_size_text", same_text(got, name) && got[needed] == '#');
}

void
unlinked_cwd()
{
	char name[64], got[64];
	under_base(name, "/gone");
	const bool ready = sys_mkdir(name, 0755) == 0 && sys_chdir(name) == 0 &&
			   sys_rmdir(name) == 0;
	check("unlinked_cwd_fixture", ready);
	check_eq("unlinked_cwd_is_enoent", sys_getcwd(got, sizeof(got)), -ENOENT);
	sys_chdir("/");
}

// The child stays in base and puts its root two levels below.
void
unreachable_after_chroot()
{
	char name[64], want[64];
	const char prefix[] = "(unreachable)";
	int n = 0;
	for (; prefix[n]; n++)
		want[n] = prefix[n];
	for (int i = 0; base[i]; i++)
		want[n++] = base[i];
	want[n] = '\0';
	const long child = sys_fork();
	if (child == 0) {
		char got[64] = {};
		if (sys_chdir(base) != 0 || sys_chroot(under_base(name, "/a/b")) != 0)
			sys_exit(10);
		const long len = sys_getcwd(got, sizeof(got));
		if (len != text_length(want) + 1 || !same_text(got, want))
			sys_exit(11);
		// Inside the new root all is reachable again.
		if (sys_chdir("/c") != 0 || sys_getcwd(got, sizeof(got)) != 3 ||
		    !same_text(got, "/c"))
			sys_exit(12);
		sys_exit(0);
	}
	int status = -1;
	(void)sys_wait4(child, &status, 0, 0);
	check_eq("unreachable_after_chroot_below_the_cwd", status, 0);
}

void
bad_buffers()
{
	const struct {
		const char *name;
		unsigned long address;
	} cases[] = {
		{"unmapped_buffer_is_efault", 0x1000},
		{"kernel_buffer_is_efault", 0x80000000},
	};
	sys_chdir(base);
	for (const auto &c : cases)
		check_eq(c.name, sys_getcwd(c.address, 64), -EFAULT);
	sys_chdir("/");
}

} // namespace

int
main()
{
	check("fixture_tree", make_tree());
	cwd_after_chdir();
	size_limits();
	unlinked_cwd();
	unreachable_after_chroot();
	bad_buffers();
	remove_tree();
	return check_summary();
}
