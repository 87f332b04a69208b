// The binary sysctl call, which this kernel does not serve: it checks its argument record as
// callers expect, names each distinct caller's sysctl once in the log (by a 256-bit record
// of name hashes) so that programs still using it can be found, and fails with ENOSYS.
#include <kernel/errno.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched.h>
#include <kernel/sysctl/sysctl.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/bitmap.h>
#include <lib/text/vsprintf.h>
#include <uapi/sysctl.h>

namespace kernel {

namespace {

constexpr unsigned WARNED_BITS = 256;

u32 warned_names[bits_to_words(WARNED_BITS)];

// 32-bit FNV-1a over the name's numbers, each taken as one word.
u32
name_hash(const s32 *name, int n)
{
	u32 hash = 2166136261u;
	for (int i = 0; i < n; i++) {
		hash ^= u32(name[i]);
		hash *= 16777619u;
	}
	return hash;
}

void
warn_deprecated(const s32 *name, int n)
{
	// kernel.version (1.4) is what old C libraries ask for at start-up.
	if (n >= 2 && name[0] == 1 && name[1] == 4)
		return;
	const unsigned bit = name_hash(name, n) & (WARNED_BITS - 1);
	if (test_bit(bit, warned_names) || !printk_ratelimit())
		return;
	bitmap_set(warned_names, bit, 1);
	char numbers[CTL_MAXNAME * 12 + 1];
	int used = 0;
	for (int i = 0; i < n; i++)
		used += scnprintf(numbers + used, sizeof numbers - size_t(used), "%d.", name[i]);
	numbers[used] = '\0';
	printk(KERN_INFO "warning: process `%s' used the deprecated sysctl system call with %s\n",
	       get_current()->comm, numbers);
}

} // namespace

long
sysctl_binary_sys_call(user_ptr<const void> args)
{
	sysctl_args a;
	if (copy_from_user(&a, args, sizeof a))
		return -EFAULT;
	u32 oldlen = 0;
	const user_ptr<u32> oldlenp(a.oldlenp);
	if (a.oldval && !a.oldlenp)
		return -EFAULT;
	if (a.oldlenp && copy_from_user(&oldlen, oldlenp, sizeof oldlen))
		return -EFAULT;
	if (a.nlen < 0 || a.nlen > CTL_MAXNAME)
		return -ENOTDIR;
	s32 name[CTL_MAXNAME];
	if (copy_from_user(name, user_ptr<const s32>(a.name), size_t(a.nlen) * sizeof(s32)))
		return -EFAULT;
	warn_deprecated(name, a.nlen);
	if (a.oldlenp && copy_to_user(oldlenp, &oldlen, sizeof oldlen))
		return -EFAULT;
	return -ENOSYS;
}

} // namespace kernel
