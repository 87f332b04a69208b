// Attribute building on the board: header, payload and zero padding into a linear buffer
// over a caller's array (prefilled so that padding shows), refusals that leave a full
// buffer unchanged, the 16-bit length limit, headerless areas and appends, and a built
// nest that parses back.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/net/netlink/nlattr.h>
#include <kernel/net/core/skbuff.h>
#include <lib/string.h>

namespace kernel {

namespace {

sk_buff
linear_skb(u8 *area, size_t size)
{
	sk_buff skb{};
	skb.head = skb.data = skb.tail = area;
	skb.end = area + size;
	return skb;
}

struct build_fixture {
	alignas(4) u8 area[40];
	sk_buff skb;

	build_fixture()
	{
		memset(area, 0xaa, sizeof(area));
		skb = linear_skb(area, sizeof(area));
	}

	long
	used() const
	{
		return skb.tail - area;
	}
};

KTEST(nlattr_put, put_writes_header_payload_and_zero_padding)
{
	build_fixture f;
	KTEST_EXPECT_EQ(nla_put(&f.skb, 3, 5, "hello"), 0);
	KTEST_EXPECT_EQ(f.used(), 12);
	KTEST_EXPECT_EQ(f.skb.len, 12u);
	auto *nla = reinterpret_cast<netlink_attr *>(f.area);
	KTEST_EXPECT_EQ(nla->nla_len, 9);
	KTEST_EXPECT_EQ(nla->nla_type, 3);
	KTEST_EXPECT_EQ(memcmp(f.area + 4, "hello", 5), 0);
	KTEST_EXPECT_EQ(f.area[9] | f.area[10] | f.area[11], 0);
	KTEST_EXPECT_EQ(f.area[12], 0xaa);

	// Reserve zeroes only the padding; the payload is the caller's.
	netlink_attr *r = nla_reserve(&f.skb, 4, 2);
	KTEST_EXPECT(r == reinterpret_cast<netlink_attr *>(f.area + 12));
	KTEST_EXPECT_EQ(f.area[16], 0xaa);
	KTEST_EXPECT_EQ(f.area[18] | f.area[19], 0);
	KTEST_EXPECT_EQ(f.used(), 20);
}

KTEST(nlattr_put, full_buffer_is_left_unchanged)
{
	build_fixture f;
	u8 payload[40] = {};
	KTEST_EXPECT_EQ(nla_put(&f.skb, 1, 28, payload), 0);	// 32 of 40 bytes
	KTEST_EXPECT_EQ(nla_put(&f.skb, 1, 5, payload), -EMSGSIZE);
	KTEST_EXPECT(nla_reserve(&f.skb, 1, 5) == nullptr);
	KTEST_EXPECT_EQ(nla_put_nohdr(&f.skb, 9, payload), -EMSGSIZE);
	KTEST_EXPECT(nla_reserve_nohdr(&f.skb, 9) == nullptr);
	KTEST_EXPECT_EQ(nla_append(&f.skb, 9, payload), -EMSGSIZE);
	KTEST_EXPECT_EQ(nla_put(&f.skb, 1, -1, payload), -EMSGSIZE);
	KTEST_EXPECT_EQ(f.used(), 32);
	KTEST_EXPECT_EQ(nla_put(&f.skb, 1, 4, payload), 0);	// exactly full
	KTEST_EXPECT_EQ(f.used(), 40);

	// A buffer holding paged data has no tail room at all.
	build_fixture paged;
	paged.skb.data_len = 100;
	KTEST_EXPECT_EQ(nla_put(&paged.skb, 1, 0, payload), -EMSGSIZE);
	KTEST_EXPECT_EQ(paged.used(), 0);
}

KTEST(nlattr_put, payload_beyond_the_length_field_is_refused)
{
	constexpr size_t size = 70000;
	auto *big = static_cast<u8 *>(vmalloc(size));
	KTEST_EXPECT(big != nullptr);
	if (!big)
		return;
	sk_buff wide = linear_skb(big, size);
	KTEST_EXPECT_EQ(nla_put(&wide, 1, 65532, big), -EMSGSIZE);
	KTEST_EXPECT_EQ(nla_put(&wide, 1, 65531, big), 0);
	KTEST_EXPECT_EQ(reinterpret_cast<netlink_attr *>(big)->nla_len, 0xffff);
	vfree(big);
}

KTEST(nlattr_put, headerless_areas_and_appends)
{
	build_fixture f;
	KTEST_EXPECT_EQ(nla_put_nohdr(&f.skb, 3, "xyz"), 0);
	KTEST_EXPECT_EQ(f.used(), 4);
	KTEST_EXPECT_EQ(f.area[3], 0);
	KTEST_EXPECT_EQ(nla_append(&f.skb, 3, "abc"), 0);
	KTEST_EXPECT_EQ(f.used(), 7);			// no padding after an append
	KTEST_EXPECT_EQ(f.area[7], 0xaa);
	void *zeroed = nla_reserve_nohdr(&f.skb, 1);
	KTEST_EXPECT(zeroed == f.area + 7);
	KTEST_EXPECT_EQ(f.used(), 11);
}

KTEST(nlattr_put, built_stream_parses_back)
{
	build_fixture f;
	// Build a nest in its own buffer, then carry it as the payload of a nested attribute.
	alignas(4) u8 inner_area[16];
	sk_buff inner = linear_skb(inner_area, sizeof(inner_area));
	const u32 mtu = 1500;
	KTEST_EXPECT_EQ(nla_put(&inner, 1, sizeof(mtu), &mtu), 0);
	KTEST_EXPECT_EQ(nla_put(&inner, 2, 0, nullptr), 0);
	int inner_len = static_cast<int>(inner.tail - inner_area);

	KTEST_EXPECT_EQ(nla_put(&f.skb, 1, 5, "eth0"), 0);
	KTEST_EXPECT_EQ(nla_put(&f.skb, NLA_F_NESTED | 2, inner_len, inner_area), 0);

	const nla_policy policy[3] = {{}, {NLA_NUL_STRING, 15}, {NLA_NESTED, 0}};
	const nla_policy inner_policy[3] = {{}, {NLA_U32, 0}, {NLA_FLAG, 0}};
	netlink_attr *tb[3];
	auto *head = reinterpret_cast<netlink_attr *>(f.area);
	KTEST_EXPECT_EQ(nla_parse(tb, 2, head, static_cast<int>(f.used()), policy), 0);
	KTEST_EXPECT(tb[1] != nullptr && tb[2] != nullptr);
	if (!tb[1] || !tb[2])
		return;
	KTEST_EXPECT_EQ(nla_strcmp(tb[1], "eth0"), 0);

	netlink_attr *nested[3];
	KTEST_EXPECT_EQ(nla_parse(nested, 2, static_cast<netlink_attr *>(nla_data(tb[2])),
				  nla_len(tb[2]), inner_policy), 0);
	KTEST_EXPECT(nested[1] != nullptr && nested[2] != nullptr);
	if (!nested[1])
		return;
	u32 read_back = 0;
	KTEST_EXPECT_EQ(nla_memcpy(&read_back, nested[1], sizeof(read_back)), 4);
	KTEST_EXPECT_EQ(read_back, mtu);
}

} // namespace

} // namespace kernel
