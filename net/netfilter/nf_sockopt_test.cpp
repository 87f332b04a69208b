// Netfilter socket-option ranges: overlapping ranges of one family are refused, and calls
// reach the range covering their option (the IPv4 socket that will pass them on does not
// exist yet, so the dispatch is called directly).
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/module/module.h>
#include <kernel/net/netfilter/netfilter.h>

namespace kernel {

namespace {

// Each case registers ranges built by range() and then checks what registration or a direct
// dispatch call returns. The two recording handlers return 7 and 8, so a test can tell that its
// call reached the set or the get side, and the set handler leaves its arguments in the two
// variables below. Ranges are half-open, [first, end), and each test unregisters what it
// registered before its local ranges go out of scope.
int last_set_option;
unsigned last_set_length;

int
record_set(sock *, int optval, user_ptr<void>, unsigned len)
{
	last_set_option = optval;
	last_set_length = len;
	return 7;
}

int
record_get(sock *, int optval, user_ptr<void>, int *len)
{
	*len = optval;
	return 8;
}

nf_sockopt_range
range(u8 pf, int first, int end)
{
	return {.list = {}, .pf = pf, .set_optmin = first, .set_optmax = end, .set = record_set,
		.get_optmin = first, .get_optmax = end, .get = record_get, .owner = nullptr};
}

} // namespace

KTEST(netfilter, overlapping_option_ranges_of_a_family_are_refused)
{
	struct range_case {
		u8 pf;
		int first, end;
		int result;
	};
	// The rows build on each other: [64, 68) meets the registered [66, 70) at 66, and [70, 72)
	// fits because the refused [69, 71) left nothing behind.
	const range_case cases[] = {
		{NFPROTO_IPV4, 66, 70, 0},
		{NFPROTO_IPV4, 64, 68, -EBUSY},
		{NFPROTO_IPV4, 69, 71, -EBUSY},
		{NFPROTO_IPV4, 70, 72, 0},
		{NFPROTO_IPV4, 62, 66, 0},
		{NFPROTO_IPV6, 66, 70, 0},
	};
	nf_sockopt_range regs[sizeof cases / sizeof cases[0]];
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		regs[i] = range(cases[i].pf, cases[i].first, cases[i].end);
		const int ret = nf_register_sockopt(&regs[i]);
		if (ret != cases[i].result)
			ktest_fail(ktest_self, __FILE__, __LINE__, "[%d, %d) of %u: %d", cases[i].first,
				   cases[i].end, unsigned(cases[i].pf), ret);
	}
	// A get range alone overlapping is enough.
	nf_sockopt_range get_only = range(NFPROTO_IPV4, 100, 101);
	// Get options 60 to 62 meet the registered [62, 66) at 62, while set option 100 is free.
	get_only.get_optmin = 60, get_only.get_optmax = 63;
	KTEST_EXPECT_EQ(nf_register_sockopt(&get_only), -EBUSY);
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		// Refused ranges were never linked, so they are not unregistered.
		if (!cases[i].result)
			nf_unregister_sockopt(&regs[i]);
	}
}

KTEST(netfilter, socket_options_reach_the_range_that_covers_them)
{
	nf_sockopt_range r = range(NFPROTO_IPV4, 64, 68);
	r.get_optmin = 80, r.get_optmax = 81;
	KTEST_EXPECT_EQ(nf_register_sockopt(&r), 0);
	last_set_option = 0;
	// 67 is the last option inside [64, 68), and the length must arrive unchanged.
	KTEST_EXPECT_EQ(nf_setsockopt(nullptr, NFPROTO_IPV4, 67, user_ptr<void>(0), 0xffffffffu), 7);
	KTEST_EXPECT_EQ(last_set_option, 67);
	KTEST_EXPECT_EQ(last_set_length, 0xffffffffu);
	int len = -1;
	KTEST_EXPECT_EQ(nf_getsockopt(nullptr, NFPROTO_IPV4, 80, user_ptr<void>(0), &len), 8);
	KTEST_EXPECT_EQ(len, 80);
	struct miss {
		u8 pf;
		int optval;
		bool get;
	};
	// The misses are one past the end, one before the start, a set option asked as a get, the
	// wrong family and the lowest int.
	const miss misses[] = {
		{NFPROTO_IPV4, 68, false}, {NFPROTO_IPV4, 63, false}, {NFPROTO_IPV4, 64, true},
		{NFPROTO_IPV6, 65, false}, {NFPROTO_IPV4, -0x7fffffff - 1, true},
	};
	for (const miss &m : misses) {
		const int ret = m.get ? nf_getsockopt(nullptr, m.pf, m.optval, user_ptr<void>(0), &len)
				      : nf_setsockopt(nullptr, m.pf, m.optval, user_ptr<void>(0), 4);
		if (ret != -ENOPROTOOPT)
			ktest_fail(ktest_self, __FILE__, __LINE__, "option %d: %d", m.optval, ret);
	}
	// The first range of the family whose module is going away ends the search.
	module departing = {};
	r.owner = &departing;
	// Option 65 is covered, so the refusal comes from the owner.
	KTEST_EXPECT_EQ(nf_setsockopt(nullptr, NFPROTO_IPV4, 65, user_ptr<void>(0), 4), -ENOPROTOOPT);
	r.owner = nullptr;
	nf_unregister_sockopt(&r);
	KTEST_EXPECT_EQ(nf_setsockopt(nullptr, NFPROTO_IPV4, 65, user_ptr<void>(0), 4), -ENOPROTOOPT);
}

} // namespace kernel
