// Moving dentries within the tree (rename and exchange) and the ancestry questions the
// rename lock order and path lookup ask. Moves run with rename_seq odd; the parents'
// inode mutexes are held by the callers.
#pragma once

namespace kernel {

struct dentry;
struct hashed_name;
struct inode;

// d takes target's place (parent and name); target, the replaced entry, is left unhashed.
void d_move(dentry *d, dentry *target);
// The two entries trade places; both stay hashed.
void dentry_exchange(dentry *a, dentry *b);
// The child of p1 on the way up from p2, or null when p1 is not an ancestor of p2.
[[nodiscard]] dentry *dentry_ancestor_child(dentry *p1, dentry *p2);
// 1 when d is old or lies below it, else 0.
[[nodiscard]] int dentry_is_below(dentry *d, dentry *old);

// Lookup results. d_splice_alias gives the unhashed d of a lookup its inode (which may be
// null or an error pointer, returned as it is): null when d took it, or a disconnected
// alias of a directory moved into d's place (the inode reference goes to it); -EIO for a
// directory that already has a place in the tree. Consumes the inode reference.
[[nodiscard]] dentry *d_splice_alias(inode *node, dentry *d);
// For file systems whose names ignore case: the entry of d's parent under the name as
// stored (found, or made and spliced), or an error pointer; consumes the inode reference.
[[nodiscard]] dentry *d_add_ci(dentry *d, inode *node, hashed_name *name);

} // namespace kernel
