// Rebuilding an inode from the nodes on its chain: damaged nodes become obsolete and the
// read goes on. Data nodes gather in a tree by offset where a node wholly hidden by a newer
// one is killed unread; each group of overlapping nodes is then replayed oldest first into
// the fragment tree, and only the nodes replayed have their data CRCs checked, once, after
// which they are pristine.
#include <kernel/sched/cond_resched.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/fs/inode.h>
#include <kernel/mtd/mtd.h>
#include <lib/digest/crc32.h>
#include <lib/string.h>

#include "../debug.h"
#include "../jffs2_internal.h"
#include "../wbuf/wbuf.h"
#include "../xattr/xattr.h"
#include "readinode.h"

namespace kernel {

namespace {

struct jffs2_read_state {
	// Data nodes by file offset, ties by size (smaller first).
	rb_root tn_root;
	// The newest node without data.
	jffs2_tmp_dnode *mdata;
	u32 highest_version;
	u32 mctime;
	u32 mctime_ver;
	jffs2_dirent_entry *dents;
	jffs2_node_ref *latest_ref;
	u32 latest_version;
};

jffs2_tmp_dnode *
tn_of(rbtree_node *node)
{
	return node ? rb_entry(node, jffs2_tmp_dnode, rb) : nullptr;
}

jffs2_tmp_dnode *
tn_next(jffs2_tmp_dnode *tn)
{
	return tn_of(rb_next(&tn->rb));
}

jffs2_tmp_dnode *
tn_prev(jffs2_tmp_dnode *tn)
{
	return tn_of(rb_prev(&tn->rb));
}

u32
tn_end(const jffs2_tmp_dnode *tn)
{
	return tn->fn->ofs + tn->fn->size;
}

void
tmp_dnode_kill(jffs2_mount_state *c, jffs2_tmp_dnode *tn, bool obsolete)
{
	if (obsolete)
		jffs2_mark_node_obsolete(c, tn->fn->raw);
	jffs2_free_full_dnode(tn->fn);
	jffs2_free_tmp_dnode(tn);
}

// The rightmost node has no right child, so it is unlinked without rebalancing: both trees
// are only ever emptied from their end once the build has begun.
jffs2_tmp_dnode *
tn_take_last(rb_root *root)
{
	rbtree_node *node = rb_last(root);
	if (!node)
		return nullptr;
	rbtree_node *parent = rb_parent(node);
	rbtree_node *child = node->left;
	if (child)
		child->__parent_color = reinterpret_cast<uintptr_t>(parent) |
					(child->__parent_color & 3);
	if (parent)
		parent->right = child;
	else
		root->node = child;
	return tn_of(node);
}

void
tn_tree_free(jffs2_mount_state *c, rb_root *root)
{
	for (rbtree_node *node = rb_first_postorder(root); node;) {
		rbtree_node *next = rb_next_postorder(node);
		tmp_dnode_kill(c, tn_of(node), false);
		node = next;
	}
	root->node = nullptr;
}

void
read_state_free(jffs2_mount_state *c, jffs2_read_state *rii)
{
	tn_tree_free(c, &rii->tn_root);
	if (rii->mdata)
		tmp_dnode_kill(c, rii->mdata, false);
	rii->mdata = nullptr;
	while (jffs2_dirent_entry *fd = rii->dents) {
		rii->dents = fd->next;
		jffs2_free_dirent_entry(fd);
	}
}

// A node's length moves from unchecked to used once its CRCs are known good.
void
account_checked(jffs2_mount_state *c, jffs2_node_ref *ref, u32 state)
{
	spin_lock(&c->erase_completion_lock);
	jffs2_block *jeb = jffs2_block_of(c, ref_offset(ref));
	u32 len = jffs2_node_ref_length(c, jeb, ref);
	jeb->unchecked_size -= len;
	c->unchecked_size -= len;
	jeb->used_size += len;
	c->used_size += len;
	ref_set_state(ref, state);
	spin_unlock(&c->erase_completion_lock);
}

int
flash_read_exact(jffs2_mount_state *c, u32 ofs, u32 len, u8 *buf)
{
	size_t retlen = 0;
	int err = jffs2_flash_read(c, ofs, len, &retlen, buf);
	if (err) {
		JFFS2_ERROR("can not read %d bytes from 0x%08x, error code: %d.\n", int(len), ofs,
			    err);
		return err;
	}
	if (retlen != len) {
		JFFS2_ERROR("short read at %#08x: %zu instead of %d.\n", ofs, retlen, int(len));
		return -EIO;
	}
	return 0;
}

// How much a node's header read takes: at least want bytes, and with a write buffer on to
// the next page boundary, since a page costs as much to read as a part of it.
u32
header_read_len(const jffs2_mount_state *c, u32 ofs, u32 want)
{
	if (!jffs2_is_writebuffered(c))
		return want;
	u32 rem = (ofs + want) % c->wbuf_pagesize;
	return rem ? want + c->wbuf_pagesize - rem : want;
}

// The data bytes starting at data_ofs that the header read already covered.
u32
data_in_header_read(const jffs2_mount_state *c, u32 data_ofs, u32 csize)
{
	u32 in_buf = header_read_len(c, data_ofs, 0);
	return in_buf < csize ? in_buf : csize;
}

// Continues *crc over len bytes of flash, mapped directly where the device allows it. The
// write buffer's pending page is not in the mapping, so buffered flash is always read.
int
flash_crc_continue(jffs2_mount_state *c, u32 ofs, u32 len, u32 *crc)
{
	if (!jffs2_is_writebuffered(c)) {
		void *virt = nullptr;
		size_t retlen = 0;
		int err = mtd_point(c->mtd, ofs, len, &retlen, &virt, nullptr);
		if (!err && retlen == len) {
			*crc = crc32_le(*crc, virt, len);
			(void)mtd_unpoint(c->mtd, ofs, retlen);
			return 0;
		}
		if (!err) {
			JFFS2_WARNING("MTD point returned len too short: %zu instead of %u.\n",
				      retlen, len);
			(void)mtd_unpoint(c->mtd, ofs, retlen);
		} else if (err != -EOPNOTSUPP) {
			JFFS2_WARNING("MTD point failed: error code %d.\n", err);
		}
	}
	u8 *buf = static_cast<u8 *>(kmalloc(len, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	int err = flash_read_exact(c, ofs, len, buf);
	if (!err)
		*crc = crc32_le(*crc, buf, len);
	kfree(buf);
	return err;
}

// 0 good (now pristine), 1 bad, or a read error.
int
check_node_data(jffs2_mount_state *c, jffs2_tmp_dnode *tn)
{
	jffs2_node_ref *ref = tn->fn->raw;
	if (!tn->csize)
		jffs2_bug();
	u32 ofs = ref_offset(ref) + sizeof(jffs2_raw_inode);
	u32 done = data_in_header_read(c, ofs, tn->csize);
	u32 crc = tn->partial_crc;
	if (done < tn->csize) {
		int err = flash_crc_continue(c, ofs + done, tn->csize - done, &crc);
		if (err)
			return err;
	}
	if (crc != tn->data_crc) {
		JFFS2_NOTICE("wrong data CRC in data node at 0x%08x: read %#08x, calculated "
			     "%#08x.\n",
			     ref_offset(ref), tn->data_crc, crc);
		return 1;
	}
	account_checked(c, ref, REF_PRISTINE);
	return 0;
}

// Checks a node's data once: 0 good, 1 bad (now obsolete), or a read error.
int
check_tn_node(jffs2_mount_state *c, jffs2_tmp_dnode *tn)
{
	jffs2_node_ref *ref = tn->fn->raw;
	if (ref_obsolete(ref))
		jffs2_bug();
	if (ref_state(ref) != REF_UNCHECKED)
		return 0;
	int ret = check_node_data(c, tn);
	if (ret < 0)
		JFFS2_ERROR("check_node_data() returned error: %d.\n", ret);
	else if (ret)
		jffs2_mark_node_obsolete(c, ref);
	return ret;
}

void
raise_version(jffs2_read_state *rii, u32 version)
{
	if (version > rii->highest_version)
		rii->highest_version = version;
}

int
read_direntry(jffs2_mount_state *c, jffs2_node_ref *ref, const jffs2_raw_dirent *rd,
	      u32 have, jffs2_read_state *rii)
{
	if (ref_obsolete(ref))
		jffs2_bug();
	u32 crc = jffs2_node_crc(rd, offsetof(jffs2_raw_dirent, node_crc));
	if (crc != rd->node_crc) {
		JFFS2_NOTICE("header CRC failed on dirent node at %#08x: read %#08x, calculated "
			     "%#08x\n",
			     ref_offset(ref), rd->node_crc, crc);
		jffs2_mark_node_obsolete(c, ref);
		return 0;
	}
	bool unchecked = ref_state(ref) == REF_UNCHECKED;
	if (unchecked && jffs2_pad(rd->nsize + sizeof *rd) != jffs2_pad(rd->header.totlen)) {
		JFFS2_ERROR("illegal nsize in node at %#08x: nsize %#02x, totlen %#04x\n",
			    ref_offset(ref), rd->nsize, rd->header.totlen);
		jffs2_mark_node_obsolete(c, ref);
		return 0;
	}
	jffs2_dirent_entry *fd = jffs2_alloc_dirent_entry(rd->nsize + 1);
	if (!fd)
		return -ENOMEM;
	fd->raw = ref;
	fd->next = nullptr;
	fd->version = rd->version;
	fd->ino = rd->ino;
	fd->type = rd->type;
	raise_version(rii, rd->version);
	if (rd->version > rii->mctime_ver && rd->mctime) {
		rii->mctime_ver = rd->version;
		rii->mctime = rd->mctime;
	}
	u32 in_buf = have > sizeof *rd ? have - u32(sizeof *rd) : 0;
	if (in_buf > rd->nsize)
		in_buf = rd->nsize;
	memcpy(fd->name, rd + 1, in_buf);
	if (in_buf < rd->nsize) {
		size_t retlen = 0;
		int err = jffs2_flash_read(c, ref_offset(ref) + sizeof *rd + in_buf,
					   rd->nsize - in_buf, &retlen, (u8 *)fd->name + in_buf);
		if (err)
			JFFS2_ERROR("read remainder of name: error %d\n", err);
		if (err || retlen != rd->nsize - in_buf) {
			jffs2_free_dirent_entry(fd);
			return -EIO;
		}
	}
	// A node known only from a summary has had its name checked by nobody: a damaged name
	// would show, and the collector would copy it on with a good CRC.
	if (unchecked) {
		crc = crc32_le(0, reinterpret_cast<const u8 *>(fd->name), rd->nsize);
		if (crc != rd->name_crc) {
			JFFS2_NOTICE("name CRC failed on dirent node at %#08x: read %#08x, "
				     "calculated %#08x\n",
				     ref_offset(ref), rd->name_crc, crc);
			jffs2_free_dirent_entry(fd);
			jffs2_mark_node_obsolete(c, ref);
			return 0;
		}
		account_checked(c, ref, rd->ino ? REF_PRISTINE : REF_NORMAL);
	}
	fd->nhash = full_name_hash(fd->name, rd->nsize);
	fd->name[rd->nsize] = 0;
	jffs2_dirent_list_add(c, fd, &rii->dents);
	return 0;
}

// Keeps the newest node without data as the metadata candidate.
void
metadata_candidate_add(jffs2_mount_state *c, jffs2_read_state *rii, jffs2_tmp_dnode *tn)
{
	if (rii->mdata && rii->mdata->version >= tn->version) {
		tmp_dnode_kill(c, tn, true);
		return;
	}
	if (rii->mdata)
		tmp_dnode_kill(c, rii->mdata, true);
	rii->mdata = tn;
}

// Where a search for nodes overlapping [ofs, ...) begins: the last node the descent to ofs
// visits, moved back to a predecessor that starts before ofs (it may reach into the range
// without overlapping its successor), then back while an earlier node overlaps it.
jffs2_tmp_dnode *
overlap_search_start(rb_root *root, u32 ofs)
{
	jffs2_tmp_dnode *at = nullptr;
	for (rbtree_node *node = root->node; node;) {
		at = tn_of(node);
		node = at->fn->ofs < ofs ? node->right : node->left;
	}
	if (at && at->fn->ofs >= ofs && tn_prev(at))
		at = tn_prev(at);
	while (at && at->overlapped) {
		jffs2_tmp_dnode *prev = tn_prev(at);
		if (!prev) {
			at->overlapped = 0;
			break;
		}
		at = prev;
	}
	return at;
}

void
tn_remove_kill(jffs2_mount_state *c, jffs2_read_state *rii, jffs2_tmp_dnode *tn, bool obsolete)
{
	rb_erase(&tn->rb, &rii->tn_root);
	tmp_dnode_kill(c, tn, obsolete);
}

// Settles tn against the nodes it overlaps: a superseded node is killed without its data
// being read, and only a node that would hide another is checked. 0 when tn is still to be
// inserted, 1 when it was killed, or a check's read error.
int
tmp_dnode_supersede(jffs2_mount_state *c, jffs2_read_state *rii, jffs2_tmp_dnode *tn)
{
	u32 ofs = tn->fn->ofs;
	u32 end = tn_end(tn);
	jffs2_tmp_dnode *at = overlap_search_start(&rii->tn_root, ofs);
	while (at && at->fn->ofs <= end) {
		// A copy the garbage collector made (same version), or a newer node covering tn:
		// the one in the tree wins if its data is good.
		if (at->version == tn->version ||
		    (at->version > tn->version && at->fn->ofs <= ofs && tn_end(at) >= end)) {
			int ret = check_tn_node(c, at);
			if (ret < 0)
				return ret;
			if (!ret) {
				tmp_dnode_kill(c, tn, true);
				return 1;
			}
			tn_remove_kill(c, rii, at, false);
			return 0;
		}
		if (at->version < tn->version && at->fn->ofs >= ofs && tn_end(at) <= end) {
			int ret = check_tn_node(c, tn);
			if (ret < 0)
				return ret;
			if (ret) {
				tmp_dnode_kill(c, tn, false);
				return 1;
			}
			while (at && tn_end(at) <= end) {
				jffs2_tmp_dnode *next = tn_next(at);
				if (at->version < tn->version)
					tn_remove_kill(c, rii, at, true);
				at = next;
			}
			continue;
		}
		at = tn_next(at);
	}
	return 0;
}

// Offset order, ties by size (smaller first): whether tn sorts before at.
bool
offset_before(const jffs2_tmp_dnode *tn, const jffs2_tmp_dnode *at)
{
	if (tn->fn->ofs != at->fn->ofs)
		return tn->fn->ofs < at->fn->ofs;
	return tn->fn->size < at->fn->size;
}

// Version order, higher first, so that the lowest is taken from the end.
bool
version_before(const jffs2_tmp_dnode *tn, const jffs2_tmp_dnode *at)
{
	return tn->version > at->version;
}

void
tn_insert(rb_root *root, jffs2_tmp_dnode *tn,
	  bool (*before)(const jffs2_tmp_dnode *tn, const jffs2_tmp_dnode *at))
{
	rbtree_node **link = &root->node;
	rbtree_node *parent = nullptr;
	while (*link) {
		parent = *link;
		link = before(tn, tn_of(parent)) ? &parent->left : &parent->right;
	}
	rb_link_node(&tn->rb, parent, link);
	rb_insert_color(&tn->rb, root);
}

// Invariant: a node not flagged is overlapped by no earlier node, so the walk back stops at
// the first one. Flags left set after a removal only make a group larger.
void
overlap_flags_set(jffs2_tmp_dnode *tn)
{
	for (jffs2_tmp_dnode *prev = tn_prev(tn); prev;) {
		if (tn_end(prev) > tn->fn->ofs) {
			tn->overlapped = 1;
			break;
		}
		if (!prev->overlapped)
			break;
		jffs2_tmp_dnode *before = tn_prev(prev);
		if (!before) {
			prev->overlapped = 0;
			break;
		}
		prev = before;
	}
	u32 end = tn_end(tn);
	for (jffs2_tmp_dnode *next = tn_next(tn); next && next->fn->ofs < end; next = tn_next(next))
		next->overlapped = 1;
}

// 0, or a read error with tn left to the caller.
int
tmp_dnode_add(jffs2_mount_state *c, jffs2_read_state *rii, jffs2_tmp_dnode *tn)
{
	if (!tn->fn->size) {
		metadata_candidate_add(c, rii, tn);
		return 0;
	}
	int ret = tmp_dnode_supersede(c, rii, tn);
	if (ret)
		return ret < 0 ? ret : 0;
	tn_insert(&rii->tn_root, tn, offset_before);
	overlap_flags_set(tn);
	return 0;
}

// ri heads have bytes read from the ref's offset.
int
read_dnode(jffs2_mount_state *c, jffs2_node_ref *ref, const jffs2_raw_inode *ri, u32 have,
	   jffs2_read_state *rii)
{
	if (ref_obsolete(ref))
		jffs2_bug();
	u32 crc = jffs2_node_crc(ri, offsetof(jffs2_raw_inode, data_crc));
	if (crc != ri->node_crc) {
		JFFS2_NOTICE("node CRC failed on dnode at %#08x: read %#08x, calculated %#08x\n",
			     ref_offset(ref), ri->node_crc, crc);
		jffs2_mark_node_obsolete(c, ref);
		return 0;
	}
	jffs2_tmp_dnode *tn = jffs2_alloc_tmp_dnode();
	if (!tn) {
		JFFS2_ERROR("failed to allocate tn (%zu bytes).\n", sizeof(jffs2_tmp_dnode));
		return -ENOMEM;
	}
	if (ref_state(ref) == REF_UNCHECKED) {
		if (ri->offset > ri->isize ||
		    jffs2_pad(ri->csize + sizeof *ri) != jffs2_pad(ri->header.totlen)) {
			JFFS2_WARNING("inode node header CRC is corrupted at %#08x\n",
				      ref_offset(ref));
			jffs2_mark_node_obsolete(c, ref);
			kfree(tn);
			return 0;
		}
		if (ri->csize && jffs2_is_writebuffered(c)) {
			u32 in_buf = have - u32(sizeof *ri);
			if (in_buf > ri->csize)
				in_buf = ri->csize;
			tn->partial_crc = crc32_le(0, ri + 1, in_buf);
			if (in_buf == ri->csize && tn->partial_crc != ri->data_crc) {
				JFFS2_NOTICE("wrong data CRC in data node at 0x%08x: read %#08x, "
					     "calculated %#08x.\n",
					     ref_offset(ref), ri->data_crc, tn->partial_crc);
				jffs2_mark_node_obsolete(c, ref);
				kfree(tn);
				return 0;
			}
		}
		if (!ri->csize)
			account_checked(c, ref, REF_NORMAL);
	}
	tn->fn = jffs2_alloc_full_dnode();
	if (!tn->fn) {
		JFFS2_ERROR("alloc fn failed\n");
		kfree(tn);
		return -ENOMEM;
	}
	tn->version = ri->version;
	tn->fn->ofs = ri->offset;
	tn->data_crc = ri->data_crc;
	tn->csize = ri->csize;
	tn->fn->raw = ref;
	tn->fn->frags = 0;
	if (ri->compr == JFFS2_COMPR_ZERO && !ri->dsize && ri->csize)
		tn->fn->size = ri->csize;
	else
		tn->fn->size = ri->dsize;
	raise_version(rii, ri->version);
	int err = tmp_dnode_add(c, rii, tn);
	if (err)
		tmp_dnode_kill(c, tn, false);
	return err;
}

void
read_unknown(jffs2_mount_state *c, jffs2_node_ref *ref, const jffs2_node_header *un)
{
	if (ref_state(ref) == REF_UNCHECKED) {
		JFFS2_ERROR("REF_UNCHECKED but unknown node at %#08x\n", ref_offset(ref));
		JFFS2_ERROR("Node is {%04x,%04x,%08x,%08x}. Please report this error.\n",
			    un->magic, un->nodetype, un->totlen, un->hdr_crc);
		jffs2_mark_node_obsolete(c, ref);
		return;
	}
	switch (un->nodetype & JFFS2_COMPAT_MASK) {
	case JFFS2_FEATURE_INCOMPAT:
		JFFS2_ERROR("unknown INCOMPAT nodetype %#04X at %#08x\n", un->nodetype,
			    ref_offset(ref));
		jffs2_bug();
	case JFFS2_FEATURE_ROCOMPAT:
		JFFS2_ERROR("unknown ROCOMPAT nodetype %#04X at %#08x\n", un->nodetype,
			    ref_offset(ref));
		if (!(c->flags & JFFS2_SB_FLAG_RO))
			jffs2_bug();
		return;
	case JFFS2_FEATURE_RWCOMPAT_COPY:
		JFFS2_NOTICE("unknown RWCOMPAT_COPY nodetype %#04X at %#08x\n", un->nodetype,
			     ref_offset(ref));
		return;
	default:
		JFFS2_NOTICE("unknown RWCOMPAT_DELETE nodetype %#04X at %#08x\n", un->nodetype,
			     ref_offset(ref));
		jffs2_mark_node_obsolete(c, ref);
	}
}

// The chain ends at the owner record, whose first word is null after the build.
jffs2_node_ref *
next_valid_ref(jffs2_mount_state *c, jffs2_node_ref *ref)
{
	spin_lock(&c->erase_completion_lock);
	while (ref->next_in_ino && ref_obsolete(ref))
		ref = ref->next_in_ino;
	spin_unlock(&c->erase_completion_lock);
	return ref->next_in_ino ? ref : nullptr;
}

int
read_one_node(jffs2_mount_state *c, jffs2_node_ref *ref, u8 *buf, jffs2_read_state *rii)
{
	u32 have = header_read_len(c, ref_offset(ref), sizeof(jffs2_raw_dirent));
	int err = flash_read_exact(c, ref_offset(ref), have, buf);
	if (err)
		return err;
	auto *node = reinterpret_cast<jffs2_node_header *>(buf);
	u32 crc = crc32_le(0, node, offsetof(jffs2_node_header, hdr_crc));
	if (crc != node->hdr_crc) {
		JFFS2_NOTICE("Node header CRC failed at %#08x. {%04x,%04x,%08x,%08x}\n",
			     ref_offset(ref), node->magic, node->nodetype, node->totlen,
			     node->hdr_crc);
		jffs2_mark_node_obsolete(c, ref);
		return 0;
	}
	if (node->magic != JFFS2_MAGIC_BITMASK) {
		JFFS2_NOTICE("Wrong magic bitmask 0x%04x in node header at %#08x.\n", node->magic,
			     ref_offset(ref));
		jffs2_mark_node_obsolete(c, ref);
		return 0;
	}
	switch (node->nodetype) {
	case JFFS2_NODETYPE_DIRENT:
		return read_direntry(c, ref, reinterpret_cast<jffs2_raw_dirent *>(buf), have, rii);
	case JFFS2_NODETYPE_INODE:
		if (have < sizeof(jffs2_raw_inode)) {
			u32 want = header_read_len(c, ref_offset(ref), sizeof(jffs2_raw_inode));
			err = flash_read_exact(c, ref_offset(ref) + have, want - have, buf + have);
			if (err)
				return err;
			have = want;
		}
		return read_dnode(c, ref, reinterpret_cast<jffs2_raw_inode *>(buf), have, rii);
	default:
		read_unknown(c, ref, node);
		return 0;
	}
}

int
jffs2_get_inode_nodes(jffs2_mount_state *c, jffs2_inode_state *f, jffs2_read_state *rii)
{
	u8 *buf = static_cast<u8 *>(kmalloc(sizeof(jffs2_raw_inode) + c->wbuf_pagesize,
					    GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	jffs2_node_ref *ref = next_valid_ref(c, f->inocache->nodes);
	if (!ref && f->inocache->ino != JFFS2_ROOT_INO)
		JFFS2_WARNING("Eep. No valid nodes for ino #%u.\n", f->inocache->ino);
	int err = 0;
	while (ref) {
		// Found before ref is processed: an obsolete ref may vanish with its block.
		jffs2_node_ref *next = next_valid_ref(c, ref->next_in_ino);
		err = read_one_node(c, ref, buf, rii);
		if (err)
			break;
		ref = next;
		_cond_resched();
	}
	kfree(buf);
	if (err) {
		read_state_free(c, rii);
		return err;
	}
	f->highest_version = rii->highest_version;
	return 0;
}

void
note_valid(jffs2_read_state *rii, jffs2_tmp_dnode *tn)
{
	if (!rii->latest_ref || tn->version > rii->latest_version) {
		rii->latest_version = tn->version;
		rii->latest_ref = tn->fn->raw;
	}
}

// After a failure: what is left is freed, and a node whose check now fails becomes obsolete.
void
version_tree_drop(jffs2_mount_state *c, rb_root *ver_root)
{
	while (jffs2_tmp_dnode *tn = tn_take_last(ver_root)) {
		(void)check_tn_node(c, tn);
		tmp_dnode_kill(c, tn, false);
	}
}

// Replays one overlapping group oldest first, so newer nodes overwrite older ones where
// they meet; only here are the data CRCs of the nodes that survived superseding checked.
int
replay_group(jffs2_mount_state *c, jffs2_inode_state *f, jffs2_read_state *rii,
	     rb_root *ver_root)
{
	while (jffs2_tmp_dnode *tn = tn_take_last(ver_root)) {
		int ret = check_tn_node(c, tn);
		if (ret) {
			tmp_dnode_kill(c, tn, false);
			if (ret < 0) {
				version_tree_drop(c, ver_root);
				return ret;
			}
			continue;
		}
		note_valid(rii, tn);
		ret = jffs2_fragtree_add_dnode(c, f, tn->fn);
		if (ret) {
			JFFS2_ERROR("Add node to tree failed %d\n", ret);
			tmp_dnode_kill(c, tn, false);
			version_tree_drop(c, ver_root);
			return ret;
		}
		kfree(tn);
	}
	return 0;
}

// Consumes the offset tree from its end, one overlapping group at a time.
int
jffs2_build_inode_fragtree(jffs2_mount_state *c, jffs2_inode_state *f, jffs2_read_state *rii)
{
	if (rii->mdata)
		note_valid(rii, rii->mdata);
	rb_root ver_root = {};
	while (jffs2_tmp_dnode *tn = tn_take_last(&rii->tn_root)) {
		tn_insert(&ver_root, tn, version_before);
		if (tn->overlapped && !rb_empty_root(&rii->tn_root))
			continue;
		int err = replay_group(c, f, rii, &ver_root);
		if (err)
			return err;
	}
	return 0;
}

void
fake_directory(jffs2_raw_inode *latest)
{
	memset(latest, 0, sizeof *latest);
	latest->mode = S_IFDIR | 0755;
}

int
special_inode_finish(jffs2_inode_state *f, const jffs2_raw_inode *latest)
{
	if (f->metadata) {
		JFFS2_ERROR("Argh. Special inode #%u with mode 0%o had metadata node\n",
			    f->inocache->ino, latest->mode);
		return -EIO;
	}
	jffs2_node_frag *frag = frag_first(&f->fragtree);
	if (!frag) {
		JFFS2_ERROR("Argh. Special inode #%u with mode 0%o has no fragments\n",
			    f->inocache->ino, latest->mode);
		return -EIO;
	}
	if (frag_next(frag)) {
		JFFS2_ERROR("Argh. Special inode #%u with mode 0x%x had more than one node\n",
			    f->inocache->ino, latest->mode);
		return -EIO;
	}
	f->metadata = frag->node;
	frag->node->frags = 0;
	rb_erase(&frag->rb, &f->fragtree);
	jffs2_free_node_frag(frag);
	return 0;
}

int
symlink_target_load(jffs2_mount_state *c, jffs2_inode_state *f, jffs2_raw_inode *latest,
		    jffs2_node_ref *ref)
{
	if (latest->csize > JFFS2_MAX_NAME_LEN)
		return -ENAMETOOLONG;
	f->target = static_cast<char *>(kmalloc(latest->csize + 1, GFP_KERNEL));
	if (!f->target) {
		JFFS2_ERROR("can't allocate %u bytes of memory for the symlink target path "
			    "cache\n",
			    latest->csize);
		return -ENOMEM;
	}
	size_t retlen = 0;
	int err = jffs2_flash_read(c, ref_offset(ref) + sizeof *latest, latest->csize, &retlen,
				   (u8 *)f->target);
	if (!err && retlen != latest->csize)
		err = -EIO;
	if (err) {
		kfree(f->target);
		f->target = nullptr;
		return err;
	}
	f->target[latest->csize] = 0;
	return 0;
}

// Fixes up the attributes by file type; errors leave f to be cleared by the caller.
int
finish_by_type(jffs2_mount_state *c, jffs2_inode_state *f, jffs2_raw_inode *latest,
	       jffs2_read_state *rii, jffs2_node_ref *ref)
{
	switch (latest->mode & S_IFMT) {
	case S_IFDIR:
		if (rii->mctime_ver > latest->version)
			latest->ctime = latest->mtime = rii->mctime;
		return 0;
	case S_IFREG: {
		u32 size = jffs2_fragtree_truncate(c, &f->fragtree, latest->isize);
		if (size != latest->isize) {
			JFFS2_WARNING("Truncating ino #%u to %d bytes failed because it only had "
				      "%d bytes to start with!\n",
				      f->inocache->ino, int(latest->isize), int(size));
			latest->isize = size;
		}
		return 0;
	}
	case S_IFLNK:
		if (!latest->isize)
			latest->isize = latest->dsize;
		if (f->inocache->state != INO_STATE_CHECKING) {
			int err = symlink_target_load(c, f, latest, ref);
			if (err)
				return err;
		}
		[[fallthrough]];
	case S_IFBLK:
	case S_IFCHR:
		return special_inode_finish(f, latest);
	default:
		return 0;
	}
}

int
read_latest_record(jffs2_mount_state *c, jffs2_node_ref *ref, jffs2_raw_inode *latest,
		   u32 ino)
{
	size_t retlen = 0;
	int err = jffs2_flash_read(c, ref_offset(ref), sizeof *latest, &retlen, (u8 *)latest);
	if (err || retlen != sizeof *latest) {
		JFFS2_ERROR("failed to read from flash: error %d, %zd of %zd bytes read\n", err,
			    retlen, sizeof *latest);
		return err ? err : -EIO;
	}
	if (jffs2_node_crc(latest, offsetof(jffs2_raw_inode, data_crc)) != latest->node_crc) {
		JFFS2_ERROR("CRC failed for read_inode of inode %u at physical location 0x%x\n",
			    ino, ref_offset(ref));
		return -EIO;
	}
	return 0;
}

void
read_failed(jffs2_mount_state *c, jffs2_inode_state *f)
{
	if (f->inocache->state == INO_STATE_READING)
		jffs2_inode_cache_set_state(c, f->inocache, INO_STATE_CHECKEDABSENT);
}

// A failure after the tree was built clears what went into f. Clearing takes the sem, so it
// is dropped around it; every failure returns with the sem held, as every caller expects.
int
fail_after_build(jffs2_mount_state *c, jffs2_inode_state *f, int err) REQUIRES(f->sem)
{
	mutex_unlock(&f->sem);
	jffs2_inode_state_clear(c, f);
	mutex_lock(&f->sem);
	return err;
}

jffs2_inode_cache *
root_inode_cache_create(jffs2_mount_state *c)
{
	jffs2_inode_cache *ic = jffs2_alloc_inode_cache();
	if (!ic) {
		JFFS2_ERROR("cannot allocate inocache for root inode\n");
		return nullptr;
	}
	memset(ic, 0, sizeof *ic);
	ic->ino = JFFS2_ROOT_INO;
	ic->pino_nlink = 1;
	ic->nodes = reinterpret_cast<jffs2_node_ref *>(ic);
	ic->state = INO_STATE_READING;
	jffs2_inode_cache_add(c, ic);
	return ic;
}

// The inode cache of ino set to reading; null when there is none.
jffs2_inode_cache *
inode_cache_claim(jffs2_mount_state *c, u32 ino)
{
	for (;;) {
		spin_lock(&c->inocache_lock);
		jffs2_inode_cache *ic = jffs2_inode_cache_find(c, ino);
		if (!ic) {
			spin_unlock(&c->inocache_lock);
			return nullptr;
		}
		u16 state = ic->state;
		if (state == INO_STATE_UNCHECKED || state == INO_STATE_CHECKEDABSENT) {
			ic->state = INO_STATE_READING;
			spin_unlock(&c->inocache_lock);
			return ic;
		}
		spin_unlock(&c->inocache_lock);
		if (state == INO_STATE_CLEARING)
			jffs2_bug();
		if (state == INO_STATE_PRESENT || state == INO_STATE_READING) {
			JFFS2_ERROR("Eep. Trying to read_inode #%u when it's already in state %d!\n",
				    ino, state);
			return nullptr;
		}
		wait_event(&c->inocache_wq, [&] {
			return ic->state != INO_STATE_CHECKING && ic->state != INO_STATE_GC;
		});
	}
}

} // namespace

int
jffs2_do_read_inode_internal(jffs2_mount_state *c, jffs2_inode_state *f,
			     jffs2_raw_inode *latest)
{
	jffs2_read_state rii = {};
	u32 ino = f->inocache->ino;
	int err = jffs2_get_inode_nodes(c, f, &rii);
	if (err) {
		JFFS2_ERROR("cannot read nodes for ino %u, returned error is %d\n", ino, err);
		read_failed(c, f);
		return err;
	}
	err = jffs2_build_inode_fragtree(c, f, &rii);
	if (err) {
		JFFS2_ERROR("Failed to build final fragtree for inode #%u: error %d\n", ino, err);
		read_failed(c, f);
		read_state_free(c, &rii);
		return err;
	}
	if (rii.mdata) {
		if (rii.mdata->fn->raw == rii.latest_ref) {
			f->metadata = rii.mdata->fn;
			kfree(rii.mdata);
		} else {
			tmp_dnode_kill(c, rii.mdata, true);
		}
		rii.mdata = nullptr;
	}
	f->dents = rii.dents;
	if (!rii.latest_ref) {
		// The root never has a node of its own: it is a directory whatever it holds,
		// and an empty medium must still mount.
		if (ino != JFFS2_ROOT_INO) {
			JFFS2_WARNING("no data nodes found for ino #%u\n", ino);
			if (!f->dents) {
				read_failed(c, f);
				return -EIO;
			}
			JFFS2_NOTICE("but it has children so we fake some modes for it\n");
		}
		fake_directory(latest);
		if (f->inocache->state == INO_STATE_READING)
			jffs2_inode_cache_set_state(c, f->inocache, INO_STATE_PRESENT);
		return 0;
	}
	err = read_latest_record(c, rii.latest_ref, latest, ino);
	if (!err)
		err = finish_by_type(c, f, latest, &rii, rii.latest_ref);
	if (err) {
		// Callers read the inode with its sem held.
		lock_assert_held(&f->sem);
		return fail_after_build(c, f, err);
	}
	if (f->inocache->state == INO_STATE_READING)
		jffs2_inode_cache_set_state(c, f->inocache, INO_STATE_PRESENT);
	return 0;
}

int
jffs2_do_read_inode(jffs2_mount_state *c, jffs2_inode_state *f, u32 ino,
		    jffs2_raw_inode *latest)
{
	f->inocache = inode_cache_claim(c, ino);
	if (!f->inocache && ino == JFFS2_ROOT_INO) {
		f->inocache = root_inode_cache_create(c);
		if (!f->inocache)
			return -ENOMEM;
	}
	if (!f->inocache) {
		JFFS2_ERROR("requestied to read an nonexistent ino %u\n", ino);
		return -ENOENT;
	}
	return jffs2_do_read_inode_internal(c, f, latest);
}

int
jffs2_inode_crc_check(jffs2_mount_state *c, jffs2_inode_cache *ic)
{
	jffs2_raw_inode n;
	auto *f = static_cast<jffs2_inode_state *>(kzalloc(sizeof(jffs2_inode_state), GFP_KERNEL));
	if (!f)
		return -ENOMEM;
	mutex_init(&f->sem);
	mutex_lock(&f->sem);
	f->inocache = ic;
	int err = jffs2_do_read_inode_internal(c, f, &n);
	// A build that failed half way has left fragments in f.
	mutex_unlock(&f->sem);
	jffs2_inode_state_clear(c, f);
	if (!err)
		err = jffs2_inode_xattr_check(c, ic);
	kfree(f);
	return err;
}

void
jffs2_inode_state_clear(jffs2_mount_state *c, jffs2_inode_state *f)
{
	jffs2_xattr_delete_inode(c, f->inocache);
	mutex_lock(&f->sem);
	jffs2_inode_cache *ic = f->inocache;
	bool deleted = ic && !ic->pino_nlink;
	bool checking = ic && ic->state == INO_STATE_CHECKING;
	if (ic && !checking)
		jffs2_inode_cache_set_state(c, ic, INO_STATE_CLEARING);
	if (f->metadata) {
		if (deleted)
			jffs2_mark_node_obsolete(c, f->metadata->raw);
		jffs2_free_full_dnode(f->metadata);
		f->metadata = nullptr;
	}
	jffs2_fragtree_kill(&f->fragtree, deleted ? c : nullptr);
	kfree(f->target);
	f->target = nullptr;
	while (jffs2_dirent_entry *fd = f->dents) {
		f->dents = fd->next;
		jffs2_free_dirent_entry(fd);
	}
	if (ic && !checking) {
		jffs2_inode_cache_set_state(c, ic, INO_STATE_CHECKEDABSENT);
		// A root without nodes of its own may still hold attributes in its cache.
		if (ic->nodes == reinterpret_cast<jffs2_node_ref *>(ic) && !ic->xref) {
			jffs2_inode_cache_remove(c, ic);
			f->inocache = nullptr;
		}
	}
	mutex_unlock(&f->sem);
}

} // namespace kernel
