// Route information: building a fib_info from a route request with every validity check,
// sharing identical ones, and releasing and freeing them. Three global hashes find records:
// by attributes (sharing), by preferred source (dead marking when an address goes) and, per
// nexthop, by device (dead marking and reviving, fib_nexthop.cpp).
//
// Locks: creation and release run under RTNL; the hashes change under info_lock with bottom
// halves off, so that readers in softirq context never see them half-grown.
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/locking/spinlock.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/printk/printk.h>
#include <kernel/net/netlink/netlink.h>
#include <lib/netlink.h>
#include <lib/string.h>

#include "fib_internal.h"

namespace kernel {

// Turns a route request into a counted route record that several trie entries can share.
// fib_info_create allocates the record, fills in metrics and nexthops, checks that they lead
// somewhere, then returns either an identical record already hashed or the new one after hashing
// it. tree_refs counts the shares handed out by creation, and together they hold a single client
// reference; fib_info_release drops a share and fib_info_put a client reference. Freeing requires
// dead to be set and waits for an RCU grace period. Bucket numbers depend on the current
// fib_hashes.size, so growing the arrays means rehashing the records.
u32 fib_default_metrics[FIB_METRICS_MAX];

fib_info_hashes fib_hashes;

namespace {

constexpr u32 ADVMSS_LIMIT = 65535 - 40;
constexpr u32 MTU_LIMIT = 65535 - 15;

struct route_type_property {
	int error;
	u8 scope;	// the least scope a route of the type may have
};

// Indexed by the RTN_ value, so the rows must stay in that order. Scope numbers grow as the
// destination gets nearer (universe 0, link 253, host 254, nowhere 255), so a row with
// RT_SCOPE_NOWHERE makes fib_info_create turn down a scope below 255.
constexpr route_type_property route_types[RTN_MAX + 1] = {
	{0, RT_SCOPE_NOWHERE},		// RTN_UNSPEC
	{0, RT_SCOPE_UNIVERSE},		// RTN_UNICAST
	{0, RT_SCOPE_HOST},		// RTN_LOCAL
	{0, RT_SCOPE_LINK},		// RTN_BROADCAST
	{0, RT_SCOPE_LINK},		// RTN_ANYCAST
	{0, RT_SCOPE_UNIVERSE},		// RTN_MULTICAST
	{-EINVAL, RT_SCOPE_UNIVERSE},	// RTN_BLACKHOLE
	{-EHOSTUNREACH, RT_SCOPE_UNIVERSE},	// RTN_UNREACHABLE
	{-EACCES, RT_SCOPE_UNIVERSE},	// RTN_PROHIBIT
	{-EAGAIN, RT_SCOPE_UNIVERSE},	// RTN_THROW
	{-EINVAL, RT_SCOPE_NOWHERE},	// RTN_NAT
	{-EINVAL, RT_SCOPE_NOWHERE},	// RTN_XRESOLVE
	{-EACCES, RT_SCOPE_UNIVERSE},	// policy failed
};

// The trie's lookup asks for the error only of the types above multicast.
constexpr bool
route_types_through_multicast_route()
{
	for (int type = 0; type <= RTN_MULTICAST; type++) {
		if (route_types[type].error)
			return false;
	}
	return true;
}
static_assert(route_types_through_multicast_route());

// Equal records must land in one bucket for sharing to work, so only fields that
// fib_info_find_shared compares may go in. With one nexthop on oif 2, protocol 3 and scope,
// prefsrc and priority 0, v is 1 ^ 768 ^ 2 = 771, folding gives 771 ^ 6 = 773, and a size of 16
// picks bucket 5. The mask needs size to be a power of two.
unsigned
fib_info_hash_bucket(const fib_info *fi)
{
	u32 v = u32(fi->nexthop_count) ^ (u32(fi->protocol) << 8 | fi->scope) ^ fi->prefsrc ^
		fi->priority;
	for (int i = 0; i < fi->nexthop_count; i++)
		v ^= fib_device_hash(fi->nexthops[i].oif);
	return (v ^ v >> 7 ^ v >> 12) & (fib_hashes.size - 1);
}

// The memory is zeroed, so the chains start empty. fib_hash_free must repeat the same 4096-byte
// test, or the array would go back to the wrong allocator: with 8-byte heads, 512 chains come from
// kzalloc and 1024 from vzalloc.
hlist_head *
fib_hash_alloc(unsigned size)
{
	const size_t bytes = size * sizeof(hlist_head);
	return static_cast<hlist_head *>(bytes <= 4096 ? kzalloc(bytes, GFP_KERNEL)
						       : vzalloc(bytes));
}

void
fib_hash_free(hlist_head *hash, unsigned size)
{
	if (size * sizeof(hlist_head) <= 4096)
		kfree(hash);
	else
		vfree(hash);
}

// Both hashes grow together; when either array cannot be had the old ones stay.
void
fib_info_hash_grow()
{
	const unsigned size = fib_hashes.size ? fib_hashes.size * 2 : 16;
	// Allocated before the lock is taken, because GFP_KERNEL may sleep and the guard holds a
	// spinlock with bottom halves off.
	hlist_head *info = fib_hash_alloc(size);
	hlist_head *source = fib_hash_alloc(size);
	if (!info || !source) {
		if (info)
			fib_hash_free(info, size);
		if (source)
			fib_hash_free(source, size);
		return;
	}
	hlist_head *old_info = fib_hashes.info, *old_source = fib_hashes.source;
	const unsigned old_size = fib_hashes.size;
	{
		fib_info_lock_guard guard;
		fib_hashes.info = info;
		fib_hashes.source = source;
		// Has to precede the loop: both hash functions mask with fib_hashes.size, and the old size
		// would put records into the wrong chains of the new arrays.
		fib_hashes.size = size;
		for (unsigned i = 0; i < old_size; i++) {
			fib_info *fi;
			hlist_node *tmp;
			// The safe iterator remembers the next record beforehand, since hlist_add_head
			// overwrites the link being followed.
			hlist_for_each_entry_safe(fi, tmp, &old_info[i], hash_link)
				hlist_add_head(&fi->hash_link, &info[fib_info_hash_bucket(fi)]);
			hlist_for_each_entry_safe(fi, tmp, &old_source[i], source_link)
				hlist_add_head(&fi->source_link,
					       &source[fib_source_hash(fi->prefsrc)]);
		}
	}
	if (old_info) {
		fib_hash_free(old_info, old_size);
		fib_hash_free(old_source, old_size);
	}
}

void
fib_info_free_rcu(rcu_head *head)
{
	fib_info *fi = container_of(head, fib_info, rcu);
	for (int i = 0; i < fi->nexthop_count; i++) {
		fib_nexthop *nh = &fi->nexthops[i];
		nexthop_route_cache_free(nh);	// the cached routes hold the device too
		// dev stays null for error-type routes and for nexthops whose check failed before a device
		// was found.
		if (nh->dev)
			dev_ref_put(nh->dev);
	}
	if (fi->metrics != fib_default_metrics)
		kfree(fi->metrics);
	kfree(fi);
}

// Checks the whole block as well as counting it: a bad length or leftover bytes give 0, which
// fib_info_create reports as -EINVAL. Two entries of 16 bytes (8 of header, 8 of gateway
// attribute) in a block of 32 give 2; with 4 stray bytes after them the result is 0.
// fib_nexthops_from_multipath relies on this and walks the entries without checking lengths again.
int
fib_count_nexthops(const void *block, int len)
{
	int count = 0;
	const auto *p = static_cast<const u8 *>(block);
	while (len >= int(sizeof(rtnexthop))) {
		const auto *rtnh = reinterpret_cast<const rtnexthop *>(p);
		if (rtnh->rtnh_len < sizeof(rtnexthop) || rtnh->rtnh_len > len)
			return 0;
		count++;
		const int step = NLA_ALIGN(rtnh->rtnh_len);
		p += step;
		len -= step;
	}
	return len > 0 ? 0 : count;
}

// Writes straight into fi->metrics, which must be the record's own array and not
// fib_default_metrics; fib_info_create allocates one whenever cfg->metrics is set. Attribute types
// count from 1 and slots from 0. Too large values are lowered, not refused: an ADVMSS of 65535 is
// stored as 65495.
int
fib_metrics_convert(fib_info *fi, const route_config *cfg)
{
	const auto *head = static_cast<const netlink_attr *>(cfg->metrics);
	int remaining = cfg->metrics_len;
	for (const netlink_attr *nla = head; nla_ok(nla, remaining);
	     nla = nla_next(nla, &remaining)) {
		const int type = nla_type(nla);
		if (!type)
			continue;
		if (type > int(FIB_METRICS_MAX) || nla_len(nla) < 4)
			return -EINVAL;
		u32 value = nla_get_u32(nla);
		if (type == RTAX_ADVMSS && value > ADVMSS_LIMIT)
			value = ADVMSS_LIMIT;
		if (type == RTAX_MTU && value > MTU_LIMIT)
			value = MTU_LIMIT;
		fi->metrics[type - 1] = value;
	}
	return 0;
}

// The nexthops from RTA_MULTIPATH; set request fields must agree with the first one.
int
fib_nexthops_from_multipath(fib_info *fi, const route_config *cfg)
{
	const auto *p = static_cast<const u8 *>(cfg->multipath);
	for (int i = 0; i < fi->nexthop_count; i++) {
		const auto *rtnh = reinterpret_cast<const rtnexthop *>(p);
		fib_nexthop *nh = &fi->nexthops[i];
		// The low eight flag bits come from the entry and the higher ones from the request: 0x100
		// in the request and 0x04 in the entry make 0x104.
		nh->flags = (cfg->flags & ~0xffu) | rtnh->rtnh_flags;
		nh->oif = rtnh->rtnh_ifindex;
		nh->weight = rtnh->rtnh_hops + 1;
		const int attrlen = rtnh->rtnh_len - int(sizeof(rtnexthop));
		const auto *attrs = reinterpret_cast<const netlink_attr *>(rtnh + 1);
		const netlink_attr *gw = nla_find(attrs, attrlen, RTA_GATEWAY);
		const netlink_attr *flow = nla_find(attrs, attrlen, RTA_FLOW);
		if ((gw && nla_len(gw) < 4) || (flow && nla_len(flow) < 4))
			return -EINVAL;
		nh->gateway = gw ? nla_get_u32(gw) : 0;
		nh->class_tag = flow ? nla_get_u32(flow) : 0;
		// Counted as soon as the tag is stored, so that fib_info_free, which subtracts one per
		// nonzero class_tag, stays balanced even if a later entry fails.
		if (nh->class_tag)
			fib_net(cfg->net)->class_tag_users++;
		p += NLA_ALIGN(rtnh->rtnh_len);
	}
	const fib_nexthop *first = &fi->nexthops[0];
	// Zero in a request field means it was not given, so only set fields are compared.
	if ((cfg->oif && cfg->oif != first->oif) || (cfg->gateway && cfg->gateway != first->gateway) ||
	    (cfg->flow && cfg->flow != first->class_tag))
		return -EINVAL;
	return 0;
}

// A gateway the nexthop reaches through another route of link scope or nearer.
int
fib_check_gateway_by_route(const route_config *cfg, fib_nexthop *nh)
{
	flow_key fl = {};
	fl.u.ip4.daddr = nh->gateway;
	// Asks for a route strictly nearer than the new one, and at least of link scope: universe (0)
	// is raised to 253, while link (253) becomes 254. The caller has already dealt with host and
	// nowhere, so the sum fits in a u8.
	fl.common.scope = u8(cfg->scope + 1 < RT_SCOPE_LINK ? RT_SCOPE_LINK : cfg->scope + 1);
	fl.common.oif = nh->oif;
	fl.common.iif = 1;
	fib_lookup_result res = {};
	rcu_read_lock();
	int err = fib_route_lookup(cfg->net, &fl, &res);
	if (!err && res.type != RTN_UNICAST && res.type != RTN_LOCAL)
		err = -EINVAL;
	if (!err) {
		// Taking oif from the route found gives a request without a device a concrete one before
		// the record is hashed and compared.
		const fib_nexthop *via = &res.fi->nexthops[res.nexthop_index];
		nh->scope = res.scope;
		nh->oif = via->oif;
		nh->dev = via->dev;
		if (!nh->dev)
			err = -EINVAL;
		else if (!(nh->dev->flags & IFF_UP))
			err = -ENETDOWN;
		// Needed even when the device is down: nh->dev is already set, and fib_info_free_rcu will
		// put the reference when the failed record is freed.
		if (nh->dev)
			dev_ref_get(nh->dev);
	}
	rcu_read_unlock();
	return err;
}

int
fib_check_nexthop(const route_config *cfg, fib_nexthop *nh)
{
	net_namespace *net = cfg->net;
	// An on-link gateway is taken to be directly reachable, so no route to it is looked up; the
	// request must name the device itself, and its scope must be wider than link.
	if (nh->gateway && (nh->flags & FIB_NH_ONLINK)) {
		if (cfg->scope >= RT_SCOPE_LINK)
			return -EINVAL;
		if (inet_addr_type(net, nh->gateway) != RTN_UNICAST)
			return -EINVAL;
		net_device *dev = __dev_get_by_index(net, nh->oif);
		if (!dev)
			return -ENODEV;
		if (!(dev->flags & IFF_UP))
			return -ENETDOWN;
		nh->dev = dev;
		dev_ref_get(dev);
		nh->scope = RT_SCOPE_LINK;
		return 0;
	}
	if (nh->gateway)
		return fib_check_gateway_by_route(cfg, nh);
	if (nh->flags & (FIB_NH_PERVASIVE | FIB_NH_ONLINK))
		return -EINVAL;
	net_device *dev = __dev_get_by_index(net, nh->oif);
	if (!dev || !dev->ip_ptr)
		return -ENODEV;
	if (!(dev->flags & IFF_UP))
		return -ENETDOWN;
	nh->dev = dev;
	dev_ref_get(dev);
	nh->scope = RT_SCOPE_HOST;
	return 0;
}

int
fib_info_build_nexthops(fib_info *fi, const route_config *cfg)
{
	if (cfg->multipath)
		return fib_nexthops_from_multipath(fi, cfg);
	fib_nexthop *nh = &fi->nexthops[0];
	nh->oif = cfg->oif;
	nh->gateway = cfg->gateway;
	nh->flags = cfg->flags;
	nh->class_tag = cfg->flow;
	nh->weight = 1;
	if (nh->class_tag)
		fib_net(cfg->net)->class_tag_users++;
	return 0;
}

// Steps 8 to 12 of creation: the nexthops of a routing type lead somewhere real.
int
fib_info_check_routing(fib_info *fi, const route_config *cfg)
{
	// Error routes send nothing, so they may not name a way out. Their single nexthop stays blank
	// with a null dev, which the hashing and freeing code has to allow for.
	if (fib_route_type_error(cfg->type))
		return cfg->gateway || cfg->oif || cfg->multipath ? -EINVAL : 0;
	if (cfg->type < RTN_UNICAST || cfg->type > RTN_MULTICAST || cfg->scope == RT_SCOPE_NOWHERE)
		return -EINVAL;
	if (cfg->scope == RT_SCOPE_HOST) {
		fib_nexthop *nh = &fi->nexthops[0];
		if (fi->nexthop_count != 1 || nh->gateway)
			return -EINVAL;
		nh->scope = RT_SCOPE_NOWHERE;
		nh->dev = __dev_get_by_index(cfg->net, nh->oif);
		if (!nh->dev)
			return -ENODEV;
		dev_ref_get(nh->dev);
	} else {
		for (int i = 0; i < fi->nexthop_count; i++) {
			if (int err = fib_check_nexthop(cfg, &fi->nexthops[i]))
				return err;
		}
	}
	// A local route whose destination is its own preferred source is exempt, because that address
	// may only become local through this very route.
	if (fi->prefsrc && !(cfg->type == RTN_LOCAL && cfg->dst && cfg->dst == fi->prefsrc) &&
	    inet_addr_type(cfg->net, fi->prefsrc) != RTN_LOCAL)
		return -EINVAL;
	for (int i = 0; i < fi->nexthop_count; i++)
		fib_nexthop_update_source(cfg->net, &fi->nexthops[i]);
	return 0;
}

// Both records must have the same nexthop_count, which the caller checks first. Order matters: the
// same nexthops listed differently do not match, though they hash alike. The dead flag is masked
// out because it is state that changes after creation.
bool
fib_nexthops_equal(const fib_info *a, const fib_info *b)
{
	for (int i = 0; i < a->nexthop_count; i++) {
		const fib_nexthop *x = &a->nexthops[i], *y = &b->nexthops[i];
		if (x->oif != y->oif || x->gateway != y->gateway || x->scope != y->scope ||
		    x->weight != y->weight || x->class_tag != y->class_tag ||
		    ((x->flags ^ y->flags) & ~FIB_NH_DEAD))
			return false;
	}
	return true;
}

fib_info *
fib_info_find_shared(const fib_info *nfi)
{
	fib_info *fi;
	// Walked without info_lock, since creation runs under RTNL and so do the other changes to the
	// chains. The bucket is right only once the nexthop checks have filled in oif.
	hlist_for_each_entry(fi, &fib_hashes.info[fib_info_hash_bucket(nfi)], hash_link) {
		if (fi->net != nfi->net || fi->nexthop_count != nfi->nexthop_count)
			continue;
		if (fi->protocol == nfi->protocol && fi->scope == nfi->scope &&
		    fi->prefsrc == nfi->prefsrc && fi->priority == nfi->priority &&
		    fi->type == nfi->type &&
		    !memcmp(fi->metrics, nfi->metrics, sizeof(u32) * FIB_METRICS_MAX) &&
		    !((fi->flags ^ nfi->flags) & ~FIB_NH_DEAD) && fib_nexthops_equal(fi, nfi))
			return fi;
	}
	return nullptr;
}

// Makes the record visible to readers, so it must be complete and both its counts set before this
// call.
void
fib_info_hash_in(fib_info *fi)
{
	fib_info_lock_guard guard;
	hlist_add_head(&fi->hash_link, &fib_hashes.info[fib_info_hash_bucket(fi)]);
	if (fi->prefsrc)
		hlist_add_head(&fi->source_link, &fib_hashes.source[fib_source_hash(fi->prefsrc)]);
	for (int i = 0; i < fi->nexthop_count; i++) {
		fib_nexthop *nh = &fi->nexthops[i];
		if (nh->dev)
			hlist_add_head(&nh->dev_link, &fib_hashes.device[fib_device_hash(nh->dev->ifindex)]);
	}
}

// Disposes of a record that was never hashed. dead is set because fib_info_free refuses a live
// record; nexthop fields not reached yet are still zero from kzalloc, so a half-built record can
// be freed too.
fib_info *
fib_info_fail(fib_info *fi, int err)
{
	fi->dead = 1;
	fib_info_free(fi);
	return static_cast<fib_info *>(ERR_PTR(err));
}

} // namespace

int
fib_route_type_error(u8 type)
{
	return type <= RTN_MAX ? route_types[type].error : -EINVAL;
}

fib_info *
fib_info_create(route_config *cfg)
{
	// The type is tested first because it indexes the table. A local route, for instance, needs a
	// scope of at least 254.
	if (cfg->type > RTN_MAX || cfg->scope < route_types[cfg->type].scope)
		return static_cast<fib_info *>(ERR_PTR(-EINVAL));
	int count = 1;
	if (cfg->multipath) {
		count = fib_count_nexthops(cfg->multipath, cfg->multipath_len);
		if (!count)
			return static_cast<fib_info *>(ERR_PTR(-EINVAL));
	}
	if (fib_hashes.count >= fib_hashes.size)
		fib_info_hash_grow();
	// A failed growth is fatal only when there is no array at all; otherwise creation goes on with
	// longer chains.
	if (!fib_hashes.size)
		return static_cast<fib_info *>(ERR_PTR(-ENOBUFS));

	auto *fi = static_cast<fib_info *>(
		kzalloc(sizeof(fib_info) + count * sizeof(fib_nexthop), GFP_KERNEL));
	if (!fi)
		return static_cast<fib_info *>(ERR_PTR(-ENOBUFS));
	// Raised right after the allocation, since fib_info_free lowers it for failed and duplicate
	// records as well.
	fib_hashes.count++;
	fi->nexthop_count = count;
	fi->metrics = fib_default_metrics;
	if (cfg->metrics) {
		fi->metrics = static_cast<u32 *>(kzalloc(sizeof(u32) * FIB_METRICS_MAX, GFP_KERNEL));
		if (!fi->metrics) {
			// fi->net is still null here, which does no harm because fib_info_free reads it only
			// for nexthops with a class_tag.
			fi->metrics = fib_default_metrics;
			return fib_info_fail(fi, -ENOBUFS);
		}
	}
	fi->net = cfg->net;
	fi->protocol = cfg->protocol;
	fi->scope = cfg->scope;
	fi->flags = cfg->flags;
	fi->priority = cfg->priority;
	fi->prefsrc = cfg->prefsrc;
	fi->type = cfg->type;
	for (int i = 0; i < count; i++)
		fi->nexthops[i].parent = fi;

	int err = cfg->metrics ? fib_metrics_convert(fi, cfg) : 0;
	if (!err)
		err = fib_info_build_nexthops(fi, cfg);
	if (!err)
		err = fib_info_check_routing(fi, cfg);
	if (err)
		return fib_info_fail(fi, err);

	// The new record served only as a search key; the caller gets another share of the old one.
	if (fib_info *shared = fib_info_find_shared(fi)) {
		fi->dead = 1;
		fib_info_free(fi);
		shared->tree_refs++;
		return shared;
	}
	fi->tree_refs = 1;
	// This one client reference stands for all the tree references and is dropped by
	// fib_info_release with the last of them.
	atomic_set(&fi->client_refs, 1);
	fib_info_hash_in(fi);
	return fi;
}

void
fib_info_free(fib_info *fi)
{
	if (!fi->dead) {
		printk(KERN_WARNING "Freeing alive fib_info %p\n", fi);
		return;
	}
	fib_hashes.count--;
	for (int i = 0; i < fi->nexthop_count; i++) {
		if (fi->nexthops[i].class_tag)
			fib_net(fi->net)->class_tag_users--;
	}
	// Lookups may still be reading the record under RCU, so its memory and device references must
	// outlast them.
	call_rcu(&fi->rcu, fib_info_free_rcu);
}

void
fib_info_put(fib_info *fi)
{
	if (atomic_dec_and_test(&fi->client_refs))
		fib_info_free(fi);
}

void
fib_info_release(fib_info *fi)
{
	{
		fib_info_lock_guard guard;
		// Other shares remain, so the record stays hashed; the guard unlocks on this return too.
		if (--fi->tree_refs)
			return;
		hlist_del(&fi->hash_link);
		if (fi->prefsrc)
			hlist_del(&fi->source_link);
		for (int i = 0; i < fi->nexthop_count; i++) {
			if (fi->nexthops[i].dev)
				hlist_del(&fi->nexthops[i].dev_link);
		}
		fi->dead = 1;
	}
	// Drops the tree's client reference after unlocking. dead is set by now, so the free goes
	// through if this was the last one.
	fib_info_put(fi);
}

// Tells whether a request describes this record: 0 for a match, 1 for none, -EINVAL for a
// malformed multipath block. Fields left at zero match anything.
int
fib_nexthops_match(const route_config *cfg, const fib_info *fi)
{
	if (cfg->priority && cfg->priority != fi->priority)
		return 1;
	const fib_nexthop *first = &fi->nexthops[0];
	// A device or gateway in the request is compared with the first nexthop only, and the
	// multipath block is then not looked at.
	if (cfg->oif || cfg->gateway)
		return (!cfg->oif || cfg->oif == first->oif) &&
				       (!cfg->gateway || cfg->gateway == first->gateway)
			       ? 0
			       : 1;
	if (!cfg->multipath)
		return 0;
	const auto *p = static_cast<const u8 *>(cfg->multipath);
	int len = cfg->multipath_len;
	for (int i = 0; i < fi->nexthop_count; i++) {
		const auto *rtnh = reinterpret_cast<const rtnexthop *>(p);
		// The remaining length is tested before the header is read. A block with fewer entries
		// than the record has nexthops ends up here as -EINVAL.
		if (len < int(sizeof(rtnexthop)) || rtnh->rtnh_len < sizeof(rtnexthop) ||
		    rtnh->rtnh_len > len)
			return -EINVAL;
		const fib_nexthop *nh = &fi->nexthops[i];
		if (rtnh->rtnh_ifindex && rtnh->rtnh_ifindex != nh->oif)
			return 1;
		const int attrlen = rtnh->rtnh_len - int(sizeof(rtnexthop));
		const auto *attrs = reinterpret_cast<const netlink_attr *>(rtnh + 1);
		const netlink_attr *gw = nla_find(attrs, attrlen, RTA_GATEWAY);
		// An attribute too short to hold an address counts as a mismatch, not as an error.
		if (gw && (nla_len(gw) < 4 || nla_get_u32(gw) != nh->gateway))
			return 1;
		const netlink_attr *flow = nla_find(attrs, attrlen, RTA_FLOW);
		if (flow && (nla_len(flow) < 4 || nla_get_u32(flow) != nh->class_tag))
			return 1;
		p += NLA_ALIGN(rtnh->rtnh_len);
		len -= NLA_ALIGN(rtnh->rtnh_len);
	}
	return 0;
}

} // namespace kernel
