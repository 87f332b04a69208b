// Exchanging two names: every pairing of inline and external names ends with each entry
// found under the other's parent and name, with the other's text.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dentry_move.h>
#include <kernel/ktest.h>
#include <ktest/namei_test_fixture.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

namespace kernel {

// Runs dentry_exchange over four name pairs and checks both views of the result: the text and
// parent stored in the entries, and what a path lookup finds afterwards. The inodes are noted
// before the exchange, since they stay with their entries while names and parents change sides.
KTEST(dcache_move, exchange_trades_inline_and_external_names)
{
	namei_fixture f;
	if (!f.ready())
		return;
	KTEST_EXPECT_EQ(sys_mkdir(uname("/x"), 0755), 0l);
	KTEST_EXPECT_EQ(sys_mkdir(uname("/y"), 0755), 0l);
	static const char shortname[] = "s";
	static const char longname[] = "a-name-well-beyond-the-forty-inline-bytes";
	const struct {
		const char *first, *second;
	} pairs[] = {
		{shortname, "t"}, {shortname, longname}, {longname, shortname},
		{longname, "another-name-well-beyond-the-inline-bytes"},
	};
	char one[64], two[64];
	for (const auto &p : pairs) {
		snprintf(one, sizeof(one), "/x/%s", p.first);
		snprintf(two, sizeof(two), "/y/%s", p.second);
		KTEST_EXPECT_EQ(sys_mknod(uname(one), S_IFREG | 0644, 0), 0l);
		KTEST_EXPECT_EQ(sys_mknod(uname(two), S_IFREG | 0644, 0), 0l);
		dentry *a = namei_fixture::at(one), *b = namei_fixture::at(two);
		if (IS_ERR(a) || IS_ERR(b))
			return;
		inode *ia = a->inode, *ib = b->inode;
		dentry_exchange(a, b);
		KTEST_EXPECT_STREQ(a->d_name.name, p.second);
		KTEST_EXPECT_STREQ(b->d_name.name, p.first);
		// Entry a still carries ia but now answers to the path that was b's.
		KTEST_EXPECT(namei_fixture::node_of(two) == ia);
		KTEST_EXPECT(namei_fixture::node_of(one) == ib);
		KTEST_EXPECT(a->d_parent == namei_fixture::at("/y"));
		// Both paths must be free again for the next round: the first two pairs share /x/s, so the
		// second mknod would otherwise find the name taken.
		KTEST_EXPECT_EQ(sys_unlink(uname(one)), 0l);
		KTEST_EXPECT_EQ(sys_unlink(uname(two)), 0l);
	}
	dentry *x = namei_fixture::at("/x"), *y = namei_fixture::at("/y");
	KTEST_EXPECT(dentry_is_below(x, f.fs.root) && !dentry_is_below(x, y));
	KTEST_EXPECT(dentry_ancestor_child(f.fs.root, x) == x);
}

} // namespace kernel
