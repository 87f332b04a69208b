// The cookie key and cookie against AES-128 vectors, and the listener's limit of Fast Open
// children with the parking of requests reset early, on hand-made socks and requests.
#include <crypto/crypto.h>
#include <lib/err.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/tcp/request_sock.h>
#include <kernel/net/tcp/tcp.h>
#include "tcp_fastopen.h"
#include <kernel/random.h>
#include <kernel/net/tcp/tcp_ipv4.h>
#include <kernel/net/tcp/tcp_registry.h>
#include <kernel/net/tcp/tcp_states.h>
#include <kernel/time/jiffies.h>
#include <lib/byteorder.h>
#include <lib/string.h>

namespace kernel {

namespace {

const u8 counting_key[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
			     0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

u32
addr(u8 a, u8 b, u8 c, u8 d)
{
	return cpu_to_be32(u32(a) << 24 | u32(b) << 16 | u32(c) << 8 | d);
}

u32
overflows()
{
	return net_ipv4_mib(&init_net)->ext[NET_EXT_TCP_FASTOPEN_LISTEN_OVERFLOW];
}

} // namespace

// FIPS-197 appendix C.1 through the cipher the key context allocates.
KTEST(tcp_fastopen, the_aes_cipher_gives_the_fips_197_vector)
{
	crypto_tfm *tfm = crypto_alloc_base("aes", CRYPTO_ALG_TYPE_CIPHER, CRYPTO_ALG_TYPE_MASK);
	KTEST_ASSERT(!IS_ERR(tfm));
	const u8 plain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
			      0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
	const u8 expected[16] = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
				 0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
	u8 out[16];
	KTEST_EXPECT_EQ(crypto_cipher_setkey(tfm, counting_key, 16), 0);
	crypto_cipher_encrypt_one(tfm, out, plain);
	KTEST_EXPECT(!memcmp(out, expected, 16));
	crypto_free_tfm(tfm);
}

// The cookie is the first 8 bytes of AES(key, {peer, local, 0, 0}).
KTEST(tcp_fastopen, cookie_is_aes_of_both_addresses_under_the_key_in_use)
{
	u32 saved[4];
	tcp_fastopen_get_key(saved);
	u32 words[4];
	memcpy(words, counting_key, 16);
	KTEST_EXPECT_EQ(tcp_fastopen_set_key(words), 0);
	u32 back[4];
	tcp_fastopen_get_key(back);
	KTEST_EXPECT(!memcmp(back, counting_key, 16));

	tcp_fastopen_cookie foc = {};
	foc.len = -1;
	KTEST_EXPECT(tcp_fastopen_cookie_gen(addr(192, 0, 2, 1), addr(192, 0, 2, 2), &foc));
	const u8 expected[8] = {0xdc, 0xeb, 0x34, 0x4a, 0xcb, 0xf2, 0x91, 0x9e};
	KTEST_EXPECT_EQ(foc.len, 8);
	KTEST_EXPECT(!memcmp(foc.val, expected, 8));

	// The other direction is another pair.
	tcp_fastopen_cookie swapped = {};
	KTEST_EXPECT(tcp_fastopen_cookie_gen(addr(192, 0, 2, 2), addr(192, 0, 2, 1), &swapped));
	KTEST_EXPECT(memcmp(swapped.val, foc.val, 8) != 0);

	// A new key makes new cookies.
	words[0] ^= 1;
	KTEST_EXPECT_EQ(tcp_fastopen_set_key(words), 0);
	tcp_fastopen_cookie rekeyed = {};
	KTEST_EXPECT(tcp_fastopen_cookie_gen(addr(192, 0, 2, 1), addr(192, 0, 2, 2), &rekeyed));
	KTEST_EXPECT(memcmp(rekeyed.val, foc.val, 8) != 0);

	// Later cases and the running system must not keep the published test key: the old key
	// comes back, or a random one where there was none.
	if (!(saved[0] | saved[1] | saved[2] | saved[3]))
		get_random_bytes(saved, sizeof(saved));
	KTEST_EXPECT_EQ(tcp_fastopen_set_key(saved), 0);
	memzero_explicit(saved, sizeof(saved));
}

namespace {

// A listener and one Fast Open child with its request, as the SYN left them.
struct fastopen_fixture {
	sock *listener;
	sock *child;
	request_sock *req;

	fastopen_fixture(int limit)
	{
		listener = static_cast<sock *>(kzalloc(sizeof(tcp_connection), GFP_KERNEL));
		child = static_cast<sock *>(kzalloc(sizeof(tcp_connection), GFP_KERNEL));
		listener->allocation = GFP_KERNEL;
		listener->common.state = TCP_LISTEN;
		atomic_set(&listener->common.refcnt, 1);
		(void)tcp_fastopen_queue_init(listener, limit);
		req = make_request();
	}
	~fastopen_fixture()
	{
		kfree(inet_csk(listener)->accept_fifo.fastopenq);
		kfree(listener);
		kfree(child);
	}
	fastopen_queue *queue() { return inet_csk(listener)->accept_fifo.fastopenq; }

	request_sock *make_request()
	{
		auto *r = static_cast<request_sock *>(
			kmem_cache_alloc(tcp_request_sock_ops.slab, GFP_KERNEL));
		memset(r, 0, sizeof(tcp_request_sock));
		r->rsk_ops = &tcp_request_sock_ops;
		return r;
	}
	// What making the child does to the counts and references.
	void child_made(bool accepted)
	{
		queue()->qlen++;
		sock_hold(listener);
		tcp_rsk(req)->fo_listener = listener;
		tcp_sk(child)->fo_request = req;
		req->sk = accepted ? nullptr : child;
	}
};

} // namespace

KTEST(tcp_fastopen, the_limit_counts_children_and_requests_parked_after_a_reset)
{
	fastopen_fixture fx(1);
	KTEST_EXPECT(tcp_fastopen_queue_check(fx.listener));
	fx.child_made(true);
	const u32 before = overflows();
	KTEST_EXPECT(!tcp_fastopen_queue_check(fx.listener));
	KTEST_EXPECT_EQ(overflows(), before + 1);

	// Reset before the handshake ended: parked, still counted, the listener let go.
	reqsk_fastopen_detach(fx.child, fx.req, true);
	KTEST_EXPECT(tcp_sk(fx.child)->fo_request == nullptr);
	KTEST_EXPECT(tcp_rsk(fx.req)->fo_listener == nullptr);
	KTEST_EXPECT_EQ(atomic_read(&fx.listener->common.refcnt), 1);
	KTEST_EXPECT(fx.queue()->rskq_rst_head == fx.req);
	KTEST_EXPECT_EQ(fx.queue()->qlen, 1);
	KTEST_EXPECT(long(fx.req->expires - jiffies) > long(TCP_FASTOPEN_PARK_TIME) - 10);
	KTEST_EXPECT(!tcp_fastopen_queue_check(fx.listener));

	// Its 60 s are up: the next check frees it and has room.
	fx.req->expires = jiffies - 1;
	KTEST_EXPECT(tcp_fastopen_queue_check(fx.listener));
	KTEST_EXPECT(fx.queue()->rskq_rst_head == nullptr);
	KTEST_EXPECT_EQ(fx.queue()->qlen, 0);
}

KTEST(tcp_fastopen, a_request_ends_by_how_its_child_ended)
{
	// Rows: child accepted, reset, listener still listening; parked; freed here.
	struct row {
		bool accepted, reset, listening, parked, freed;
	};
	const row rows[] = {
		{true, false, true, false, true},	// handshake done after accept
		{false, true, true, false, false},	// not accepted: accept frees it
		{true, true, false, false, true},	// the listener closed: no parking
		{true, true, true, true, false},
	};
	for (const row &r : rows) {
		fastopen_fixture fx(4);
		fx.listener->common.state = r.listening ? TCP_LISTEN : TCP_CLOSE;
		fx.child_made(r.accepted);
		reqsk_fastopen_detach(fx.child, fx.req, r.reset);
		KTEST_EXPECT_EQ(fx.queue()->qlen, r.parked ? 1 : 0);
		KTEST_EXPECT_EQ(fx.queue()->rskq_rst_head == fx.req, r.parked);
		KTEST_EXPECT_EQ(atomic_read(&fx.listener->common.refcnt), 1);
		if (r.parked) {
			fx.queue()->rskq_rst_head = fx.queue()->rskq_rst_tail = nullptr;
			reqsk_free(fx.req);
		} else if (!r.freed) {
			reqsk_free(fx.req);
		}
	}
	// Limit 0 (TCP_FASTOPEN 0) turns the listener's Fast Open off.
	fastopen_fixture off(0);
	KTEST_EXPECT(!tcp_fastopen_queue_check(off.listener));
	reqsk_free(off.req);
}

} // namespace kernel
