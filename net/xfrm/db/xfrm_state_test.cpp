// The state database: add, find, duplicates, delete, flush, larval replacement, table
// growth, SPI allocation and the key managers' finds and tunnel release, on a namespace's
// tables of the test's own.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/xfrm/xfrm.h>
#include <kernel/net/xfrm/xfrm_type.h>
#include <kernel/scope_exit.h>
#include <lib/byteorder.h>
#include <uapi/net/in.h>

namespace kernel {

namespace {

// Runs the state database against a zeroed xfrm_net that each test initialises and leaves to a
// scope_exit to tear down. Small helpers make addresses and unlinked states, which the tests then
// add, insert, update or delete, checking the outcome by pointer, by state and by the counts of
// xfrm_sad_getinfo. A successful find gives a reference that the test puts back. States that were
// refused or never linked stay with the test, which marks them dead before the final put.
constexpr u16 inet = 2;

// Takes the address as a host-order number and stores it in network order: 0xc0000201 is
// 192.0.2.1. The other bytes stay zero.
xfrm_ip_address
v4(u32 host)
{
	xfrm_ip_address a{};
	a.a4 = cpu_to_be32(host);
	return a;
}

// An ESP (or proto) state from 192.0.2.2 to dst with the given SPI, not yet linked.
xfrm_state *
esp_state(xfrm_net *net, u32 dst, u32 spi, u8 proto = IPPROTO_ESP)
{
	xfrm_state *x = xfrm_state_alloc(net);
	if (!x)
		return nullptr;
	x->daddr = v4(dst);
	x->saddr = v4(0xc0000202);
	x->family = inet;
	x->proto = proto;
	x->spi = cpu_to_be32(spi);
	// Set by hand: xfrm_init_state is not run here, so this helper binds no mode, type or replay
	// manager.
	x->km_state = XFRM_STATE_VALID;
	return x;
}

} // namespace

KTEST(xfrm_state, add_find_duplicate_delete)
{
	xfrm_net net{};
	KTEST_ASSERT_EQ(xfrm_net_init(&net), 0);
	scope_exit fini([&] { xfrm_net_fini(&net); });
	xfrm_state *a = esp_state(&net, 0xc0000201, 0x1000);
	KTEST_ASSERT(a);
	KTEST_ASSERT_EQ(xfrm_state_add(a), 0);
	const xfrm_ip_address dst = v4(0xc0000201), src = v4(0xc0000202);
	xfrm_state *found = xfrm_state_lookup(&net, 0, &dst, cpu_to_be32(0x1000), IPPROTO_ESP, inet);
	KTEST_EXPECT(found == a);
	if (found)
		xfrm_state_put(found);
	found = xfrm_state_lookup_byaddr(&net, 0, &dst, &src, IPPROTO_ESP, inet);
	KTEST_EXPECT(found == a);
	if (found)
		xfrm_state_put(found);
	// Another SPI, protocol or destination is another state.
	KTEST_EXPECT(!xfrm_state_lookup(&net, 0, &dst, cpu_to_be32(0x1001), IPPROTO_ESP, inet));
	KTEST_EXPECT(!xfrm_state_lookup(&net, 0, &dst, cpu_to_be32(0x1000), IPPROTO_AH, inet));
	const xfrm_ip_address other = v4(0xc0000203);
	KTEST_EXPECT(!xfrm_state_lookup(&net, 0, &other, cpu_to_be32(0x1000), IPPROTO_ESP, inet));

	// Same destination, SPI and protocol as the first state, which is what makes it a duplicate.
	// The refused add leaves the twin with the test, hence the put below.
	xfrm_state *twin = esp_state(&net, 0xc0000201, 0x1000);
	KTEST_ASSERT(twin);
	KTEST_EXPECT_EQ(xfrm_state_add(twin), -EEXIST);
	twin->km_state = XFRM_STATE_DEAD;
	xfrm_state_put(twin);

	// The extra reference keeps the state readable after the first delete has dropped the table's.
	// Without it the second delete could work on freed memory.
	xfrm_state_hold(a);
	KTEST_EXPECT_EQ(xfrm_state_delete(a), 0);
	KTEST_EXPECT_EQ(xfrm_state_delete(a), -ESRCH);
	KTEST_EXPECT(!xfrm_state_lookup(&net, 0, &dst, cpu_to_be32(0x1000), IPPROTO_ESP, inet));
	xfrm_state_put(a);
	xfrm_sad_counts si;
	xfrm_sad_getinfo(&net, &si);
	KTEST_EXPECT_EQ(si.sadcnt, 0u);
}

KTEST(xfrm_state, flush_by_protocol_spares_kernel_states)
{
	xfrm_net net{};
	KTEST_ASSERT_EQ(xfrm_net_init(&net), 0);
	scope_exit fini([&] { xfrm_net_fini(&net); });
	// A flush that finds nothing to remove reports -ESRCH, here because the tables are still
	// empty.
	KTEST_EXPECT_EQ(xfrm_state_flush(&net, IPSEC_PROTO_ANY), -ESRCH);
	xfrm_state *esp = esp_state(&net, 0xc0000201, 1), *ah = esp_state(&net, 0xc0000201, 2, IPPROTO_AH);
	xfrm_state *kern = esp_state(&net, 0xc0000201, 3), *ipip = esp_state(&net, 0xc0000201, 0, 4);
	KTEST_ASSERT(esp && ah && kern && ipip);
	kern->kern = 1;
	xfrm_state *const all[] = {esp, ah, kern, ipip};
	for (xfrm_state *x : all)
		KTEST_EXPECT_EQ(xfrm_state_add(x), 0);
	// IPSEC_PROTO_ANY takes the ESP and AH states only. Protocol 4 is not among those it covers,
	// and the kern mark protects the third state, so 4 - 2 = 2 remain.
	KTEST_EXPECT_EQ(xfrm_state_flush(&net, IPSEC_PROTO_ANY), 0);
	xfrm_sad_counts si;
	xfrm_sad_getinfo(&net, &si);
	KTEST_EXPECT_EQ(si.sadcnt, 2u);	// the kernel's and the IP-in-IP one
	// Two states are still linked, but neither may be taken by this flush, so the answer is the
	// same as for empty tables.
	KTEST_EXPECT_EQ(xfrm_state_flush(&net, IPSEC_PROTO_ANY), -ESRCH);
	// Naming protocol 4 outright does reach the IP-in-IP state.
	KTEST_EXPECT_EQ(xfrm_state_flush(&net, 4), 0);
	// Lifts the exemption before the scope exit tears the tables down, since flushes pass over a
	// state marked kern.
	kern->kern = 0;
}

KTEST(xfrm_state, an_added_state_replaces_its_larval_one)
{
	xfrm_net net{};
	KTEST_ASSERT_EQ(xfrm_net_init(&net), 0);
	scope_exit fini([&] { xfrm_net_fini(&net); });
	// SPI 0 because a larval state has none yet. Its sequence number, 77, is what the later states
	// refer to.
	xfrm_state *larval = esp_state(&net, 0xc0000201, 0);
	KTEST_ASSERT(larval);
	larval->km_state = XFRM_STATE_ACQ;
	larval->km_seq = 77;
	xfrm_state_insert(larval);
	// A sequence naming a larval state of another destination falls back to the addresses.
	xfrm_state *elsewhere = esp_state(&net, 0xc0000209, 0x2000);
	KTEST_ASSERT(elsewhere);
	elsewhere->km_seq = 77;
	// The sequence matches but the destination does not, so the larval state must survive: one
	// larval and one new state make 2.
	KTEST_EXPECT_EQ(xfrm_state_add(elsewhere), 0);
	xfrm_sad_counts si;
	xfrm_sad_getinfo(&net, &si);
	KTEST_EXPECT_EQ(si.sadcnt, 2u);
	xfrm_state *real = esp_state(&net, 0xc0000201, 0x2001);
	KTEST_ASSERT(real);
	real->km_seq = 77;
	// Now both sequence and destination match. The larval state leaves as the real one enters, so
	// the count goes 2 - 1 + 1 and stays at 2.
	KTEST_EXPECT_EQ(xfrm_state_add(real), 0);
	xfrm_sad_getinfo(&net, &si);
	KTEST_EXPECT_EQ(si.sadcnt, 2u);
}

KTEST(xfrm_state, key_manager_finds_see_only_the_states_they_name)
{
	xfrm_net net{};
	KTEST_ASSERT_EQ(xfrm_net_init(&net), 0);
	scope_exit fini([&] { xfrm_net_fini(&net); });
	const xfrm_ip_address dst = v4(0xc0000201), src = v4(0xc0000202);
	xfrm_state *valid = esp_state(&net, 0xc0000201, 0x3000);
	KTEST_ASSERT(valid);
	valid->reqid = 5;
	// Value 0x10 under mask 0xf0: 0x15 & 0xf0 is 0x10 and matches, while 0x25 & 0xf0 is 0x20 and
	// does not.
	valid->mark = {0x10, 0xf0};
	KTEST_ASSERT_EQ(xfrm_state_add(valid), 0);
	// The first row matches on everything. Each later row changes a single field of it, so a wrong
	// hit points to the field that was ignored.
	struct {
		u32 mark;
		const xfrm_ip_address *saddr;
		u8 mode, proto;
		u32 reqid;
		bool found;
	} const cases[] = {
		{0x15, &src, XFRM_MODE_TRANSPORT, IPPROTO_ESP, 5, true},
		{0x25, &src, XFRM_MODE_TRANSPORT, IPPROTO_ESP, 5, false},	// another mark
		{0x15, &dst, XFRM_MODE_TRANSPORT, IPPROTO_ESP, 5, false},	// another source
		{0x15, &src, XFRM_MODE_TUNNEL, IPPROTO_ESP, 5, false},
		{0x15, &src, XFRM_MODE_TRANSPORT, IPPROTO_AH, 5, false},
		{0x15, &src, XFRM_MODE_TRANSPORT, IPPROTO_ESP, 6, false},
	};
	for (const auto &c : cases) {
		xfrm_state *x = xfrm_stateonly_find(&net, c.mark, &dst, c.saddr, inet, c.mode, c.proto,
						    c.reqid);
		KTEST_EXPECT_EQ(x == valid, c.found);
		if (x)
			xfrm_state_put(x);
	}
	// Only valid states that may carry output count.
	valid->flags |= XFRM_STATE_WILDRECV;
	KTEST_EXPECT(!xfrm_stateonly_find(&net, 0x15, &dst, &src, inet, 0, IPPROTO_ESP, 5));
	valid->flags &= ~XFRM_STATE_WILDRECV;
	// The linked state is changed in place and made valid again below, so that the sequence checks
	// that follow meet a valid state.
	valid->km_state = XFRM_STATE_EXPIRED;
	KTEST_EXPECT(!xfrm_stateonly_find(&net, 0x15, &dst, &src, inet, 0, IPPROTO_ESP, 5));
	valid->km_state = XFRM_STATE_VALID;

	// By acquisition sequence: acquiring states only, their mark matching.
	xfrm_state *larval = esp_state(&net, 0xc0000203, 0);
	KTEST_ASSERT(larval);
	larval->km_state = XFRM_STATE_ACQ;
	larval->km_seq = 41;
	larval->mark = {0x10, 0xf0};
	xfrm_state_insert(larval);
	// Number 42 now belongs to a valid state, so searching for it must fail just as for 43, which
	// no state has. The search with mark 0x2f fails on the mark instead, as 0x2f & 0xf0 is 0x20.
	valid->km_seq = 42;
	xfrm_state *x = xfrm_find_acq_byseq(&net, 0x1f, 41);
	KTEST_EXPECT(x == larval);
	if (x)
		xfrm_state_put(x);
	KTEST_EXPECT(!xfrm_find_acq_byseq(&net, 0x2f, 41));
	KTEST_EXPECT(!xfrm_find_acq_byseq(&net, 0x1f, 42));
	KTEST_EXPECT(!xfrm_find_acq_byseq(&net, 0x1f, 43));
}

KTEST(xfrm_state, a_tunnel_state_goes_with_its_last_user)
{
	xfrm_net net{};
	KTEST_ASSERT_EQ(xfrm_net_init(&net), 0);
	scope_exit fini([&] { xfrm_net_fini(&net); });
	const xfrm_ip_address dst = v4(0xc0000201);
	xfrm_state *tunnel = esp_state(&net, 0xc0000201, 0x4000, IPPROTO_IPIP);
	KTEST_ASSERT(tunnel);
	KTEST_ASSERT_EQ(xfrm_state_add(tunnel), 0);
	// The kernel holds it once; two states use it.
	tunnel->tunnel_users = 3;
	xfrm_state *users[2];
	for (xfrm_state *&u : users) {
		u = esp_state(&net, 0xc0000201, 0);
		KTEST_ASSERT(u);
		// Each user owns one reference to the tunnel, which xfrm_state_delete_tunnel gives up when
		// it clears the user's pointer.
		xfrm_state_hold(tunnel);
		u->tunnel = tunnel;
	}
	// The test's own reference, so that the tunnel's fields can still be read once it has been
	// deleted.
	xfrm_state_hold(tunnel);
	xfrm_state_delete_tunnel(users[0]);
	KTEST_EXPECT(!users[0]->tunnel);
	KTEST_EXPECT_EQ(tunnel->tunnel_users, 2);
	KTEST_EXPECT_EQ(tunnel->km_state, XFRM_STATE_VALID);
	// The count runs 3, 2, 1. The tunnel dies on reaching 1, not 0, because the one left is the
	// kernel's own hold and no state uses the tunnel any more.
	xfrm_state_delete_tunnel(users[1]);
	KTEST_EXPECT_EQ(tunnel->tunnel_users, 1);
	KTEST_EXPECT_EQ(tunnel->km_state, XFRM_STATE_DEAD);
	KTEST_EXPECT(!xfrm_state_lookup_byaddr(&net, 0, &dst, &tunnel->saddr, IPPROTO_IPIP, inet));
	// The user's tunnel pointer is already null, so a repeated call must leave the count alone.
	xfrm_state_delete_tunnel(users[1]);	// nothing held any more
	KTEST_EXPECT_EQ(tunnel->tunnel_users, 1);
	xfrm_state_put(tunnel);
	// The users were never linked into the tables, so the test has to end them itself.
	for (xfrm_state *u : users) {
		u->km_state = XFRM_STATE_DEAD;
		xfrm_state_put(u);
	}
}

KTEST(xfrm_state, tables_grow_and_every_state_stays_findable)
{
	xfrm_net net{};
	KTEST_ASSERT_EQ(xfrm_net_init(&net), 0);
	scope_exit fini([&] { xfrm_net_fini(&net); });
	constexpr u32 count = 300;
	for (u32 i = 0; i < count; i++) {
		xfrm_state *x = esp_state(&net, 0xc6336400 + i % 7, 0x100 + i);
		KTEST_ASSERT(x);
		// Stores the loop index in the state, so the second loop can tell that a lookup returned
		// the right state and not merely some state.
		x->reqid = i;
		KTEST_ASSERT_EQ(xfrm_state_add(x), 0);
		// Growth is the resize work's: let it run as it would between insertions.
		flush_work(&net.state_hash_work);
	}
	xfrm_sad_counts si;
	xfrm_sad_getinfo(&net, &si);
	KTEST_EXPECT_EQ(si.sadcnt, count);
	KTEST_EXPECT(si.sadhcnt >= 255u);
	u32 found = 0;
	for (u32 i = 0; i < count; i++) {
		const xfrm_ip_address d = v4(0xc6336400 + i % 7);
		xfrm_state *x = xfrm_state_lookup(&net, 0, &d, cpu_to_be32(0x100 + i), IPPROTO_ESP, inet);
		if (x && x->reqid == i)
			found++;
		if (x)
			xfrm_state_put(x);
	}
	KTEST_EXPECT_EQ(found, count);
}

KTEST(xfrm_state, acquisition_and_update_replace_or_refresh_the_installed_state)
{
	xfrm_net net{};
	KTEST_ASSERT_EQ(xfrm_net_init(&net), 0);
	scope_exit fini([&] { xfrm_net_fini(&net); });
	const xfrm_mark_pair mark = {0, 0};
	const xfrm_ip_address dst = v4(0xc0000201), src = v4(0xc0000202);
	// With creation off and nothing installed the search comes back empty; the same call with
	// creation on makes the larval state.
	KTEST_EXPECT(!xfrm_find_acq(&net, &mark, 0, 7, IPPROTO_ESP, &dst, &src, false, inet));
	xfrm_state *larval = xfrm_find_acq(&net, &mark, 0, 7, IPPROTO_ESP, &dst, &src, true, inet);
	KTEST_ASSERT(larval);
	KTEST_EXPECT_EQ(larval->km_state, XFRM_STATE_ACQ);
	KTEST_EXPECT_EQ(larval->lft.hard_add_expires_seconds, 30u);
	KTEST_EXPECT_EQ(larval->sel.prefixlen_d, 32);
	// Asking again must return the pending state with another reference, not start a second one.
	xfrm_state *again = xfrm_find_acq(&net, &mark, 0, 7, IPPROTO_ESP, &dst, &src, true, inet);
	KTEST_EXPECT(again == larval);
	if (again)
		xfrm_state_put(again);
	// A range of one value forces the SPI to 0x500, which the negotiated state below then names.
	KTEST_ASSERT_EQ(xfrm_alloc_spi(larval, 0x500, 0x500), 0);

	// The negotiated state replaces the larval one of its SPI.
	xfrm_state *real = esp_state(&net, 0xc0000201, 0x500);
	KTEST_ASSERT(real);
	real->reqid = 7;
	KTEST_EXPECT_EQ(xfrm_state_update(real), 0);
	// Readable only because the test still holds the reference from xfrm_find_acq; the put that
	// follows gives it up.
	KTEST_EXPECT_EQ(larval->km_state, XFRM_STATE_DEAD);
	xfrm_state_put(larval);
	xfrm_state *found = xfrm_state_lookup(&net, 0, &dst, cpu_to_be32(0x500), IPPROTO_ESP, inet);
	KTEST_EXPECT(found == real);
	if (found)
		xfrm_state_put(found);

	// A valid twin takes the new limits in place; the update's own state goes.
	xfrm_state *fresh = esp_state(&net, 0xc0000201, 0x500);
	KTEST_ASSERT(fresh);
	fresh->lft.hard_packet_limit = 1000;
	// On success the update has used up the passed state, so no put follows. The new limit shows
	// up in the state already installed, and the count stays at 1.
	KTEST_EXPECT_EQ(xfrm_state_update(fresh), 0);
	KTEST_EXPECT_EQ(real->lft.hard_packet_limit, 1000u);
	xfrm_sad_counts si;
	xfrm_sad_getinfo(&net, &si);
	KTEST_EXPECT_EQ(si.sadcnt, 1u);

	// A twin_state of 0 leaves the installed state as it is. The rows act on that one state in
	// turn, so each sets kern anew and the last leaves it expired.
	struct {
		u32 spi;
		u8 twin_state, twin_kern;
		int result;
	} const cases[] = {
		{0x501, 0, 0, -ESRCH},			// nothing to update
		{0x500, XFRM_STATE_VALID, 1, -EEXIST},	// held by the kernel
		{0x500, XFRM_STATE_EXPIRED, 0, -EINVAL},	// no longer valid
	};
	for (const auto &c : cases) {
		real->kern = c.twin_kern;
		if (c.twin_state)
			real->km_state = c.twin_state;
		xfrm_state *x = esp_state(&net, 0xc0000201, c.spi);
		KTEST_ASSERT(x);
		KTEST_EXPECT_EQ(xfrm_state_update(x), c.result);
		// A refused update leaves the new state with the caller.
		x->km_state = XFRM_STATE_DEAD;
		xfrm_state_put(x);
	}
	real->kern = 0;
}

// Every free value is found, the whole 32-bit range included, and 0 is never given.
KTEST(xfrm_state, spi_allocation_never_refuses_a_free_value)
{
	xfrm_net net{};
	KTEST_ASSERT_EQ(xfrm_net_init(&net), 0);
	scope_exit fini([&] { xfrm_net_fini(&net); });
	// Taken: 0x300 and everything in 0x400-0x4ff but 0x4a7.
	xfrm_state *taken = esp_state(&net, 0xc0000201, 0x300);
	KTEST_ASSERT(taken);
	KTEST_ASSERT_EQ(xfrm_state_add(taken), 0);
	for (u32 spi = 0x400; spi <= 0x4ff; spi++) {
		if (spi == 0x4a7)
			continue;
		xfrm_state *x = esp_state(&net, 0xc0000201, spi);
		KTEST_ASSERT(x);
		KTEST_ASSERT_EQ(xfrm_state_add(x), 0);
	}
	// The rows run in order, and each SPI handed out stays taken for the later ones. In the range
	// 0 to 1 only 1 can be given, and 5 to 4 is an empty range.
	struct {
		u32 low, high;
		int result;
		u32 spi;	// 0: any non-zero value in the range
	} const cases[] = {
		{0x301, 0x301, 0, 0x301},	// a single free value
		{0x300, 0x300, -ENOENT, 0},	// a single taken one
		{0, 0, -ENOENT, 0},		// 0 is never an SPI
		{0, 1, 0, 1},
		{0x400, 0x4ff, 0, 0x4a7},	// the one hole of a crowded range
		{0, 0xffffffff, 0, 0},		// the whole space
		{5, 4, -ENOENT, 0},
	};
	for (const auto &c : cases) {
		xfrm_state *x = esp_state(&net, 0xc0000201, 0);
		KTEST_ASSERT(x);
		// Runs at the end of each row. A state that got an SPI is added, which also proves the
		// value was free; one without is still the test's to drop.
		scope_exit put([&] {
			if (x->spi) {
				KTEST_EXPECT_EQ(xfrm_state_add(x), 0);
			} else {
				x->km_state = XFRM_STATE_DEAD;
				xfrm_state_put(x);
			}
		});
		KTEST_EXPECT_EQ(xfrm_alloc_spi(x, c.low, c.high), c.result);
		const u32 spi = be32_to_cpu(x->spi);
		if (c.result == 0) {
			KTEST_EXPECT(spi >= c.low && spi <= c.high && spi != 0);
			if (c.spi)
				KTEST_EXPECT_EQ(spi, c.spi);
		}
		// Asked again, a state with an SPI keeps it.
		if (c.result == 0)
			KTEST_EXPECT_EQ(xfrm_alloc_spi(x, 1, 1), 0);
	}
	// An IPComp index has only 16 bits, so 0x10000 is too large, while ESP may use all 32. A
	// reversed range and a protocol without SPIs are refused as well.
	KTEST_EXPECT_EQ(verify_spi_info(IPPROTO_COMP, 1, 0x10000), -EINVAL);
	KTEST_EXPECT_EQ(verify_spi_info(IPPROTO_ESP, 1, 0xffffffff), 0);
	KTEST_EXPECT_EQ(verify_spi_info(IPPROTO_ESP, 9, 8), -EINVAL);
	KTEST_EXPECT_EQ(verify_spi_info(IPPROTO_UDP, 1, 2), -EINVAL);
	KTEST_EXPECT(xfrm_get_acqseq() != 0);
}

} // namespace kernel
