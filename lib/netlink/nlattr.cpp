// Reading netlink attribute streams: validation of each attribute against its policy entry,
// indexing a stream by type, lookup, and copying or comparing payloads. Streams come from
// user space and peers, so every length is checked against the bytes that remain before a
// payload byte is read. No locks: callers own the stream while it is read.
#include <lib/compiler.h>
#include <uapi/errno.h>
#include <lib/env.h>
#include <lib/ratelimit.h>
#include <lib/netlink.h>
#include <lib/string.h>

namespace kernel {

namespace {

// Minimum payload of each policy code when its entry gives no length.
constexpr u8 nla_attr_minlen[NLA_TYPE_MAX + 1] = {
	0,		// NLA_UNSPEC
	sizeof(u8),	// NLA_U8
	sizeof(u16),	// NLA_U16
	sizeof(u32),	// NLA_U32
	sizeof(u64),	// NLA_U64
	0,		// NLA_STRING
	0,		// NLA_FLAG
	sizeof(u64),	// NLA_MSECS
	NLA_HDRLEN,	// NLA_NESTED
	0,		// NLA_NESTED_COMPAT
	0,		// NLA_NUL_STRING
	0,		// NLA_BINARY
	sizeof(s8),	// NLA_S8
	sizeof(s16),	// NLA_S16
	sizeof(s32),	// NLA_S32
	sizeof(s64),	// NLA_S64
};

rate_limit_state nla_parse_ratelimit = {
	.interval = DEFAULT_RATELIMIT_INTERVAL,
	.burst = DEFAULT_RATELIMIT_BURST,
	.printed = 0,
	.missed = 0,
	.begin = 0,
};

// Policies are kernel tables; an unknown code is a bug in one of them, not bad input.
int
policy_default_minimum(const nla_policy *pt)
{
	if (pt->type > NLA_TYPE_MAX)
		panic("netlink: unknown attribute policy type %u\n", pt->type);
	return nla_attr_minlen[pt->type];
}

int
check_minimum(const nla_policy *pt, int attrlen)
{
	int minlen = pt->len ? pt->len : policy_default_minimum(pt);
	return attrlen < minlen ? -ERANGE : 0;
}

// A trailing NUL is not part of the string's length.
int
check_string(const nla_policy *pt, const char *payload, int attrlen)
{
	if (attrlen < 1)
		return -ERANGE;
	if (pt->len) {
		if (payload[attrlen - 1] == '\0')
			attrlen--;
		if (attrlen > pt->len)
			return -ERANGE;
	}
	return 0;
}

int
check_nul_string(const nla_policy *pt, const char *payload, int attrlen)
{
	int searched = attrlen;
	if (pt->len && pt->len + 1 < attrlen)
		searched = pt->len + 1;
	if (searched == 0 || !memchr(payload, '\0', static_cast<size_t>(searched)))
		return -EINVAL;
	return check_string(pt, payload, attrlen);
}

// A fixed structure of pt->len bytes, optionally followed by a stream whose first
// attribute must lie within the payload.
int
check_nested_compat(const nla_policy *pt, const u8 *payload, int attrlen)
{
	int structlen = NLA_ALIGN(pt->len);
	if (attrlen < pt->len)
		return -ERANGE;
	if (attrlen < structlen)
		return 0;
	if (attrlen < structlen + NLA_HDRLEN)
		return -ERANGE;
	auto *inner = reinterpret_cast<const netlink_attr *>(payload + structlen);
	if (attrlen < structlen + NLA_HDRLEN + nla_len(inner))
		return -ERANGE;
	return 0;
}

int
validate_nla(const netlink_attr *nla, int maxtype, const nla_policy *policy)
{
	int type = nla_type(nla);
	if (type <= 0 || type > maxtype)
		return 0;

	const nla_policy *pt = &policy[type];
	int attrlen = nla_len(nla);
	auto *payload = static_cast<const u8 *>(nla_data(nla));
	switch (pt->type) {
	case NLA_FLAG:
		return attrlen > 0 ? -ERANGE : 0;
	case NLA_NUL_STRING:
		return check_nul_string(pt, reinterpret_cast<const char *>(payload), attrlen);
	case NLA_STRING:
		return check_string(pt, reinterpret_cast<const char *>(payload), attrlen);
	case NLA_BINARY:
		return pt->len && attrlen > pt->len ? -ERANGE : 0;
	case NLA_NESTED_COMPAT:
		return check_nested_compat(pt, payload, attrlen);
	case NLA_NESTED:
		// An empty nest is a valid way of saying "none".
		if (attrlen == 0)
			return 0;
		return check_minimum(pt, attrlen);
	default:
		return check_minimum(pt, attrlen);
	}
}

// Payload length of an attribute that passed a walk; never negative.
int
payload_length(const netlink_attr *nla)
{
	int len = nla_len(nla);
	return len > 0 ? len : 0;
}

} // namespace

int
nla_validate(const netlink_attr *head, int len, int maxtype, const nla_policy *policy)
{
	const netlink_attr *nla;
	int rem;
	nla_for_each_attr(nla, head, len, rem) {
		int err = validate_nla(nla, maxtype, policy);
		if (err < 0)
			return err;
	}
	return 0;
}

int
nla_policy_len(const nla_policy *policy, int n)
{
	int len = 0;
	for (const nla_policy *p = policy; p < policy + n; p++) {
		int payload = p->len ? p->len : policy_default_minimum(p);
		if (payload)
			len += nla_total_size(payload);
	}
	return len;
}

int
nla_parse(netlink_attr **tb, int maxtype, const netlink_attr *head, int len,
	const nla_policy *policy)
{
	memset(tb, 0, sizeof(*tb) * static_cast<size_t>(maxtype + 1));

	const netlink_attr *nla;
	int rem;
	nla_for_each_attr(nla, head, len, rem) {
		int type = nla_type(nla);
		if (type <= 0 || type > maxtype)
			continue;
		if (policy) {
			int err = validate_nla(nla, maxtype, policy);
			if (err < 0)
				return err;
		}
		tb[type] = const_cast<netlink_attr *>(nla);
	}

	// rem is negative when the last attribute ended unpadded at the end of the stream.
	if (unlikely(rem > 0) && ___ratelimit(&nla_parse_ratelimit, "nla_parse"))
		printk(KERN_WARNING "netlink: %d bytes leftover after parsing attributes in process `%s'.\n",
		       rem, current_task_name());
	return 0;
}

netlink_attr *
nla_find(const netlink_attr *head, int len, int attrtype)
{
	const netlink_attr *nla;
	int rem;
	nla_for_each_attr(nla, head, len, rem) {
		if (nla_type(nla) == attrtype)
			return const_cast<netlink_attr *>(nla);
	}
	return nullptr;
}

size_t
nla_strlcpy(char *dst, const netlink_attr *nla, size_t dstsize)
{
	auto srclen = static_cast<size_t>(payload_length(nla));
	auto *src = static_cast<const char *>(nla_data(nla));
	if (srclen > 0 && src[srclen - 1] == '\0')
		srclen--;
	if (dstsize > 0) {
		size_t len = srclen >= dstsize ? dstsize - 1 : srclen;
		memset(dst, 0, dstsize);
		memcpy(dst, src, len);
	}
	return srclen;
}

int
nla_memcpy(void *dest, const netlink_attr *src, int count)
{
	int len = payload_length(src);
	int copied = count < len ? count : len;
	if (copied <= 0)
		return 0;
	memcpy(dest, nla_data(src), static_cast<size_t>(copied));
	return copied;
}

int
nla_memcmp(const netlink_attr *nla, const void *data, size_t size)
{
	int d = payload_length(nla) - static_cast<int>(size);
	if (d == 0)
		d = memcmp(nla_data(nla), data, size);
	return d;
}

int
nla_strcmp(const netlink_attr *nla, const char *str)
{
	auto len = static_cast<int>(strlen(str));
	auto *buf = static_cast<const char *>(nla_data(nla));
	int attrlen = payload_length(nla);
	if (attrlen > 0 && buf[attrlen - 1] == '\0')
		attrlen--;
	int d = attrlen - len;
	if (d == 0)
		d = memcmp(buf, str, static_cast<size_t>(len));
	return d;
}

} // namespace kernel
