// The random devices as a program sees them, through nodes 1:8 and 1:9 made with mknod in a
// tmpfs directory: /dev/urandom never refuses, /dev/random refuses a non-blocking read once
// the counts are zapped and gives at most 512 bytes after a credit, the ioctls check their
// arguments and the caller's rights, getrandom checks its flags, entropy_avail rises with
// interrupts, and the kernel.random sysctls keep their ranges and identifiers. One line per
// case and the closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/dev/random.h>
#include <uapi/fs/stat.h>
#include <uapi/dev/major.h>
#include <usr/check.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>
#include <usr/user.h>

using namespace kernel;
using namespace usr;

namespace {

const char dir[] = "/randdev";
const char random_path[] = "/randdev/random";
const char urandom_path[] = "/randdev/urandom";
const char proc_dir[] = "/proc-random_devices";
const char sysctl_dir[] = "/proc-random_devices/sys/kernel/random/";

bool
make_nodes()
{
	if (sys_mkdir(dir, 0755) != 0 && sys_mkdir(dir, 0755) != -EEXIST)
		return false;
	if (sys_mount("none", dir, "tmpfs", 0, 0) != 0)
		return false;
	return sys_mknod(random_path, S_IFCHR | 0666, (MEM_MAJOR << 8) | 8) == 0 &&
	       sys_mknod(urandom_path, S_IFCHR | 0666, (MEM_MAJOR << 8) | 9) == 0;
}

const char *
sysctl_path(const char *name)
{
	static char path[96];
	text_append(text_append(path, sysctl_dir), name);
	return path;
}

long
sysctl_number(const char *name)
{
	char text[32];
	if (read_file(sysctl_path(name), text, sizeof text) <= 0)
		return -1;
	long v = 0;
	for (const char *s = text; *s >= '0' && *s <= '9'; s++)
		v = v * 10 + (*s - '0');
	return v;
}

bool
differ(const u8 *a, const u8 *b, long n)
{
	for (long i = 0; i < n; i++)
		if (a[i] != b[i])
			return true;
	return false;
}

void
device_checks()
{
	u8 a[100] = {}, b[100] = {};
	const long u = sys_open(urandom_path, O_RDONLY, 0);
	check("urandom_opens", u >= 0);
	check("urandom_reads_what_is_asked_and_never_the_same",
	      sys_read(u, a, sizeof a) == 100 && sys_read(u, b, sizeof b) == 100 &&
		      differ(a, b, sizeof a));

	const long r = sys_open(random_path, O_RDONLY | O_NONBLOCK, 0);
	check("random_opens", r >= 0);
	check_eq("zapping_the_counts", sys_ioctl(r, RNDZAPENTCNT, 0), 0);
	check_eq("random_nonblocking_without_entropy", sys_read(r, a, 16), -EAGAIN);

	struct {
		rand_pool_info info;
		u8 data[64];
	} add = {{2048, 64}, {}};
	for (int i = 0; i < 64; i++)
		add.data[i] = u8(i * 7);
	add.info = {2048, -1};
	check_eq("add_entropy_with_negative_size", sys_ioctl(r, RNDADDENTROPY, &add), -EINVAL);
	add.info = {-1, 64};
	check_eq("add_entropy_with_negative_bits", sys_ioctl(r, RNDADDENTROPY, &add), -EINVAL);
	add.info = {2048, 64};
	check_eq("add_entropy", sys_ioctl(r, RNDADDENTROPY, &add), 0);
	int bits = -1;
	check("entropy_count_reads_back", sys_ioctl(r, RNDGETENTCNT, &bits) == 0 && bits > 64);
	// An interrupt may credit a little in between.
	const long avail = sysctl_number("entropy_avail");
	check("entropy_avail_shows_the_count", avail >= bits && avail <= bits + 1);

	static u8 big[1000];
	const long n = sys_read(r, big, sizeof big);
	check("random_reads_at_most_512", n > 0 && n <= 512);
	check_eq("unknown_random_ioctl", sys_ioctl(r, 0x20005205, 0), -EINVAL);
	check_eq("entropy_count_to_a_bad_address", sys_ioctl(r, RNDGETENTCNT, 0), -EFAULT);

	const long refused = as_ordinary_user([] {
		const long fd = sys_open(urandom_path, O_RDONLY, 0);
		int credit = 100;
		return int(fd < 0 || sys_ioctl(fd, RNDADDTOENTCNT, &credit) != -EPERM ||
			   sys_ioctl(fd, RNDZAPENTCNT, 0) != -EPERM);
	});
	check_eq("credits_need_the_administrator", refused, 0);
	sys_close(r);
	sys_close(u);
}

// Credits an administrator's seeding tool gives the input pool; once it is rich they are
// pushed on into the output pools.
bool
credit_input(long fd)
{
	struct {
		rand_pool_info info;
		u8 data[32];
	} add = {{1024, 32}, {}};
	for (int i = 0; i < 32; i++)
		add.data[i] = u8(i * 13 + 5);
	return sys_ioctl(fd, RNDADDENTROPY, &add) == 0;
}

void
getrandom_checks()
{
	u8 a[16] = {}, b[16] = {};
	check_eq("getrandom_unknown_flag", sys_getrandom(a, sizeof a, 4), -EINVAL);
	check_eq("getrandom_high_flag", sys_getrandom(a, sizeof a, 0x80000000u | GRND_NONBLOCK),
		 -EINVAL);
	check_eq("getrandom_random_of_nothing", sys_getrandom(a, 0, GRND_RANDOM), 0);

	// Until the non-blocking pool is initialized a non-blocking call refuses; credits to
	// the input pool initialize it through the background pushes.
	const long r = sys_open(random_path, O_RDONLY, 0);
	long got = sys_getrandom(a, sizeof a, GRND_NONBLOCK);
	for (int i = 0; i < 64 && got == -EAGAIN && credit_input(r); i++) {
		const long ts[2] = {0, 10000000};
		(void)sys_nanosleep(ts, 0);
		got = sys_getrandom(a, sizeof a, GRND_NONBLOCK);
	}
	sys_close(r);
	check_eq("getrandom_once_the_pool_is_initialized", got, 16);
	check("getrandom_then_never_blocks",
	      sys_getrandom(b, sizeof b, 0) == 16 && differ(a, b, sizeof a));
}

void
interrupt_checks()
{
	const long r = sys_open(random_path, O_RDONLY, 0);
	check_eq("zap_before_waiting", sys_ioctl(r, RNDZAPENTCNT, 0), 0);
	const long ts[2] = {3, 0};
	(void)sys_nanosleep(ts, 0);
	check("entropy_avail_rises_with_interrupts", sysctl_number("entropy_avail") > 0);
	sys_close(r);
}

void
sysctl_checks()
{
	check_eq("poolsize", sysctl_number("poolsize"), 4096);
	check_eq("read_wakeup_threshold_refuses_4",
		 write_file(sysctl_path("read_wakeup_threshold"), "4\n"), -EINVAL);
	check_eq("read_wakeup_threshold_stays", sysctl_number("read_wakeup_threshold"), 64);
	char first[64], second[64], u1[64], u2[64];
	read_file(sysctl_path("boot_id"), first, sizeof first);
	read_file(sysctl_path("boot_id"), second, sizeof second);
	check("boot_id_stays", text_length(first) == 37 && text_equal(first, second));
	read_file(sysctl_path("uuid"), u1, sizeof u1);
	read_file(sysctl_path("uuid"), u2, sizeof u2);
	check("uuid_changes_with_version_4",
	      text_length(u1) == 37 && !text_equal(u1, u2) && u1[14] == '4' && u2[14] == '4');
}

bool
mount_proc()
{
	if (sys_mkdir(proc_dir, 0755) != 0 && sys_mkdir(proc_dir, 0755) != -EEXIST)
		return false;
	return sys_mount("proc", proc_dir, "proc", 0, nullptr) == 0;
}

} // namespace

int
main()
{
	const bool proc = mount_proc();
	check("proc_mounted", proc);
	const bool ready = make_nodes();
	check("nodes_made_in_tmpfs", ready);
	if (ready) {
		device_checks();
		getrandom_checks();
		interrupt_checks();
		sys_umount2(dir, 0);
	}
	sysctl_checks();
	if (proc)
		sys_umount2(proc_dir, 0);
	return check_summary();
}
