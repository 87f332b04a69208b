// bpf(2) as a program sees it with no map or program type in the kernel: the privilege
// check, the attribute record's size rules, and each command's answer. One line per case
// and the closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/mman.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/user.h>

using namespace usr;
using namespace kernel;

namespace {

u8 attr[4200];
u8 insns[4096 * 8];

long
bpf(int cmd, unsigned size)
{
	return sys_bpf(cmd, attr, size);
}

void
put32(unsigned at, u32 v)
{
	for (unsigned i = 0; i < 4; i++)
		attr[at + i] = u8(v >> (8 * i));
}

void
put64(unsigned at, u64 v)
{
	put32(at, u32(v));
	put32(at + 4, u32(v >> 32));
}

void
clear()
{
	for (u8 &b : attr)
		b = 0;
}

int
ordinary_user_refused()
{
	clear();
	return bpf(6, 40) == -EPERM && bpf(0, 40) == -EPERM ? 0 : 1;
}

struct row {
	const char *what;
	long got;
	long want;
};

} // namespace

int
main()
{
	check_eq("an ordinary user gets EPERM", as_ordinary_user(ordinary_user_refused), 0);

	clear();
	const long other = sys_open("/", O_RDONLY, 0);
	// A descriptor closed again: no later open may take its number back.
	const long closed = sys_dup2(other, 900);
	(void)sys_close(closed);
	const row size_rows[] = {
		{"size 4097", bpf(0, 4097), -E2BIG},
		{"size 48 with a zero tail acts as 40 (no map type)", bpf(0, 48), -EINVAL},
		{"size 48 with a byte set past 40", (attr[44] = 1, bpf(0, 48)), -E2BIG},
		{"an unmapped record", sys_bpf(0, reinterpret_cast<void *>(16), 40), -EFAULT},
	};
	for (const row &r : size_rows)
		check_eq(r.what, r.got, r.want);

	clear();
	put32(0, 1);
	put32(4, 4);
	put32(8, 4);
	put32(12, 16);
	check_eq("create map: no map type", bpf(0, 40), -EINVAL);
	put32(16, 1);
	check_eq("create map with a non-zero byte 16", bpf(0, 40), -EINVAL);
	check_eq("command 6", bpf(6, 40), -EINVAL);

	for (int cmd = 1; cmd <= 4; cmd++) {
		clear();
		put32(0, u32(closed));
		put64(8, u64(reinterpret_cast<unsigned long>(insns)));
		const long on_closed = bpf(cmd, 40);
		put32(0, u32(other));
		const long on_other = bpf(cmd, 40);
		print("element command %d: closed %ld, other %ld\n", cmd, on_closed, on_other);
		check("an element command on a closed descriptor is EBADF, another EINVAL",
		      on_closed == -EBADF && on_other == -EINVAL);
	}
	clear();
	put32(0, u32(other));
	attr[16] = 1;
	check_eq("command 3 with byte 16 set", bpf(3, 40), -EINVAL);

	clear();
	put32(0, 1);
	put32(4, 4096);
	put64(8, u64(reinterpret_cast<unsigned long>(insns)));
	check_eq("load 4096 instructions", bpf(5, 40), -EINVAL);
	put32(4, 2);
	put64(8, 16);
	check_eq("load from an unreadable address", bpf(5, 40), -EFAULT);
	put64(8, u64(reinterpret_cast<unsigned long>(insns)));
	check_eq("load: no program type", bpf(5, 40), -EINVAL);
	(void)sys_close(other);
	return check_summary();
}
