// Netlink attributes: the type-length-value stream that carries the variable fields of a
// netlink message. Received streams are walked, validated against a per-message table of
// rules (nla_policy) and indexed by type. Appending attributes to a socket buffer is the
// network's (kernel/net/netlink/netlink.h). The layouts here are shared with user space and peers,
// in host byte order.
#pragma once

#include <lib/types.h>

namespace kernel {

struct netlink_attr {
	u16 nla_len;	// header plus payload, padding not counted; at least NLA_HDRLEN
	u16 nla_type;	// NLA_TYPE_MASK bits of type, plus the two flags below
};
static_assert(sizeof(netlink_attr) == 4 && alignof(netlink_attr) <= 4);
static_assert(__builtin_offsetof(netlink_attr, nla_len) == 0);
static_assert(__builtin_offsetof(netlink_attr, nla_type) == 2);

constexpr u16 NLA_F_NESTED = 1u << 15;
constexpr u16 NLA_F_NET_BYTEORDER = 1u << 14;
constexpr u16 NLA_TYPE_MASK = static_cast<u16>(~(NLA_F_NESTED | NLA_F_NET_BYTEORDER));

constexpr int NLA_ALIGNTO = 4;

constexpr int
NLA_ALIGN(int len)
{
	return (len + NLA_ALIGNTO - 1) & ~(NLA_ALIGNTO - 1);
}

constexpr int NLA_HDRLEN = NLA_ALIGN(sizeof(netlink_attr));

// Policy type codes. The numbers are part of every policy table.
enum : u16 {
	NLA_UNSPEC = 0,
	NLA_U8 = 1,
	NLA_U16 = 2,
	NLA_U32 = 3,
	NLA_U64 = 4,
	NLA_STRING = 5,
	NLA_FLAG = 6,
	NLA_MSECS = 7,
	NLA_NESTED = 8,
	NLA_NESTED_COMPAT = 9,
	NLA_NUL_STRING = 10,
	NLA_BINARY = 11,
	NLA_S8 = 12,
	NLA_S16 = 13,
	NLA_S32 = 14,
	NLA_S64 = 15,
};
constexpr u16 NLA_TYPE_MAX = NLA_S64;

// One rule, indexed by attribute type (entry 0 unused). len depends on type: a minimum
// payload for numbers and nested streams, a maximum for strings and binaries, the size of
// the leading structure for NLA_NESTED_COMPAT.
struct nla_policy {
	u16 type;
	u16 len;
};
static_assert(sizeof(nla_policy) == 4);

// A policy table for attribute types 0..N-1, written as rows that name their attribute
// (C++ has no array designators); types no row names get the empty rule. It reads as a
// plain table of rules wherever one is expected.
template <size_t N>
struct nla_policy_table {
	nla_policy rules[N];
	constexpr operator const nla_policy *() const { return rules; }
};
struct nla_policy_row {
	size_t attr;
	nla_policy rule;
};
// A type at or past N fails to compile, as a designator past the array's end would.
template <size_t N, size_t M>
consteval nla_policy_table<N>
nla_policy_rows(const nla_policy_row (&rows)[M])
{
	nla_policy_table<N> table{};
	for (const nla_policy_row &row : rows)
		table.rules[row.attr] = row.rule;
	return table;
}

// Payload bytes of an attribute, with and without header, and the size it takes in a stream.
constexpr int
nla_attr_size(int payload)
{
	return NLA_HDRLEN + payload;
}

constexpr int
nla_total_size(int payload)
{
	return NLA_ALIGN(nla_attr_size(payload));
}

constexpr int
nla_padlen(int payload)
{
	return nla_total_size(payload) - nla_attr_size(payload);
}

inline int
nla_type(const netlink_attr *nla)
{
	return nla->nla_type & NLA_TYPE_MASK;
}

inline void *
nla_data(const netlink_attr *nla)
{
	return reinterpret_cast<u8 *>(const_cast<netlink_attr *>(nla)) + NLA_HDRLEN;
}

// Payload length; negative only for a header that no walk accepted.
inline int
nla_len(const netlink_attr *nla)
{
	return nla->nla_len - NLA_HDRLEN;
}

// Whether the attribute lies wholly within the remaining bytes of the stream.
inline bool
nla_ok(const netlink_attr *nla, int remaining)
{
	return remaining >= NLA_HDRLEN && nla->nla_len >= NLA_HDRLEN && nla->nla_len <= remaining;
}

// The attribute after nla; *remaining may go negative when the last one was unpadded.
inline netlink_attr *
nla_next(const netlink_attr *nla, int *remaining)
{
	int totlen = NLA_ALIGN(nla->nla_len);
	*remaining -= totlen;
	return reinterpret_cast<netlink_attr *>(reinterpret_cast<u8 *>(
		const_cast<netlink_attr *>(nla)) + totlen);
}

#define nla_for_each_attr(pos, head, len, rem)                                              \
	for (pos = head, rem = len; ::kernel::nla_ok(pos, rem); pos = ::kernel::nla_next(pos, &(rem)))

// Received streams. Errors: -ERANGE for a payload length the policy rejects, -EINVAL for
// a NLA_NUL_STRING without its NUL.
[[nodiscard]] int nla_validate(const netlink_attr *head, int len, int maxtype,
	const nla_policy *policy);
// tb has maxtype + 1 entries; policy may be null. Trailing bytes that form no attribute are
// tolerated with a rate-limited warning.
[[nodiscard]] int nla_parse(netlink_attr **tb, int maxtype, const netlink_attr *head, int len,
	const nla_policy *policy);
[[nodiscard]] int nla_policy_len(const nla_policy *policy, int n);
[[nodiscard]] netlink_attr *nla_find(const netlink_attr *head, int len, int attrtype);

// Reading payloads out.
size_t nla_strlcpy(char *dst, const netlink_attr *nla, size_t dstsize);
int nla_memcpy(void *dest, const netlink_attr *src, int count);
[[nodiscard]] int nla_memcmp(const netlink_attr *nla, const void *data, size_t size);
[[nodiscard]] int nla_strcmp(const netlink_attr *nla, const char *str);

} // namespace kernel
