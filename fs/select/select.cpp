// select(2) and pselect6(2): three user bit sets of descriptors, checked against the open
// descriptors, then passes over the files until one is ready, a signal arrives or the time
// runs out. The six kernel bit arrays (three in, three out) live on the stack up to 320
// descriptors and in one allocation beyond. Busy polling needs the network's "busy_poll"
// setting, which this kernel does not have, so the passes never spin.
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/file/poll.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_state.h>
#include <kernel/signal/signal.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/div64.h>
#include <lib/string.h>
#include <uapi/signal.h>

#include "select_internal.h"

namespace kernel {

namespace {

constexpr u32 POLLIN_SET = POLLRDNORM | POLLRDBAND | POLLIN | POLLHUP | POLLERR;
constexpr u32 POLLOUT_SET = POLLWRBAND | POLLWRNORM | POLLOUT | POLLERR;
constexpr u32 POLLEX_SET = POLLPRI;
constexpr size_t stack_set_bytes = 256;

// The highest requested descriptor + 1, or -EBADF when one of them is not open.
int
select_fds_check(int n, u32 *const sets[6])
{
	const fd_array *fds = get_current()->files->current;
	int max = 0;
	for (int word = 0; word * 32 < n; word++) {
		u32 wanted = sets[0][word] | sets[1][word] | sets[2][word];
		if (n - word * 32 < 32)
			wanted &= (1u << (n - word * 32)) - 1;
		if (!wanted)
			continue;
		if (wanted & ~fds->open_fds[word])
			return -EBADF;
		max = word * 32 + 32 - __builtin_clz(wanted);
	}
	return max;
}

// One descriptor's answer to a pass.
u32
select_poll_one(unsigned fd, u32 bit, u32 in, u32 out, poll_registration *reg)
{
	const fd_ref ref = __fdget(fd);
	file *f = ref.get();
	if (!f)
		return 0;
	u32 mask = DEFAULT_POLLMASK;
	if (f->ops && f->ops->poll) {
		reg->key = POLLEX_SET | ((in & bit) ? POLLIN_SET : 0) | ((out & bit) ? POLLOUT_SET : 0);
		mask = f->ops->poll(f, reg);
	}
	fd_ref_release(ref);
	return mask;
}

// One pass over every requested descriptor: the number of ready bits set.
int
select_pass(int n, u32 *const sets[6], poll_registration *reg)
{
	int ready = 0;
	for (int word = 0; word * 32 < n; word++) {
		const u32 in = sets[0][word], out = sets[1][word], ex = sets[2][word];
		u32 res_in = 0, res_out = 0, res_ex = 0;
		const u32 all = in | out | ex;
		for (int j = 0; all && j < 32 && word * 32 + j < n; j++) {
			const u32 bit = 1u << j;
			if (!(all & bit))
				continue;
			const u32 mask = select_poll_one(unsigned(word * 32 + j), bit, in, out, reg);
			if ((mask & POLLIN_SET) && (in & bit)) {
				res_in |= bit;
				ready++;
				reg->queue_fn = nullptr;
			}
			if ((mask & POLLOUT_SET) && (out & bit)) {
				res_out |= bit;
				ready++;
				reg->queue_fn = nullptr;
			}
			if ((mask & POLLEX_SET) && (ex & bit)) {
				res_ex |= bit;
				ready++;
				reg->queue_fn = nullptr;
			}
		}
		sets[3][word] = res_in;
		sets[4][word] = res_out;
		sets[5][word] = res_ex;
		(void)_cond_resched();
	}
	return ready;
}

bool
user_set_in(u32 *to, user_ptr<u32> from, size_t bytes)
{
	if (!from.unsafe_address()) {
		memset(to, 0, bytes);
		return true;
	}
	return !copy_from_user(to, from, bytes);
}

bool
user_set_out(user_ptr<u32> to, const u32 *from, size_t bytes)
{
	return !to.unsafe_address() || !copy_to_user(to, from, bytes);
}

} // namespace

int
select_core(int n, u32 *const sets[6], ktime_t *end)
{
	const int checked = select_fds_check(n, sets);
	if (checked < 0)
		return checked;
	n = checked;
	poll_wait_set table;
	poll_initwait(&table);
	poll_registration *reg = &table.registration;
	bool timed_out = false;
	if (end && !*end) {
		reg->queue_fn = nullptr;
		timed_out = true;
	}
	const unsigned long slack = end && *end ? poll_slack_for(*end) : 0;
	int ready;
	for (;;) {
		ready = select_pass(n, sets, reg);
		reg->queue_fn = nullptr;
		if (ready || timed_out || signal_pending(get_current()))
			break;
		if (table.error) {
			ready = table.error;
			break;
		}
		if (!poll_schedule_timeout(&table, TASK_INTERRUPTIBLE, end, slack))
			timed_out = true;
	}
	poll_freewait(&table);
	return ready;
}

int
select_sets_run(int n, user_ptr<u32> inp, user_ptr<u32> outp, user_ptr<u32> exp, ktime_t *end)
{
	if (n < 0)
		return -EINVAL;
	const int max_fds = int(get_current()->files->current->max_fds);
	if (n > max_fds)
		n = max_fds;
	const size_t bytes = size_t((n + 31) / 32) * 4;
	u32 stack_bits[stack_set_bytes / 4];
	u32 *bits = stack_bits;
	if (6 * bytes > sizeof stack_bits) {
		bits = static_cast<u32 *>(kmalloc(6 * bytes, GFP_KERNEL));
		if (!bits)
			return -ENOMEM;
	}
	const size_t words = bytes / 4;
	u32 *const sets[6] = {bits, bits + words, bits + 2 * words,
			      bits + 3 * words, bits + 4 * words, bits + 5 * words};
	int ret = -EFAULT;
	if (user_set_in(sets[0], inp, bytes) && user_set_in(sets[1], outp, bytes) &&
	    user_set_in(sets[2], exp, bytes)) {
		memset(sets[3], 0, 3 * bytes);
		ret = select_core(n, sets, end);
		if (ret == 0 && signal_pending(get_current()))
			ret = -SIGNAL_RESTART_NOHAND;
		else if (ret >= 0 &&
			 (!user_set_out(inp, sets[3], bytes) || !user_set_out(outp, sets[4], bytes) ||
			  !user_set_out(exp, sets[5], bytes)))
			ret = -EFAULT;
	}
	if (bits != stack_bits)
		kfree(bits);
	return ret;
}

long
poll_remaining_write(const ktime_t *end, uintptr_t user, bool as_timeval, long ret)
{
	constexpr u32 STICKY_TIMEOUTS = 0x4000000;
	if (!user)
		return ret;
	bool written = false;
	if (!(get_current()->personality & STICKY_TIMEOUTS)) {
		if (!*end)
			return ret;
		ktime_t left = *end - ktime_get();
		if (left < 0)
			left = 0;
		u32 rem_ns;
		u64 whole = div_u64_rem(u64(left), 1000000000, &rem_ns);
		// An end beyond 32-bit seconds (microseconds carried into them) reads back as the
		// longest time a record holds, never as a wrapped negative one.
		if (whole > 0x7fffffff) {
			whole = 0x7fffffff;
			rem_ns = 999999999;
		}
		const s32 sec = s32(whole);
		if (as_timeval) {
			const timeval tv = {sec, s32(rem_ns / 1000)};
			written = !copy_to_user(user_ptr<timeval>(user), &tv, sizeof tv);
		} else {
			const timespec ts = {sec, s32(rem_ns)};
			written = !copy_to_user(user_ptr<timespec>(user), &ts, sizeof ts);
		}
	}
	// A call whose time was not updated cannot be restarted with it.
	if (!written && ret == -SIGNAL_RESTART_NOHAND)
		return -EINTR;
	return ret;
}

long
sys_newselect(int n, user_ptr<u32> inp, user_ptr<u32> outp, user_ptr<u32> exp,
	      user_ptr<timeval> tvp)
{
	ktime_t end = 0, *endp = nullptr;
	if (tvp.unsafe_address()) {
		timeval tv;
		if (copy_from_user(&tv, tvp, sizeof tv))
			return -EFAULT;
		const s64 sec = s64(tv.tv_sec) + tv.tv_usec / 1000000;
		const s64 nsec = s64(tv.tv_usec % 1000000) * 1000;
		if (poll_timeout_set(&end, sec, nsec))
			return -EINVAL;
		endp = &end;
	}
	const long ret = select_sets_run(n, inp, outp, exp, endp);
	return endp ? poll_remaining_write(endp, tvp.unsafe_address(), true, ret) : ret;
}

long
sys_pselect6(int n, user_ptr<u32> inp, user_ptr<u32> outp, user_ptr<u32> exp,
	     user_ptr<timespec> tsp, user_ptr<const u32> sig)
{
	ktime_t end = 0, *endp = nullptr;
	if (tsp.unsafe_address()) {
		timespec ts;
		if (copy_from_user(&ts, tsp, sizeof ts))
			return -EFAULT;
		if (poll_timeout_set(&end, ts.tv_sec, ts.tv_nsec))
			return -EINVAL;
		endp = &end;
	}
	u32 mask_arg[2] = {0, 0};	// signal-set pointer and size
	if (sig.unsafe_address() && copy_from_user(mask_arg, sig, sizeof mask_arg))
		return -EFAULT;
	sigset_t saved;
	if (const int err = poll_sigmask_install(mask_arg[0], mask_arg[1], &saved))
		return err;
	long ret = select_sets_run(n, inp, outp, exp, endp);
	if (endp)
		ret = poll_remaining_write(endp, tsp.unsafe_address(), false, ret);
	if (mask_arg[0])
		poll_sigmask_restore(&saved, ret == -SIGNAL_RESTART_NOHAND);
	return ret;
}

} // namespace kernel
