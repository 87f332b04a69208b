// The error queue and the receive ancillary data from the sock's side: reports charged to
// receive memory and refused when it is full, their receive with the extended-error record
// and the next report's errno left pending, and the time-stamp and drop-count control
// messages a receive attaches, written into a control buffer as a program would read it.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <ktest/net_sock_fixture.h>
#include <ktest/syscall_test_helpers.h>
#include <kernel/net/core/scm.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock_options.h>
#include <kernel/net/core/socket.h>
#include <lib/string.h>
#include <uapi/net/errqueue.h>
#include <uapi/net/socket.h>
#include <uapi/time.h>

namespace kernel {

namespace {

sk_buff *
report(u32 errno_value, unsigned bytes)
{
	sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	if (!skb)
		return nullptr;
	memset(skb_put(skb, bytes), 0x11, bytes);
	memset(skb_err(skb), 0, sizeof(skb_err_cb));
	skb_err(skb)->ee.ee_errno = errno_value;
	skb_err(skb)->ee.ee_origin = SO_EE_ORIGIN_TIMESTAMPING;
	return skb;
}

struct receive_buffers {
	u8 data[32];
	u8 control[96];
	iovec iov;
	msghdr msg;

	void reset(size_t len)
	{
		memset(data, 0, sizeof data);
		memset(control, 0, sizeof control);
		iov = {kernel_as_user<void>(data), len};
		msg = {};
		msg.msg_iov = &iov;
		msg.msg_iovlen = 1;
		msg.msg_control_user = kernel_as_user<void>(control);
		msg.msg_controllen = sizeof control;
	}
	cmsghdr header(size_t at = 0) const
	{
		cmsghdr h;
		memcpy(&h, control + at, sizeof h);
		return h;
	}
};

} // namespace

KTEST(sock_options, the_error_queue_delivers_reports_and_leaves_the_next_errno_pending)
{
	WITH_NET_SOCK(sk);
	sock_assume_unshared(sk);
	receive_buffers r;
	r.reset(8);
	KTEST_EXPECT_EQ(sock_recv_errqueue(sk, &r.msg, 8, 0, 11), -EAGAIN);

	sk_buff *first = report(ENOMSG, 12);
	sk_buff *second = report(EIO, 4);
	if (!first || !second) {
		kfree_skb(first);
		kfree_skb(second);
		return;
	}
	KTEST_EXPECT_EQ(sock_queue_err_skb(sk, first), 0);
	KTEST_EXPECT_EQ(sock_queue_err_skb(sk, second), 0);
	KTEST_EXPECT(atomic_read(&sk->rmem_alloc) > 0);

	// Longer than the reader's buffer: cut, and said so.
	KTEST_EXPECT_EQ(sock_recv_errqueue(sk, &r.msg, 8, 0, 11), 8);
	KTEST_EXPECT_EQ(r.msg.msg_flags, MSG_TRUNC | MSG_ERRQUEUE);
	const cmsghdr h = r.header();
	KTEST_EXPECT(h.cmsg_len == cmsg_len(sizeof(sock_extended_err)) && h.cmsg_level == 0 &&
		     h.cmsg_type == 11);
	sock_extended_err ee;
	memcpy(&ee, r.control + sizeof h, sizeof ee);
	KTEST_EXPECT(ee.ee_errno == ENOMSG && ee.ee_origin == SO_EE_ORIGIN_TIMESTAMPING);
	KTEST_EXPECT_EQ(r.data[7], 0x11);
	KTEST_EXPECT_EQ(sk->err, EIO);

	r.reset(8);
	KTEST_EXPECT_EQ(sock_recv_errqueue(sk, &r.msg, 8, 0, 11), 4);
	KTEST_EXPECT_EQ(r.msg.msg_flags, MSG_ERRQUEUE);
	KTEST_EXPECT_EQ(sk->err, 0);
	KTEST_EXPECT_EQ(atomic_read(&sk->rmem_alloc), 0);

	// A full receive buffer refuses the report; the caller still holds it.
	sk_buff *refused = report(ENOMSG, 4);
	if (refused) {
		sk->rcvbuf = int(refused->mem_size);
		KTEST_EXPECT_EQ(sock_queue_err_skb(sk, refused), -ENOMEM);
		kfree_skb(refused);
	}
}

KTEST(sock_options, receives_attach_the_stamps_and_counts_the_sock_asked_for)
{
	WITH_NET_SOCK(sk);
	// Nothing received yet: no last receive time, but stamping is on from now.
	timeval tv = {};
	KTEST_EXPECT_EQ(sock_get_timestamp(sk, kernel_as_user<void>(&tv)), -ENOENT);
	KTEST_EXPECT(sock_flag(sk, SOCK_TIMESTAMP));

	sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	if (!skb)
		return;
	skb->stamp = 5 * 1000000000LL + 123456789;
	skb->mark = 3;
	receive_buffers r;

	struct {
		const char *what;
		bool rcvtstamp, ns, rxq_ovfl;
		int type;
		u32 len;
	} const cases[] = {
		{"no request records the time only", false, false, false, -1, 0},
		{"SO_TIMESTAMP gives microseconds", true, false, false, SCM_TIMESTAMP, 8},
		{"SO_TIMESTAMPNS gives nanoseconds", true, true, false, SCM_TIMESTAMPNS, 8},
		{"SO_RXQ_OVFL gives the drop count", false, false, true, SO_RXQ_OVFL, 4},
	};
	for (const auto &c : cases) {
		r.reset(8);
		sk->flags &= ~((1ul << SOCK_RCVTSTAMP) | (1ul << SOCK_RCVTSTAMPNS) |
			       (1ul << SOCK_RXQ_OVFL));
		if (c.rcvtstamp)
			sock_set_flag(sk, SOCK_RCVTSTAMP);
		if (c.ns)
			sock_set_flag(sk, SOCK_RCVTSTAMPNS);
		if (c.rxq_ovfl)
			sock_set_flag(sk, SOCK_RXQ_OVFL);
		sk->stamp = 0;
		__sock_recv_ts_and_drops(&r.msg, sk, skb);
		const cmsghdr h = r.header();
		s32 words[2];
		memcpy(words, r.control + sizeof h, sizeof words);
		bool ok;
		if (c.type < 0)
			ok = h.cmsg_len == 0 && sk->stamp == skb->stamp;
		else if (c.type == SO_RXQ_OVFL)
			ok = h.cmsg_type == c.type && h.cmsg_len == cmsg_len(4) && words[0] == 3;
		else
			ok = h.cmsg_type == c.type && h.cmsg_len == cmsg_len(c.len) && words[0] == 5 &&
			     words[1] == (c.ns ? 123456789 : 123456);
		if (!ok)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: type %d length %u words %d %d",
				   c.what, h.cmsg_type, h.cmsg_len, words[0], words[1]);
	}

	// With a receive time recorded the query answers it.
	KTEST_EXPECT_EQ(sock_get_timestamp(sk, kernel_as_user<void>(&tv)), 0);
	KTEST_EXPECT(tv.tv_sec == 5 && tv.tv_usec == 123456);
	timespec ts = {};
	KTEST_EXPECT_EQ(sock_get_timestampns(sk, kernel_as_user<void>(&ts)), 0);
	KTEST_EXPECT(ts.tv_sec == 5 && ts.tv_nsec == 123456789);
	kfree_skb(skb);
}

} // namespace kernel
