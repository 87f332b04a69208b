// Extended-match trees from their wire form: what validation refuses (and that a refused
// tree keeps nothing), the module request for a missing kind, evaluation with its early
// ends, inversions and containers, the nesting limit, and the dump that gives the wire
// form back. The test kind 250 matches with its simple value and counts its calls.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include "../pkt_cls.h"
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/skbuff.h>
#include <lib/string.h>

#include "../tc_test_kinds.h"

namespace kernel {

namespace {

// Encodes small tables of matches as netlink attributes and runs them through validation,
// evaluation and dump. A tree_spec gives both what the header claims and what the list holds;
// build_tree encodes it, and validate passes the result to the parser under RTNL. The tests then
// compare the error, the result with its number of match calls, or the dumped bytes. The kind
// registry and the call counter outlive a single test, so kinds are unregistered at a test's end
// and the counter is zeroed before each evaluation whose calls are counted.
constexpr u16 AND = TCF_EM_REL_AND, OR = TCF_EM_REL_OR, END = TCF_EM_REL_END;
constexpr u16 INV = TCF_EM_INVERT, SIMPLE = TCF_EM_SIMPLE;

// One list entry: its attribute type, the match header, and datalen bytes of data whose
// first four (or fewer) are value.
struct em_spec {
	// Validation wants the types to run 1, 2, 3 in list order, one more than the index a container
	// uses as its target.
	u16 type;
	u16 kind;
	u16 flags;
	// May be negative: -2 cuts the attribute two bytes short of a whole match header. The upper
	// limit is the 32-byte payload in build_tree, less the header.
	int datalen;
	u32 value;
};

// A match of the test kind with a simple value, and a container jumping to target.
constexpr em_spec
em(u16 type, u32 value, u16 flags)
{
	return {type, KT_EM_KIND, u16(flags | SIMPLE), 4, value};
}

constexpr em_spec
container(u16 type, u32 target, u16 flags)
{
	return {type, TCF_EM_CONTAINER, flags, 4, target};
}

// count goes into the tree header and n is the number of entries really written, so the two can
// disagree on purpose. No more than 8 entries fit.
struct tree_spec {
	bool header;
	u16 count;
	int n;
	em_spec m[8];
};

// The tree attribute (type 1) of a message built from spec.
netlink_attr *
build_tree(kt_msg *msg, const tree_spec &t)
{
	msg->start(0, 0, nullptr, 0);
	msg->nest(1);
	if (t.header) {
		const tcf_ematch_tree_hdr hdr = {.nmatches = t.count, .progid = 0};
		msg->put(TCA_EMATCH_TREE_HDR, &hdr, sizeof(hdr));
	}
	msg->nest(TCA_EMATCH_TREE_LIST);
	for (int i = 0; i < t.n; i++) {
		const em_spec &e = t.m[i];
		u8 payload[32] = {};
		// The match id is the entry's index, which gives the dump test a different id to bring
		// back for each match.
		const tcf_ematch_hdr hdr = {.matchid = u16(i), .kind = e.kind, .flags = e.flags, .pad = 0};
		memcpy(payload, &hdr, sizeof(hdr));
		if (e.datalen > 0)
			memcpy(payload + sizeof(hdr), &e.value, e.datalen < 4 ? size_t(e.datalen) : 4);
		msg->put(e.type, payload, int(sizeof(hdr)) + e.datalen);
	}
	msg->end();
	msg->end();
	// With no fixed header after the netlink header, the tree attribute is the first thing behind
	// it. The pointer leads into msg's buffer, so msg must outlive its use.
	return reinterpret_cast<netlink_attr *>(msg->buf + NLMSG_HDRLEN);
}

// Takes RTNL itself, because validation may let it go and take it again around a module request;
// callers must not hold it. The message is gone on return, so the tree can be used afterwards only
// because validation copies what it keeps.
int
validate(const tree_spec &t, tcf_em_tree *tree)
{
	kt_msg msg;
	netlink_attr *nla = build_tree(&msg, t);
	rtnl_lock();
	const int err = tcf_em_tree_validate(nullptr, nla, tree);
	rtnl_unlock();
	return err;
}

// Keeps both test kinds registered for the scope of a test. Declared first in a test, it is
// destroyed last, also when the test returns early.
struct kinds_registered {
	kinds_registered()
	{
		(void)tcf_em_register(&kt_em_ops);
		(void)tcf_em_register(&kt_em_long_ops);
	}
	~kinds_registered()
	{
		tcf_em_unregister(&kt_em_ops);
		tcf_em_unregister(&kt_em_long_ops);
	}
};

} // namespace

KTEST(ematch, trees_are_checked_before_anything_is_kept)
{
	kinds_registered kinds;
	// Some refusals come only after a match was accepted. With count 1 and two entries, index 0 is
	// filled and the second entry fails on idx >= count; with count 3 and two entries, the loop
	// ends at 2 and the final comparison fails. Both must release the matches already taken. A
	// container target of 2 in a tree of 2 fails because the last index is 1.
	struct {
		const char *what;
		tree_spec tree;
		int err;
	} cases[] = {
		{"list types 1, 3", {true, 2, 2, {em(1, 1, AND), em(3, 1, END)}}, -EINVAL},
		{"a container pointing to itself", {true, 2, 2, {container(1, 0, END), em(2, 1, END)}}, -EINVAL},
		{"a container pointing back", {true, 2, 2, {em(1, 1, AND), container(2, 0, END)}}, -EINVAL},
		{"a container past the end", {true, 2, 2, {container(1, 2, END), em(2, 1, END)}}, -EINVAL},
		{"a container without its index", {true, 2, 2, {{1, TCF_EM_CONTAINER, END, 2, 1}, em(2, 1, END)}}, -EINVAL},
		{"relation 3", {true, 1, 1, {em(1, 1, 3)}}, -EINVAL},
		{"fewer matches than the header says", {true, 3, 2, {em(1, 1, AND), em(2, 1, END)}}, -EINVAL},
		{"more matches than the header says", {true, 1, 2, {em(1, 1, AND), em(2, 1, END)}}, -EINVAL},
		{"no header", {false, 1, 1, {em(1, 1, END)}}, -EINVAL},
		{"a short match header", {true, 1, 1, {{1, KT_EM_KIND, SIMPLE, -2, 0}}}, -EINVAL},
		{"a simple value of 2 bytes", {true, 1, 1, {{1, KT_EM_KIND, SIMPLE, 2, 1}}}, -EINVAL},
		{"less data than the kind needs", {true, 1, 1, {{1, KT_EM_KIND_LONG, 0, 4, 1}}}, -EINVAL},
		{"a good tree after a bad match", {true, 2, 2, {em(1, 1, AND), em(2, 1, 3)}}, -EINVAL},
		{"a good tree", {true, 3, 3, {container(1, 2, AND), em(2, 1, END), em(3, 1, END)}}, 0},
		{"an empty tree", {true, 0, 0, {}}, 0},
	};
	for (const auto &c : cases) {
		tcf_em_tree tree;
		const int err = validate(c.tree, &tree);
		if (err != c.err)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d, not %d", c.what, err, c.err);
		// A refused tree is left empty, its matches released.
		if (err && (tree.matches || tree.hdr.nmatches))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: a refused tree kept matches", c.what);
		// Does nothing for a refused tree, whose matches pointer is null already.
		tcf_em_tree_destroy(&tree);
	}
	tcf_em_tree tree;
	rtnl_lock();
	// The tree is not initialised here: validation must clear it before it looks at the null
	// attribute.
	KTEST_EXPECT_EQ(tcf_em_tree_validate(nullptr, nullptr, &tree), 0);
	rtnl_unlock();
	KTEST_EXPECT_EQ(tree.hdr.nmatches, 0);
}

KTEST(ematch, kinds_register_once_and_a_missing_one_is_asked_for_once)
{
	tcf_em_ops no_match = {.kind = 260};
	// Refused for its missing match operation before the registry is searched, so it needs no
	// unregistering.
	KTEST_EXPECT_EQ(tcf_em_register(&no_match), -EINVAL);
	KTEST_EXPECT_EQ(tcf_em_register(&kt_em_long_ops), 0);
	tcf_em_ops same = {.kind = KT_EM_KIND_LONG, .match = kt_em_long_ops.match};
	KTEST_EXPECT_EQ(tcf_em_register(&same), -EEXIST);
	tcf_em_unregister(&kt_em_long_ops);

	// Neither test kind is registered at this point, so this one match has to go through the
	// module request.
	const tree_spec t = {true, 1, 1, {em(1, 1, END)}};
	tcf_em_tree tree;
	{
		kt_modprobe loader;
		KTEST_EXPECT_EQ(validate(t, &tree), -ENOENT);
		KTEST_EXPECT_EQ(loader.count("ematch-kind-250"), 1);
	}
	{
		// The kind arrives with the request: the caller must start again.
		kt_modprobe loader("ematch-kind-250");
		KTEST_EXPECT_EQ(validate(t, &tree), -EAGAIN);
		// The second attempt finds the kind in the registry, which is why the request count below
		// stays at 1.
		KTEST_EXPECT_EQ(validate(t, &tree), 0);
		KTEST_EXPECT_EQ(loader.count("ematch-kind-250"), 1);
	}
	tcf_em_tree_destroy(&tree);
	// The kind that came with the request stays registered when the loader goes out of scope, so
	// it is removed by hand.
	tcf_em_unregister(&kt_em_ops);
}

KTEST(ematch, evaluation_ends_early_and_follows_containers)
{
	kinds_registered kinds;
	// The call count shows where evaluation stopped, which the result alone does not. In the
	// nested case index 0 jumps to 2 and 2 jumps to 4, where a true match ends both inner
	// sequences. Back at container 0, true does not decide an "and", so index 1 runs, gives 0 and
	// ends the tree: two calls, and index 3 is never reached.
	struct {
		const char *what;
		tree_spec tree;
		int result;
		int calls;
	} cases[] = {
		{"and, or, end: a false first ends it", {true, 3, 3, {em(1, 0, AND), em(2, 1, OR), em(3, 1, END)}}, 0, 1},
		{"and, or, end: a true or ends it", {true, 3, 3, {em(1, 1, AND), em(2, 1, OR), em(3, 0, END)}}, 1, 2},
		{"or goes on after a false", {true, 2, 2, {em(1, 0, OR), em(2, 1, END)}}, 1, 2},
		{"an inverted match", {true, 2, 2, {em(1, 0, INV | AND), em(2, 0, END)}}, 0, 2},
		{"a container's result", {true, 3, 3, {container(1, 2, AND), em(2, 1, END), em(3, 1, END)}}, 1, 2},
		{"an inverted container ends an and", {true, 3, 3, {container(1, 2, INV | AND), em(2, 1, END), em(3, 1, END)}}, 0, 1},
		{"nested containers", {true, 5, 5, {container(1, 2, AND), em(2, 0, END), container(3, 4, END), em(4, 0, END), em(5, 1, END)}}, 0, 2},
	};
	sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	KTEST_ASSERT(skb);
	for (const auto &c : cases) {
		tcf_em_tree tree;
		if (validate(c.tree, &tree)) {
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: refused", c.what);
			// A refused tree holds nothing, so there is nothing to destroy.
			continue;
		}
		kt_em_calls = 0;
		const int r = __tcf_em_tree_match(skb, &tree, nullptr);
		if (r != c.result || kt_em_calls != c.calls)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d after %d calls, not %d after %d",
				   c.what, r, kt_em_calls, c.result, c.calls);
		tcf_em_tree_destroy(&tree);
	}
	kfree_skb(skb);
}

KTEST(ematch, containers_nest_32_deep_and_no_deeper)
{
	kinds_registered kinds;
	sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	KTEST_ASSERT(skb);
	// depth containers in a row, each jumping to the next, then one true match.
	constexpr unsigned depths[] = {32, 33};
	for (unsigned depth : depths) {
		// Built by hand, since a tree_spec has room for only 8 matches. The entries live on the
		// stack, so this tree must never reach tcf_em_tree_destroy, which would kfree them.
		tcf_em_tree tree = {};
		tree.hdr.nmatches = u16(depth + 1);
		tcf_em_entry entries[34] = {};
		for (unsigned i = 0; i < depth; i++)
			entries[i] = {.data = i + 1, .flags = END};
		entries[depth] = {.ops = &kt_em_ops, .data = 1, .flags = u16(SIMPLE | END)};
		tree.matches = entries;
		// Taken anew for each depth, so that only a warning from this evaluation counts.
		const u32 mark = ktest_log_mark();
		const int r = __tcf_em_tree_match(skb, &tree, nullptr);
		const bool warned = ktest_logged_since(
			mark, "tc ematch: local stack overflow, increase NET_EMATCH_STACK");
		// At 32 the last container takes the last stack slot and the true match unwinds through
		// all of them, as each is an "end". At 33 the container at index 32 finds the stack full,
		// and evaluation gives -1 with the warning.
		KTEST_EXPECT_EQ(r, depth == 32 ? 1 : -1);
		KTEST_EXPECT_EQ(warned, depth != 32);
	}
	kfree_skb(skb);
}

KTEST(ematch, a_dump_gives_the_wire_form_back)
{
	kinds_registered kinds;
	// Covers the four forms a match's data can take: a container's index, 8 bytes of plain data, a
	// simple value, and no data at all.
	const tree_spec t = {true, 4, 4,
			     {container(1, 2, INV | AND), {2, KT_EM_KIND, OR, 8, 0x01020304},
			      em(3, 7, END), {4, KT_EM_KIND, END, 0, 0}}};
	kt_msg in;
	netlink_attr *nla = build_tree(&in, t);
	tcf_em_tree tree;
	rtnl_lock();
	KTEST_EXPECT_EQ(tcf_em_tree_validate(nullptr, nla, &tree), 0);
	rtnl_unlock();
	sk_buff *skb = alloc_skb(512, GFP_KERNEL);
	KTEST_ASSERT(skb);
	KTEST_EXPECT_EQ(tcf_em_tree_dump(skb, &tree, 1), 0);
	KTEST_EXPECT_EQ(skb->len, unsigned(nla->nla_len));
	// The lengths are compared first, so that memcmp never reads past the original attribute when
	// they differ.
	KTEST_EXPECT(skb->len == nla->nla_len && !memcmp(skb->data, nla, skb->len));
	// A buffer too small for it keeps nothing of it.
	sk_buff *small = alloc_skb(16, GFP_KERNEL);
	// The allocator may give more room than the 16 bytes asked for, so the test first makes sure
	// the tree really cannot fit.
	KTEST_ASSERT(small && skb_tailroom(small) < nla->nla_len);
	KTEST_EXPECT_EQ(tcf_em_tree_dump(small, &tree, 1), -1);
	KTEST_EXPECT_EQ(small->len, 0u);
	kfree_skb(small);
	kfree_skb(skb);
	tcf_em_tree_destroy(&tree);
}

} // namespace kernel
