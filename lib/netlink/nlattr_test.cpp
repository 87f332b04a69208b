// Netlink attributes on the board: policy checks and hostile streams. Streams are static
// arrays; nothing here allocates.
#include <uapi/errno.h>
#include <kernel/ktest.h>
#include <lib/netlink.h>

namespace kernel {

namespace {

// Type 1: payload "eth0\0"; type 2: a u32 of two bytes; then two stray bytes.
alignas(4) const u8 sample_stream[] = {
	9, 0, 1, 0, 'e', 't', 'h', '0', 0, 0, 0, 0,
	6, 0, 2, 0, 1, 2, 0, 0,
	0, 0,
};

const netlink_attr *
sample_head()
{
	return reinterpret_cast<const netlink_attr *>(sample_stream);
}

KTEST(nlattr, policies_check_payload_lengths)
{
	const nla_policy fits[3] = {{}, {NLA_STRING, 4}, {NLA_U16, 0}};
	const nla_policy string_short[3] = {{}, {NLA_STRING, 3}, {}};
	const nla_policy u32_short[3] = {{}, {NLA_NUL_STRING, 4}, {NLA_U32, 0}};
	const nla_policy nul_short[3] = {{}, {NLA_NUL_STRING, 2}, {}};
	const nla_policy flag[3] = {{}, {NLA_FLAG, 0}, {}};
	int len = sizeof(sample_stream);
	KTEST_EXPECT_EQ(nla_validate(sample_head(), len, 2, fits), 0);
	KTEST_EXPECT_EQ(nla_validate(sample_head(), len, 2, string_short), -ERANGE);
	KTEST_EXPECT_EQ(nla_validate(sample_head(), len, 2, u32_short), -ERANGE);
	KTEST_EXPECT_EQ(nla_validate(sample_head(), len, 2, nul_short), -EINVAL);
	KTEST_EXPECT_EQ(nla_validate(sample_head(), len, 2, flag), -ERANGE);
	// Above the maximum nothing is checked.
	KTEST_EXPECT_EQ(nla_validate(sample_head(), len, 0, flag), 0);
}

KTEST(nlattr, parse_tolerates_truncated_and_overlong_tails)
{
	netlink_attr *tb[3];
	KTEST_EXPECT_EQ(nla_parse(tb, 2, sample_head(), sizeof(sample_stream), nullptr), 0);
	KTEST_EXPECT(tb[1] == sample_head());
	KTEST_EXPECT(tb[2] != nullptr);
	KTEST_EXPECT_EQ(nla_strcmp(tb[1], "eth0"), 0);

	// Cut inside the second attribute: it claims more than remains.
	KTEST_EXPECT_EQ(nla_parse(tb, 2, sample_head(), 17, nullptr), 0);
	KTEST_EXPECT(tb[1] != nullptr);
	KTEST_EXPECT(tb[2] == nullptr);
	// Cut inside the first header.
	KTEST_EXPECT_EQ(nla_parse(tb, 2, sample_head(), 3, nullptr), 0);
	KTEST_EXPECT(tb[1] == nullptr);
	KTEST_EXPECT(nla_find(sample_head(), 8, 1) == nullptr);

	char name[4];
	KTEST_EXPECT_EQ(nla_strlcpy(name, sample_head(), sizeof(name)), size_t(4));
	KTEST_EXPECT_STREQ(name, "eth");
}

} // namespace

} // namespace kernel
