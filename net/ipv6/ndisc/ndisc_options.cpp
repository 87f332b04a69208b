// The options of neighbour-discovery messages: parsing into the record of the first (and
// for prefixes and user options the last) of each kind, and the link-layer address option.
#include <lib/string.h>

#include "ndisc_internal.h"

namespace kernel {

ndisc_options *
ndisc_options_parse(const u8 *opt, int len, ndisc_options *opts)
{
	if (len < 0 || !opt || !opts)
		return nullptr;
	memset(opts, 0, sizeof(*opts));
	while (len > 0) {
		if (len < int(sizeof(nd_opt_hdr)))
			return nullptr;
		const auto *h = reinterpret_cast<const nd_opt_hdr *>(opt);
		const int size = h->len * 8;
		if (size == 0 || size > len)
			return nullptr;
		switch (h->type) {
		case ND_OPT_SOURCE_LL_ADDR:
			if (!opts->source_lladdr)
				opts->source_lladdr = h;
			break;
		case ND_OPT_TARGET_LL_ADDR:
			if (!opts->target_lladdr)
				opts->target_lladdr = h;
			break;
		case ND_OPT_REDIRECT_HDR:
			if (!opts->redirect_hdr)
				opts->redirect_hdr = h;
			break;
		case ND_OPT_MTU:
			if (!opts->mtu)
				opts->mtu = h;
			break;
		case ND_OPT_PREFIX_INFO:
			opts->prefix_last = h;
			if (!opts->prefix_first)
				opts->prefix_first = h;
			break;
		case ND_OPT_RDNSS:
		case ND_OPT_DNSSL:
			opts->user_last = h;
			if (!opts->user_first)
				opts->user_first = h;
			break;
		default:
			break;	// unknown options are skipped (RFC 4861 4.6)
		}
		opt += size;
		len -= size;
	}
	return opts;
}

const u8 *
ndisc_lladdr_of(const nd_opt_hdr *opt, const net_device *dev)
{
	if (!opt || unsigned(opt->len) * 8 != ndisc_lladdr_option_space(dev))
		return nullptr;
	return reinterpret_cast<const u8 *>(opt) + 2 + ndisc_lladdr_pad(dev);
}

unsigned
ndisc_lladdr_fill(u8 *at, u8 type, const u8 *addr, const net_device *dev)
{
	const unsigned space = ndisc_lladdr_option_space(dev);
	const unsigned pad = ndisc_lladdr_pad(dev);
	memset(at, 0, space);
	at[0] = type;
	at[1] = u8(space >> 3);
	memcpy(at + 2 + pad, addr, dev->addr_len);
	return space;
}

} // namespace kernel
