// Netlink attribute streams against policy tables: the table comes from the input too, so
// that every shape of entry the kernel's tables use (fixed-size integers, strings bounded
// or not, flags, nests, a structure with a nested stream) meets every stream. A stream that
// passes must hold only attributes whose payloads the policy lets a handler read.
// Input: the highest type (1-31), then two bytes an entry (policy code, length), then the
// stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <lib/netlink.h>

#include "fuzz.h"
#include "host_doubles.h"

using namespace kernel;

namespace {

int
least_payload(const nla_policy &pt)
{
	static const int minimum[NLA_TYPE_MAX + 1] = {0, 1, 2, 4, 8, 0, 0, 8, NLA_HDRLEN, 0,
						      0, 0, 1, 2, 4, 8};
	return pt.len ? pt.len : minimum[pt.type];
}

// What a handler may assume of an attribute its policy passed.
void
check_passed(const netlink_attr *nla, const nla_policy &pt, const uint8_t *start, int len)
{
	const auto *at = reinterpret_cast<const uint8_t *>(nla);
	if (at < start || at + nla->nla_len > start + len || nla->nla_len < NLA_HDRLEN)
		std::abort();
	const int payload = nla_len(nla);
	const auto *bytes = static_cast<const char *>(nla_data(nla));
	switch (pt.type) {
	case NLA_FLAG:
		if (payload)
			std::abort();
		break;
	case NLA_NUL_STRING:
		if (!memchr(bytes, '\0', payload))
			std::abort();
		[[fallthrough]];
	case NLA_STRING:
		if (payload < 1 || (pt.len && payload - (bytes[payload - 1] == '\0') > pt.len))
			std::abort();
		break;
	case NLA_BINARY:
		if (pt.len && payload > pt.len)
			std::abort();
		break;
	case NLA_NESTED_COMPAT:
		if (payload < pt.len)
			std::abort();
		break;
	case NLA_NESTED:
		if (payload && payload < least_payload(pt))
			std::abort();
		break;
	default:
		if (payload < least_payload(pt))
			std::abort();
		break;
	}
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::input in{data, size};
	const int maxtype = 1 + in.byte() % 31;
	nla_policy policy[32] = {};
	for (int t = 1; t <= maxtype; t++) {
		policy[t].type = static_cast<u16>(in.byte() % (NLA_TYPE_MAX + 1));
		policy[t].len = in.byte() % 48;
	}
	// The stream alone in a block of its size: a read past its end is reported.
	const int len = static_cast<int>(in.size);
	std::vector<uint8_t> stream(in.data, in.data + in.size);
	const auto *head = reinterpret_cast<const netlink_attr *>(stream.data());

	netlink_attr *tb[32];
	const int parsed = nla_parse(tb, maxtype, head, len, policy);
	if ((parsed == 0) != (nla_validate(head, len, maxtype, policy) == 0))
		std::abort();
	if (parsed)
		return 0;
	for (int t = 1; t <= maxtype; t++) {
		if (!tb[t])
			continue;
		check_passed(tb[t], policy[t], stream.data(), len);
		if (nla_find(head, len, t) == nullptr)
			std::abort();
		char name[16];
		(void)nla_strlcpy(name, tb[t], sizeof(name));
		if (strnlen(name, sizeof(name)) == sizeof(name))
			std::abort();
		u8 copy[16];
		if (nla_memcpy(copy, tb[t], sizeof(copy)) > int(sizeof(copy)))
			std::abort();
	}
	return 0;
}
