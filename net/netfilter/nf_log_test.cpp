// Logging from the hooks' side: the registry and the bindings decide which logger a packet
// reaches, and the log buffer keeps what fits; from user space, the nf_log file and the
// settings, run once without a logger and once with the test logger registered.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/core/net_namespace.h>
#include <ktest/user_program_check.h>
#include <lib/string.h>

#include "nf_test_components.h"
#include "nf_log.h"

extern "C" const kernel::u8 user_program_nf_log_settings[], user_program_nf_log_settings_end[];

namespace kernel {

namespace {

// Whether a packet logged on pf (with info of type, or without info for -1) reached the test
// logger.
bool
logged(u8 pf, int type)
{
	const int before = nf_test_logger_calls;
	const nf_log_info info = {.type = u32(type)};
	nf_log_packet(&init_net, pf, 0, nullptr, nullptr, nullptr, type < 0 ? nullptr : &info,
		      "pf %u", unsigned(pf));
	return nf_test_logger_calls == before + 1;
}

} // namespace

KTEST(netfilter, packets_reach_the_bound_or_the_named_logger)
{
	KTEST_EXPECT_EQ(nf_log_register(NFPROTO_NUMPROTO, &nf_test_logger), -EINVAL);
	KTEST_EXPECT_EQ(nf_log_register(NFPROTO_IPV4, &nf_test_logger), 0);
	KTEST_EXPECT(!logged(NFPROTO_IPV4, -1));
	KTEST_EXPECT(logged(NFPROTO_IPV4, NF_LOG_TYPE_LOG));
	KTEST_EXPECT(!logged(NFPROTO_IPV4, NF_LOG_TYPE_ULOG));
	KTEST_EXPECT(!logged(NFPROTO_IPV4, 7));
	KTEST_EXPECT(!logged(NFPROTO_IPV6, NF_LOG_TYPE_LOG));
	KTEST_EXPECT_EQ(nf_log_bind_pf(&init_net, NFPROTO_IPV6, &nf_test_logger), -ENOENT);
	KTEST_EXPECT_EQ(nf_log_bind_pf(&init_net, NFPROTO_NUMPROTO, &nf_test_logger), -EINVAL);
	KTEST_EXPECT_EQ(nf_log_bind_pf(&init_net, NFPROTO_IPV4, &nf_test_logger), 0);
	KTEST_EXPECT(logged(NFPROTO_IPV4, -1));
	KTEST_EXPECT_STREQ(nf_test_logger_prefix, "pf 2");
	// The prefix is cut to 127 characters.
	char long_text[200];
	memset(long_text, 'p', sizeof long_text - 1);
	long_text[sizeof long_text - 1] = '\0';
	nf_log_packet(&init_net, NFPROTO_IPV4, 0, nullptr, nullptr, nullptr, nullptr, "%s", long_text);
	KTEST_EXPECT_EQ(strlen(nf_test_logger_prefix), 127u);
	nf_log_unbind_pf(&init_net, NFPROTO_IPV4);
	KTEST_EXPECT(!logged(NFPROTO_IPV4, -1));
	// The module reference of a registered logger, and none for an empty slot.
	KTEST_EXPECT_EQ(nf_logger_find_get(NFPROTO_IPV4, NF_LOG_TYPE_LOG), 0);
	nf_logger_put(NFPROTO_IPV4, NF_LOG_TYPE_LOG);
	KTEST_EXPECT_EQ(nf_logger_find_get(NFPROTO_IPV4, 2), -ENOENT);
	// Unregistering takes the logger out of its slots and of the bindings.
	KTEST_EXPECT_EQ(nf_log_bind_pf(&init_net, NFPROTO_IPV4, &nf_test_logger), 0);
	nf_log_unregister(&nf_test_logger);
	KTEST_EXPECT(!logged(NFPROTO_IPV4, -1));
	KTEST_EXPECT(!logged(NFPROTO_IPV4, NF_LOG_TYPE_LOG));
	// Family 0 stands for every family.
	KTEST_EXPECT_EQ(nf_log_register(NFPROTO_UNSPEC, &nf_test_logger), 0);
	KTEST_EXPECT(logged(NFPROTO_IPV6, NF_LOG_TYPE_LOG) && logged(12, NF_LOG_TYPE_LOG));
	nf_log_set(&init_net, NFPROTO_ARP, &nf_test_logger);
	KTEST_EXPECT(logged(NFPROTO_ARP, -1));
	nf_log_unset(&init_net, &nf_test_logger);
	KTEST_EXPECT(!logged(NFPROTO_ARP, -1));
	nf_log_unregister(&nf_test_logger);
	KTEST_EXPECT(!logged(12, NF_LOG_TYPE_LOG));
}

KTEST(netfilter, the_log_buffer_keeps_1019_characters_and_asks_for_more_once)
{
	char chunk[501];
	memset(chunk, 'c', 500);
	chunk[500] = '\0';
	const u32 mark = ktest_log_mark();
	nf_log_buffer *m = nf_log_buf_open();
	KTEST_EXPECT_EQ(nf_log_buf_add(m, "%s", chunk), 0);
	KTEST_EXPECT_EQ(nf_log_buf_add(m, "%s", chunk), 0);
	KTEST_EXPECT_EQ(m->count, 1000u);
	KTEST_EXPECT_EQ(nf_log_buf_add(m, "%s", "0123456789abcdefghijklmnop"), -1);
	KTEST_EXPECT_EQ(m->count, NF_LOG_BUFFER_TEXT);
	KTEST_EXPECT(!memcmp(m->buf + 1000, "0123456789abcdefghi", 19));
	KTEST_EXPECT(ktest_logged_since(mark, "netfilter please increase S_SIZE"));
	const u32 second = ktest_log_mark();
	KTEST_EXPECT_EQ(nf_log_buf_add(m, "%s", "more"), -1);
	nf_log_buf_close(m);
	KTEST_EXPECT(!ktest_logged_since(second, "netfilter please increase S_SIZE"));
	KTEST_EXPECT(ktest_logged_since(second, "cccccccccc"));
}

KTEST(netfilter, user_space_sees_the_loggers_and_binds_them)
{
	u32 mark = user_program_expect_passes(ktest_self, user_program_nf_log_settings,
					      user_program_nf_log_settings_end, 400);
	KTEST_EXPECT(ktest_logged_since(mark, "ok nf_log_lists_no_logger_after_boot"));
	KTEST_EXPECT_EQ(nf_log_register(NFPROTO_IPV4, &nf_test_logger), 0);
	mark = user_program_expect_passes(ktest_self, user_program_nf_log_settings,
					  user_program_nf_log_settings_end, 400);
	KTEST_EXPECT(ktest_logged_since(mark, "ok the_name_matches_without_case_as_a_prefix"));
	nf_log_unregister(&nf_test_logger);
}

} // namespace kernel
