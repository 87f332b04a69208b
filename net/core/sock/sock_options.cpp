// The SOL_SOCKET options every family shares: the checks and limits of each, applied with
// the sock owned, and their values read back. Buffer sizes are stored doubled (room for
// the bookkeeping of each byte), never below the minimums; time-outs are kept in ticks.
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/net/core/net.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_options.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/printk/printk.h>
#include <lib/ratelimit.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/task_ident.h>
#include <kernel/sched/task_state.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/string.h>
#include <uapi/capability.h>
#include <uapi/time.h>
#include <uapi/net/if.h>

namespace kernel {

namespace {

// Setting and reading take separate paths. sock_setsockopt reads an int from the program, takes
// the sock and scans int_options for the setter, which gets its arguments in an option_call;
// SO_BINDTODEVICE branches off first, because its value is a name and it takes the sock itself.
// sock_getsockopt gathers a value in a zeroed union and copies out no more than the program's
// length, while options with a longer or special answer return through their own helpers. Both
// paths work on the same sock fields and flags, so a change in how a setter stores a value needs
// the matching change in the read.
constexpr int INT_MAX_VALUE = 0x7fffffff;
constexpr u8 TCP_PROTOCOL = 6;
constexpr u8 STATE_LISTEN = 10;
constexpr int BPF_EXTENSIONS = 60;
// SO_REUSEADDR and SO_REUSEPORT share the one reuse byte: the low four bits and the bit above
// them. Each setter masks out its own part and must keep the other's, so with both on the byte is
// 0x11.
constexpr u8 REUSEADDR_BITS = 0x0f;
constexpr u8 REUSEPORT_BIT = 0x10;
constexpr u32 NO_ID = 0xffffffff;

// The network messages' rate limit: 10 per 5 seconds.
bool
socket_options_ratelimit()
{
	static rate_limit_state state = {5 * int(HZ), 10, 0, 0, 0};
	return ___ratelimit(&state, "net_ratelimit");
}

// The ns_capable checks below are made against the owner of init_net, not against a namespace
// taken from the sock.
user_namespace *
net_user_ns()
{
	return init_net.user_ns;
}

void
sock_valbool_flag(sock *sk, sock_flag_bit bit, int valbool)
{
	if (valbool)
		sock_set_flag(sk, bit);
	else
		sock_reset_flag(sk, bit);
}

void
sock_warn_obsolete_bsdcompat(const char *name)
{
	static int warned;
	static char warncomm[16];
	const char *comm = task_comm(get_current());
	// Only the last name warned about is remembered, and five lines is the limit. Calls from
	// programs A, A, B, A print three lines, the repeated A being skipped.
	if (warned < 5 && strcmp(warncomm, comm) != 0) {
		strlcpy(warncomm, comm, sizeof warncomm);
		printk(KERN_WARNING "sock: process `%s' is using obsolete %s SO_BSDCOMPAT\n",
		       warncomm, name);
		warned++;
	}
}

// A buffer-size value as the limit it gives: capped, halved room kept below INT_MAX so
// that doubling cannot overflow the signed limit, then the minimum.
int
buffer_limit(u32 val, u32 cap, int minimum)
{
	// val is unsigned, so a negative request arrives here as a huge one and is cut to the cap
	// rather than refused.
	if (val > cap)
		val = cap;
	// With a cap of INT_MAX a request of 0x7fffffff becomes 0x3fffffff here and 0x7ffffffe once
	// doubled, which still fits an int.
	if (val > u32(INT_MAX_VALUE / 2))
		val = u32(INT_MAX_VALUE / 2);
	const u32 doubled = val * 2;
	return doubled < u32(minimum) ? minimum : int(doubled);
}

void
sock_set_sndbuf(sock *sk, u32 val, u32 cap) REQUIRES(sk->lock)
{
	sk->userlocks |= SOCK_SNDBUF_LOCK;
	sk->sndbuf = buffer_limit(val, cap, SOCK_MIN_SNDBUF);
	// Runs after the new limit is stored, so the callback already sees the changed room.
	sk->write_space(sk);
}

void
sock_set_rcvbuf(sock *sk, u32 val, u32 cap) REQUIRES(sk->lock)
{
	sk->userlocks |= SOCK_RCVBUF_LOCK;
	sk->rcvbuf = buffer_limit(val, cap, SOCK_MIN_RCVBUF);
}

// Turns a timeval into ticks in *timeo, which stays untouched when an error is returned. Negative
// seconds give 0, meaning no waiting, and still succeed; a zero timeval gives
// MAX_SCHEDULE_TIMEOUT, meaning no limit.
int
sock_set_timeout_option(long *timeo, user_ptr<const void> optval, unsigned optlen)
{
	if (optlen < sizeof(timeval))
		return -EINVAL;
	timeval tv;
	if (copy_from_user(&tv, optval, sizeof tv))
		return -EFAULT;
	// The unsigned comparison refuses negative microseconds as well: -1 becomes 0xffffffff.
	if (u32(tv.tv_usec) >= 1000000)
		return -EDOM;
	if (tv.tv_sec < 0) {
		static int warned;
		*timeo = 0;
		if (warned < 10 && socket_options_ratelimit()) {
			warned++;
			task_struct *t = get_current();
			printk(KERN_INFO "sock: %s: `%s' (pid %d) tries to set negative timeout\n",
			       "sock_set_timeout", task_comm(t), task_pid_vnr(t));
		}
		return 0;
	}
	*timeo = MAX_SCHEDULE_TIMEOUT;
	if (tv.tv_sec == 0 && tv.tv_usec == 0)
		return 0;
	// The bound keeps the multiplication from overflowing, and its - 1 leaves room for the
	// microseconds, which can round up to a whole second of ticks. Longer times keep the unlimited
	// value set above. Part ticks round up so that a short wait never becomes none: with an HZ of
	// 100, 1 second and 1 microsecond give 100 + (1 + 9999) / 10000 = 101 ticks.
	if (tv.tv_sec < long(MAX_SCHEDULE_TIMEOUT / long(HZ) - 1))
		*timeo = tv.tv_sec * long(HZ) + (tv.tv_usec + (1000000 / long(HZ) - 1)) /
						   (1000000 / long(HZ));
	return 0;
}

// The way back from ticks: the unlimited value reads as a zero timeval, just as it is set. Other
// times come back in whole ticks, so with an HZ of 100 a time-out set as 1 microsecond reads as
// 10000.
timeval
timeout_value(long timeo)
{
	if (timeo == MAX_SCHEDULE_TIMEOUT)
		return {0, 0};
	return {s32(timeo / long(HZ)), s32((timeo % long(HZ)) * (1000000 / long(HZ)))};
}

int
sock_set_linger(sock *sk, user_ptr<const void> optval, unsigned optlen) REQUIRES(sk->lock)
{
	if (optlen < sizeof(linger))
		return -EINVAL;
	linger ling;
	if (copy_from_user(&ling, optval, sizeof ling))
		return -EFAULT;
	// Turning linger off leaves lingertime alone, so a later read gives a zero l_onoff beside the
	// old seconds.
	if (!ling.l_onoff) {
		sock_reset_flag(sk, SOCK_LINGER);
		return 0;
	}
	// Guards the multiplication below against overflow. A negative l_linger is huge when unsigned,
	// so it too lingers for the longest time.
	if (u32(ling.l_linger) >= u32(MAX_SCHEDULE_TIMEOUT / long(HZ)))
		sk->lingertime = MAX_SCHEDULE_TIMEOUT;
	else
		sk->lingertime = long(ling.l_linger) * long(HZ);
	sock_set_flag(sk, SOCK_LINGER);
	return 0;
}

bool
is_tcp_stream(const sock *sk)
{
	return sk->protocol == TCP_PROTOCOL && sk->type == SOCK_STREAM;
}

// SOCK_RCVTSTAMP asks for a stamp and SOCK_RCVTSTAMPNS picks its unit, so SO_TIMESTAMP and
// SO_TIMESTAMPNS replace each other: the last one set decides. Clearing either one clears both
// flags, but SOCK_TIMESTAMP is not reset here.
void
sock_set_rx_timestamp(sock *sk, int val, bool ns)
{
	if (val) {
		sock_valbool_flag(sk, SOCK_RCVTSTAMPNS, ns);
		sock_set_flag(sk, SOCK_RCVTSTAMP);
		sock_timestamp_enable(sk, SOCK_TIMESTAMP);
	} else {
		sock_reset_flag(sk, SOCK_RCVTSTAMP);
		sock_reset_flag(sk, SOCK_RCVTSTAMPNS);
	}
}

void
sk_dst_reset(sock *sk)
{
	// The pointer is cleared before the reference is dropped, so the sock never points at a route
	// it no longer holds. The caller must own the sock.
	dst *old = sk->dst_cache;
	sk->dst_cache = nullptr;
	if (old)
		dst_release(old);
}

// SO_BINDTODEVICE: a device by name (at most 15 characters), or none for an empty name.
int
sock_bindtodevice(sock *sk, user_ptr<const void> optval, unsigned optlen)
{
	if (!ns_capable(net_user_ns(), CAP_NET_RAW))
		return -EPERM;
	// Lengths above INT_MAX are refused here, before the cut below could make them look valid.
	if (int(optlen) < 0)
		return -EINVAL;
	// Zero-filled, and at most 15 bytes are copied in, so the name is terminated whatever the
	// program passes.
	char devname[IFNAMSIZ] = {};
	if (optlen > IFNAMSIZ - 1)
		optlen = IFNAMSIZ - 1;
	if (optlen && copy_from_user(devname, optval, optlen))
		return -EFAULT;
	int index = 0;
	if (devname[0]) {
		// dev may be used only inside the read section. After the unlock it is merely compared
		// with null, and the index is what gets kept.
		rcu_read_lock();
		const net_device *dev = dev_get_by_name_rcu(&init_net, devname);
		if (dev)
			index = dev->ifindex;
		rcu_read_unlock();
		if (!dev)
			return -ENODEV;
	}
	// The sock is taken only now, after the user copy and the device lookup are done.
	sock_guard guard(sk);
	sk->common.bound_dev_if = index;
	// The recorded transmit queue and the cached route belong to the old binding; left in place,
	// they could keep steering packets to the previous device.
	sk->common.tx_queue_mapping = -1;
	sk_dst_reset(sk);
	return 0;
}

// One SOL_SOCKET option being set: the socket, its sock (owned), the int value and the
// option's own bytes.
struct option_call {
	socket *so;
	sock *sk;
	int val;
	// Still in user memory. val holds just its first int, so setters that take a structure must
	// check optlen and copy the whole of it themselves.
	user_ptr<const void> optval;
	unsigned optlen;
};

using option_setter = int (*)(const option_call &c);

struct option_entry {
	int optname;
	option_setter set;
};

// The options that make a sock flag whether the value is non-zero.
template <sock_flag_bit F>
int
set_flag(const option_call &c)
{
	sock_valbool_flag(c.sk, F, c.val != 0);
	return 0;
}

template <unsigned F>
int
set_socket_flag(const option_call &c)
{
	if (c.val)
		socket_set_flag(c.so, F);
	else
		socket_clear_flag(c.so, F);
	return 0;
}

int
set_debug(const option_call &c)
{
	// Only turning debugging on needs the capability; anyone may turn it off.
	if (c.val && !capable(CAP_NET_ADMIN))
		return -EACCES;
	return set_flag<SOCK_DBG>(c);
}

int
set_reuseaddr(const option_call &c)
{
	c.sk->common.reuse = u8((c.sk->common.reuse & ~REUSEADDR_BITS) | (c.val ? 1 : 0));
	return 0;
}

int
set_reuseport(const option_call &c)
{
	c.sk->common.reuse =
		u8((c.sk->common.reuse & ~REUSEPORT_BIT) | (c.val ? REUSEPORT_BIT : 0));
	return 0;
}

int
set_keepalive(const option_call &c)
{
	// The protocol's hook is optional, and it runs while SOCK_KEEPOPEN still has its old value.
	if (c.sk->common.prot->keepalive)
		c.sk->common.prot->keepalive(c.sk, c.val ? 1 : 0);
	return set_flag<SOCK_KEEPOPEN>(c);
}

int
set_no_check(const option_call &c)
{
	c.sk->no_check_tx = c.val ? 1 : 0;
	return 0;
}

// Priorities above 6 are the administrator's.
int
set_priority(const option_call &c)
{
	// Compared unsigned, so a negative priority also needs the capability.
	if (u32(c.val) > 6 && !ns_capable(net_user_ns(), CAP_NET_ADMIN))
		return -EPERM;
	c.sk->priority = u32(c.val);
	return 0;
}

int
set_bsdcompat(const option_call &)
{
	sock_warn_obsolete_bsdcompat("setsockopt");
	return 0;
}

// The buffer sizes: up to the namespace's maximum, or (forced, by the administrator) any.
template <bool send, bool force>
int
set_buffer(const option_call &c) REQUIRES(c.sk->lock)
{
	if (force && !capable(CAP_NET_ADMIN))
		return -EPERM;
	// The limit applies to the request before it is doubled, so a size can read back as up to
	// twice the sysctl value.
	const int most = force ? INT_MAX_VALUE : send ? sysctl_wmem_max : sysctl_rmem_max;
	if (send)
		sock_set_sndbuf(c.sk, u32(c.val), u32(most));
	else
		sock_set_rcvbuf(c.sk, u32(c.val), u32(most));
	return 0;
}

int
set_rcvlowat(const option_call &c) REQUIRES(c.sk->lock)
{
	// Zero becomes 1 and a negative value INT_MAX, so the stored mark is always at least 1.
	c.sk->rcvlowat = c.val < 0 ? INT_MAX_VALUE : (c.val ? c.val : 1);
	return 0;
}

int
set_sndtimeo(const option_call &c)
{
	return sock_set_timeout_option(&c.sk->sndtimeo, c.optval, c.optlen);
}

int
set_rcvtimeo(const option_call &c)
{
	return sock_set_timeout_option(&c.sk->rcvtimeo, c.optval, c.optlen);
}

int
set_linger(const option_call &c) REQUIRES(c.sk->lock)
{
	return sock_set_linger(c.sk, c.optval, c.optlen);
}

int
attach_filter(const option_call &c)
{
	// The size must match exactly here, whereas linger and the time-outs accept a longer buffer.
	if (c.optlen != sizeof(sock_fprog_user))
		return -EINVAL;
	sock_fprog_user fprog;
	if (copy_from_user(&fprog, c.optval, sizeof fprog))
		return -EFAULT;
	return sk_attach_filter(&fprog, c.sk);
}

int
detach_filter(const option_call &c)
{
	return sk_detach_filter(c.sk);
}

// A locked filter stays locked.
int
lock_filter(const option_call &c)
{
	if (sock_flag(c.sk, SOCK_FILTER_LOCKED) && !c.val)
		return -EPERM;
	return set_flag<SOCK_FILTER_LOCKED>(c);
}

template <bool ns>
int
set_rx_timestamp(const option_call &c)
{
	sock_set_rx_timestamp(c.sk, c.val, ns);
	return 0;
}

int
set_timestamping(const option_call &c)
{
	return sock_set_timestamping(c.sk, c.val);
}

int
set_mark(const option_call &c)
{
	if (!ns_capable(net_user_ns(), CAP_NET_ADMIN))
		return -EPERM;
	c.sk->mark = u32(c.val);
	return 0;
}

int
set_peek_off(const option_call &c)
{
	if (!c.so->ops->set_peek_off)
		return -EOPNOTSUPP;
	return c.so->ops->set_peek_off(c.sk, c.val);
}

// Raising the busy-poll time is the administrator's.
int
set_busy_poll(const option_call &c) REQUIRES(c.sk->lock)
{
	// A negative value compares as a huge one, so without the capability -1 gets -EPERM; an
	// administrator passes on to the -EINVAL below.
	if (u32(c.val) > c.sk->ll_usec && !capable(CAP_NET_ADMIN))
		return -EPERM;
	if (c.val < 0)
		return -EINVAL;
	c.sk->ll_usec = u32(c.val);
	return 0;
}

int
set_max_pacing_rate(const option_call &c) REQUIRES(c.sk->lock)
{
	c.sk->max_pacing_rate = u32(c.val);
	// A lower maximum takes effect at once on the current rate, while a higher one leaves that
	// rate where it is.
	if (c.sk->pacing_rate > u32(c.val))
		c.sk->pacing_rate = u32(c.val);
	return 0;
}

// A setter listed here runs with the sock owned and must not take it again. Options that can only
// be read, such as SO_TYPE, SO_ERROR and SO_PEERCRED, have no entry, so setting them gives
// -ENOPROTOOPT.
const option_entry int_options[] = {
	{SO_DEBUG, set_debug},
	{SO_REUSEADDR, set_reuseaddr},
	{SO_REUSEPORT, set_reuseport},
	{SO_KEEPALIVE, set_keepalive},
	{SO_NO_CHECK, set_no_check},
	{SO_PRIORITY, set_priority},
	{SO_BSDCOMPAT, set_bsdcompat},
	{SO_DONTROUTE, set_flag<SOCK_LOCALROUTE>},
	{SO_BROADCAST, set_flag<SOCK_BROADCAST>},
	{SO_OOBINLINE, set_flag<SOCK_URGINLINE>},
	{SO_PASSCRED, set_socket_flag<SOCKET_PASSCRED>},
	{SO_PASSSEC, set_socket_flag<SOCKET_PASSSEC>},
	{SO_SNDBUF, set_buffer<true, false>},
	{SO_SNDBUFFORCE, set_buffer<true, true>},
	{SO_RCVBUF, set_buffer<false, false>},
	{SO_RCVBUFFORCE, set_buffer<false, true>},
	{SO_RCVLOWAT, set_rcvlowat},
	{SO_SNDTIMEO, set_sndtimeo},
	{SO_RCVTIMEO, set_rcvtimeo},
	{SO_LINGER, set_linger},
	{SO_ATTACH_FILTER, attach_filter},
	{SO_DETACH_FILTER, detach_filter},
	{SO_LOCK_FILTER, lock_filter},
	{SO_TIMESTAMP, set_rx_timestamp<false>},
	{SO_TIMESTAMPNS, set_rx_timestamp<true>},
	{SO_TIMESTAMPING, set_timestamping},
	{SO_MARK, set_mark},
	{SO_RXQ_OVFL, set_flag<SOCK_RXQ_OVFL>},
	{SO_WIFI_STATUS, set_flag<SOCK_WIFI_STATUS>},
	{SO_PEEK_OFF, set_peek_off},
	{SO_NOFCS, set_flag<SOCK_NOFCS>},
	{SO_SELECT_ERR_QUEUE, set_flag<SOCK_SELECT_ERR_QUEUE>},
	{SO_BUSY_POLL, set_busy_poll},
	{SO_MAX_PACING_RATE, set_max_pacing_rate},
};

// One option with its int value, the sock owned: the setter's result, or -ENOPROTOOPT.
int
sock_set_locked(socket *so, sock *sk, int optname, int val, user_ptr<const void> optval,
		unsigned optlen) REQUIRES(sk->lock)
{
	for (const option_entry &e : int_options)
		if (e.optname == optname)
			return e.set({so, sk, val, optval, optlen});
	return -ENOPROTOOPT;
}

} // namespace

int
sock_set_timestamping(sock *sk, int val)
{
	if (u32(val) & ~SOF_TIMESTAMPING_MASK)
		return -EINVAL;
	// The key counter restarts only when OPT_ID goes from off to on. Setting it again while it is
	// on keeps the numbering a program already relies on.
	if ((u32(val) & SOF_TIMESTAMPING_OPT_ID) && !(sk->tsflags & SOF_TIMESTAMPING_OPT_ID)) {
		// TCP counts its keys from the first unacknowledged byte, which only an
		// established connection has.
		if (is_tcp_stream(sk)) {
			if (sk->common.state != TCP_ESTABLISHED)
				return -EINVAL;
			sk->tskey = tcp_sk(sk)->snd_una;
		} else {
			sk->tskey = 0;
		}
	}
	sk->tsflags = u16(val);
	if (u32(val) & SOF_TIMESTAMPING_RX_SOFTWARE) {
		sock_timestamp_enable(sk, SOCK_TIMESTAMPING_RX_SOFTWARE);
	} else if (sock_flag(sk, SOCK_TIMESTAMPING_RX_SOFTWARE)) {
		// Network-wide stamping is given up only if this flag was set and SOCK_TIMESTAMP does not
		// need it too. A sock with both keeps its stamps when RX_SOFTWARE is turned off.
		sock_reset_flag(sk, SOCK_TIMESTAMPING_RX_SOFTWARE);
		if (!sock_flag(sk, SOCK_TIMESTAMP))
			net_disable_timestamp();
	}
	return 0;
}

int
sock_setsockopt(socket *so, int, int optname, user_ptr<const void> optval, unsigned optlen)
{
	sock *sk = so->sk;
	if (!sk)
		return -ENOPROTOOPT;
	// Must come before the length check and the guard: a device name may be shorter than an int,
	// and the function takes the sock itself.
	if (optname == SO_BINDTODEVICE)
		return sock_bindtodevice(sk, optval, optlen);
	// Applies even to options that ignore the value, such as SO_DETACH_FILTER: four readable bytes
	// are still required.
	if (optlen < sizeof(int))
		return -EINVAL;
	int val;
	if (get_user(val, user_ptr_cast<const int>(optval)))
		return -EFAULT;
	sock_guard guard(sk);
	const int err = sock_set_locked(so, sk, optname, val, optval, optlen);
	return err;
}

namespace {

// SO_PEERCRED: the peer's process as the caller sees it and its effective ids.
int
sock_get_peercred(const sock *sk, user_ptr<void> optval, user_ptr<int> optlen, int len)
{
	// What a sock without a recorded peer reports: pid 0 and both ids all ones. A peer whose own
	// id is all ones shows the overflow id instead, so the two cases stay distinct.
	ucred cred = {0, NO_ID, NO_ID};
	cred.pid = sk->peer_pid ? pid_vnr(sk->peer_pid) : 0;
	if (sk->peer_cred) {
		cred.uid = sk->peer_cred->euid == NO_ID ? OVERFLOW_UID : sk->peer_cred->euid;
		cred.gid = sk->peer_cred->egid == NO_ID ? OVERFLOW_GID : sk->peer_cred->egid;
	}
	if (len > int(sizeof cred))
		len = int(sizeof cred);
	if (copy_to_user(optval, &cred, size_t(len)))
		return -EFAULT;
	return put_user(len, optlen);
}

int
sock_get_peername(socket *so, user_ptr<void> optval, user_ptr<int> optlen, int len)
{
	sockaddr_storage address;
	int lv = 0;
	if (so->ops->getname(so, reinterpret_cast<sockaddr *>(&address), &lv, 2))
		return -ENOTCONN;
	// A length beyond the address is refused, not cut: asking for 128 bytes of a 16-byte IPv4
	// address gives -EINVAL.
	if (lv < len)
		return -EINVAL;
	if (copy_to_user(optval, &address, size_t(len)))
		return -EFAULT;
	return put_user(len, optlen);
}

int
sock_get_bindtodevice(const sock *sk, user_ptr<void> optval, user_ptr<int> optlen, int len)
{
	// An unbound sock answers with length 0 and leaves optval unwritten, whatever length was
	// offered.
	if (!sk->common.bound_dev_if)
		return put_user(0, optlen);
	// Room for the longest name is required even if the device's is short.
	if (len < int(IFNAMSIZ))
		return -EINVAL;
	// A copy under the read lock: the device may be renamed or go meanwhile.
	char name[IFNAMSIZ];
	rcu_read_lock();
	const net_device *dev = dev_get_by_index_rcu(&init_net, sk->common.bound_dev_if);
	if (dev)
		strlcpy(name, dev->name, sizeof name);
	rcu_read_unlock();
	if (!dev)
		return -ENODEV;
	// The terminator is counted, so "eth0" reports 5.
	const int size = int(strlen(name)) + 1;
	if (copy_to_user(optval, name, size_t(size)))
		return -EFAULT;
	return put_user(size, optlen);
}

int
sock_error_take(sock *sk)
{
	// Reading an error clears it, and the exchange keeps two readers from both getting the same
	// one. With both kinds pending, the first call returns err and the next err_soft.
	int err = __atomic_exchange_n(&sk->err, 0, __ATOMIC_SEQ_CST);
	if (!err)
		err = __atomic_exchange_n(&sk->err_soft, 0, __ATOMIC_SEQ_CST);
	return err;
}

} // namespace

int
sock_getsockopt(socket *so, int, int optname, user_ptr<void> optval, user_ptr<int> optlen)
{
	sock *sk = so->sk;
	int len;
	if (get_user(len, user_ptr<const int>(optlen)))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	if (!sk)
		return -ENOPROTOOPT;

	union {
		int val;
		linger ling;
		timeval tm;
	} v;
	// Clears the whole union so that no stale stack bytes reach the program; it also makes
	// SO_BSDCOMPAT, which sets nothing, read as 0.
	memset(&v, 0, sizeof v);
	int lv = sizeof(int);

	// Apart from SO_GET_FILTER, this function does not take the sock, so a value may already have
	// been changed by a setter when the program sees it.
	switch (optname) {
	case SO_DEBUG: v.val = sock_flag(sk, SOCK_DBG); break;
	case SO_DONTROUTE: v.val = sock_flag(sk, SOCK_LOCALROUTE); break;
	case SO_BROADCAST: v.val = sock_flag(sk, SOCK_BROADCAST); break;
	// Gives the stored, doubled size: a request of 50000 within the limits reads back as 100000.
	case SO_SNDBUF: v.val = sk_sndbuf_unlocked(sk); break;
	case SO_RCVBUF: v.val = sk_rcvbuf_unlocked(sk); break;
	case SO_REUSEADDR: v.val = sk->common.reuse & REUSEADDR_BITS; break;
	case SO_REUSEPORT: v.val = (sk->common.reuse & REUSEPORT_BIT) ? 1 : 0; break;
	case SO_KEEPALIVE: v.val = sock_flag(sk, SOCK_KEEPOPEN); break;
	case SO_TYPE: v.val = int(sk->type); break;
	case SO_PROTOCOL: v.val = int(sk->protocol); break;
	case SO_DOMAIN: v.val = sk->common.family; break;
	case SO_ERROR: v.val = sock_error_take(sk); break;
	case SO_OOBINLINE: v.val = sock_flag(sk, SOCK_URGINLINE); break;
	case SO_NO_CHECK: v.val = int(sk->no_check_tx); break;
	case SO_PRIORITY: v.val = int(sk->priority); break;
	case SO_LINGER:
		lv = sizeof(v.ling);
		v.ling.l_onoff = sock_flag(sk, SOCK_LINGER);
		v.ling.l_linger = s32(read_unlocked(&sk->lingertime) / long(HZ));
		break;
	case SO_BSDCOMPAT: sock_warn_obsolete_bsdcompat("getsockopt"); break;
	case SO_TIMESTAMP:
		v.val = sock_flag(sk, SOCK_RCVTSTAMP) && !sock_flag(sk, SOCK_RCVTSTAMPNS);
		break;
	case SO_TIMESTAMPNS: v.val = sock_flag(sk, SOCK_RCVTSTAMPNS); break;
	case SO_TIMESTAMPING: v.val = sk->tsflags; break;
	case SO_RCVTIMEO:
		lv = sizeof(v.tm);
		v.tm = timeout_value(sk->rcvtimeo);
		break;
	case SO_SNDTIMEO:
		lv = sizeof(v.tm);
		v.tm = timeout_value(sk->sndtimeo);
		break;
	case SO_RCVLOWAT: v.val = read_unlocked(&sk->rcvlowat); break;
	case SO_SNDLOWAT: v.val = 1; break;
	case SO_PASSCRED: v.val = socket_test_flag(so, SOCKET_PASSCRED); break;
	case SO_PASSSEC: v.val = socket_test_flag(so, SOCKET_PASSSEC); break;
	case SO_PEERCRED: return sock_get_peercred(sk, optval, optlen, len);
	case SO_PEERNAME: return sock_get_peername(so, optval, optlen, len);
	case SO_BINDTODEVICE: return sock_get_bindtodevice(sk, optval, optlen, len);
	case SO_GET_FILTER: {
		// Owning the sock keeps a setter from replacing the filter during the copy. The helper
		// fills optval itself, so this case skips the common copy at the end and reports the
		// helper's count as the length.
		lock_sock(sk);
		const int copied = sk_filter_copy_to_user(sk, optval, unsigned(len));
		release_sock(sk);
		return copied < 0 ? copied : put_user(copied, optlen);
	}
	case SO_ACCEPTCONN: v.val = sk->common.state == STATE_LISTEN; break;
	case SO_MARK: v.val = int(sk->mark); break;
	case SO_RXQ_OVFL: v.val = sock_flag(sk, SOCK_RXQ_OVFL); break;
	case SO_WIFI_STATUS: v.val = sock_flag(sk, SOCK_WIFI_STATUS); break;
	case SO_PEEK_OFF:
		if (!so->ops->set_peek_off)
			return -EOPNOTSUPP;
		v.val = sk->peek_off;
		break;
	case SO_NOFCS: v.val = sock_flag(sk, SOCK_NOFCS); break;
	case SO_LOCK_FILTER: v.val = sock_flag(sk, SOCK_FILTER_LOCKED); break;
	case SO_BPF_EXTENSIONS: v.val = BPF_EXTENSIONS; break;
	case SO_SELECT_ERR_QUEUE: v.val = sock_flag(sk, SOCK_SELECT_ERR_QUEUE); break;
	case SO_BUSY_POLL: v.val = int(read_unlocked(&sk->ll_usec)); break;
	// The unsigned rate is returned as an int, so 0xffffffff reads as -1.
	case SO_MAX_PACING_RATE: v.val = int(read_unlocked(&sk->max_pacing_rate)); break;
	default: return -ENOPROTOOPT;
	}

	// A shorter buffer gets the leading bytes and a longer one only lv of them; the length written
	// back is the number copied.
	if (len > lv)
		len = lv;
	if (copy_to_user(optval, &v, size_t(len)))
		return -EFAULT;
	return put_user(len, optlen);
}

} // namespace kernel
