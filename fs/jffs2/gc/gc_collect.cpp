// The node collectors: each writes an equivalent, up-to-date node of the one the pass chose
// in the GC block and obsoletes the old one. A node still valid as stored is copied byte
// for byte; a data node is rewritten from the page cache, merged with its page neighbours
// when that is worthwhile; the metadata node, a hole, a directory entry and a deletion
// entry each have their own rewrite. All run under alloc_sem (the pass holds it) and the
// inode's sem, in the garbage collector's reservation; the deletion-entry search takes
// erase_free_sem so that the erase code cannot free the refs it walks.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/cond_resched.h>
#include <lib/digest/crc32.h>
#include <lib/err.h>
#include <lib/string.h>

#include "../compr/compr.h"
#include "../jffs2_internal.h"
#include "../nodelist/readinode.h"
#include "../ops.h"
#include "../super.h"
#include "../write.h"
#include "gc.h"

namespace kernel {

namespace {

constexpr u32 GC_PAGE_SIZE = 4096;
// The least data room asked for per rewritten data node; also what a pristine copy asks
// for at first, so that the end of a block is split rather than wasted.
constexpr u32 GC_MIN_NODE = sizeof(jffs2_raw_inode) + 128;

u32
page_of(u32 offset)
{
	return offset / GC_PAGE_SIZE;
}

u32
frag_end(const jffs2_node_frag *frag)
{
	return frag->ofs + frag->size;
}

// A block dirty enough that rewriting its nodes early costs nothing: it will be collected.
bool
block_is_dirty(const jffs2_block *jeb)
{
	return jeb->dirty_size + jeb->wasted_size > GC_MIN_NODE;
}

// The file's length as the fragment tree sees it.
u32
inode_length(jffs2_inode_state *f)
{
	jffs2_node_frag *last = frag_last(&f->fragtree);
	return last ? frag_end(last) : u32(jffs2_vfs_inode(f)->size);
}

// The attributes every rewritten inode node carries from the in-core inode.
void
record_attributes_fill(jffs2_raw_inode *ri, jffs2_inode_state *f, u32 isize)
{
	inode *node = jffs2_vfs_inode(f);
	ri->mode = node->i_mode;
	ri->uid = u16(node->uid);
	ri->gid = u16(node->gid);
	ri->isize = isize;
	ri->atime = u32(node->atime.tv_sec);
	ri->mtime = u32(node->mtime.tv_sec);
	ri->ctime = u32(node->ctime.tv_sec);
}

void
record_crcs_fill(jffs2_raw_inode *ri, const u8 *data, u32 len)
{
	ri->data_crc = len ? crc32_le(0, data, len) : 0;
	ri->node_crc = jffs2_node_crc(ri, offsetof(jffs2_raw_inode, data_crc));
}

void
metadata_drop(jffs2_mount_state *c, jffs2_inode_state *f)
{
	if (!f->metadata)
		return;
	jffs2_mark_node_obsolete(c, f->metadata->raw);
	jffs2_free_full_dnode(f->metadata);
	f->metadata = nullptr;
}

// ---- Pristine copies ----

// The checks of a node read back whole: false (after the warning naming the failure) when
// it is no longer what it claims. Sizes past the node count as failures, so that no CRC
// reads beyond the buffer.
bool
pristine_inode_checks_out(const u8 *buf, u32 len, u32 ofs)
{
	auto *ri = reinterpret_cast<const jffs2_raw_inode *>(buf);
	u32 crc = len < sizeof *ri ? 0 : jffs2_node_crc(ri, offsetof(jffs2_raw_inode, data_crc));
	if (len < sizeof *ri || crc != ri->node_crc) {
		printk(KERN_WARNING "jffs2: Node CRC failed on REF_PRISTINE data node at 0x%08x: "
				    "Read 0x%08x, calculated 0x%08x\n",
		       ofs, len < sizeof *ri ? 0 : ri->node_crc, crc);
		return false;
	}
	if (ri->dsize && (ri->csize > len - sizeof *ri ||
			  (crc = crc32_le(0, ri + 1, ri->csize)) != ri->data_crc)) {
		printk(KERN_WARNING "jffs2: Data CRC failed on REF_PRISTINE data node at 0x%08x: "
				    "Read 0x%08x, calculated 0x%08x\n",
		       ofs, ri->data_crc, crc);
		return false;
	}
	return true;
}

bool
pristine_dirent_checks_out(const u8 *buf, u32 len, u32 ofs)
{
	auto *rd = reinterpret_cast<const jffs2_raw_dirent *>(buf);
	u32 crc = len < sizeof *rd ? 0 : jffs2_node_crc(rd, offsetof(jffs2_raw_dirent, node_crc));
	if (len < sizeof *rd || crc != rd->node_crc) {
		printk(KERN_WARNING "jffs2: Node CRC failed on REF_PRISTINE dirent node at 0x%08x: "
				    "Read 0x%08x, calculated 0x%08x\n",
		       ofs, len < sizeof *rd ? 0 : rd->node_crc, crc);
		return false;
	}
	const u8 *name = reinterpret_cast<const u8 *>(rd + 1);
	if (rd->nsize > len - sizeof *rd || memchr(name, 0, rd->nsize)) {
		printk(KERN_WARNING "jffs2: Name in dirent node at 0x%08x contains zeroes\n", ofs);
		return false;
	}
	if (rd->nsize && (crc = crc32_le(0, name, rd->nsize)) != rd->name_crc) {
		printk(KERN_WARNING "jffs2: Name CRC failed on REF_PRISTINE dirent node at 0x%08x: "
				    "Read 0x%08x, calculated 0x%08x\n",
		       ofs, rd->name_crc, crc);
		return false;
	}
	return true;
}

// A node nobody owns is of a kind this code does not know: it is kept as it is.
bool
pristine_node_checks_out(const u8 *buf, u32 len, u32 ofs, bool owned)
{
	auto *header = reinterpret_cast<const jffs2_node_header *>(buf);
	u32 crc = jffs2_header_crc(header);
	if (crc != header->hdr_crc) {
		printk(KERN_WARNING "jffs2: Header CRC failed on REF_PRISTINE node at 0x%08x: Read "
				    "0x%08x, calculated 0x%08x\n",
		       ofs, header->hdr_crc, crc);
		return false;
	}
	if (header->nodetype == JFFS2_NODETYPE_INODE)
		return pristine_inode_checks_out(buf, len, ofs);
	if (header->nodetype == JFFS2_NODETYPE_DIRENT)
		return pristine_dirent_checks_out(buf, len, ofs);
	if (owned) {
		printk(KERN_WARNING "jffs2: Unknown node type for REF_PRISTINE node at 0x%08x: "
				    "0x%04x\n",
		       ofs, header->nodetype);
		return false;
	}
	return true;
}

// Writes the copy at the write position, once more in fresh space after a failure.
int
pristine_write(jffs2_mount_state *c, jffs2_inode_cache *ic, jffs2_node_ref *raw,
	       const u8 *buf, u32 len)
{
	for (bool retried = false;; retried = true) {
		u32 ofs = jffs2_block_write_offset(c, c->nextblock);
		size_t retlen = 0;
		int ret = jffs2_flash_write(c, ofs, len, &retlen, buf);
		if (!ret && retlen == len) {
			jffs2_node_ref *ref = jffs2_node_ref_add_written(c, ofs | REF_PRISTINE, len, ic);
			if (IS_ERR(ref))
				return int(PTR_ERR(ref));
			jffs2_mark_node_obsolete(c, raw);
			return 0;
		}
		printk(KERN_NOTICE "jffs2: Write of %d bytes at 0x%08x failed. returned %d, retlen "
				   "%zd\n",
		       int(len), ofs, ret, retlen);
		if (retlen)
			(void)jffs2_node_ref_add_written(c, ofs | REF_OBSOLETE, len, nullptr);
		else
			printk(KERN_NOTICE "jffs2: Not marking the space at 0x%08x as dirty because "
					   "the flash driver returned retlen zero\n",
			       ofs);
		if (!retried) {
			__jffs2_dbg_acct_sanity_check(c, jffs2_block_of(c, ofs));
			u32 granted = 0;
			ret = jffs2_reserve_space_gc(c, len, &granted, len);
			if (!ret)
				continue;
		}
		return ret ? ret : -EIO;
	}
}

// ---- Metadata, data and holes ----

int
jffs2_garbage_collect_metadata(jffs2_mount_state *c, jffs2_inode_state *f,
			       jffs2_full_dnode *fn)
{
	inode *node = jffs2_vfs_inode(f);
	u8 dev[4];
	u8 *mdata = nullptr;
	u32 mdatalen = 0;
	int ret = 0;
	if (S_ISBLK(node->i_mode) || S_ISCHR(node->i_mode)) {
		mdatalen = jffs2_encode_dev(dev, node->rdev);
		mdata = dev;
	} else if (S_ISLNK(node->i_mode)) {
		mdatalen = fn->size;
		mdata = static_cast<u8 *>(kmalloc(mdatalen ? mdatalen : 1, GFP_KERNEL));
		if (!mdata) {
			printk(KERN_WARNING "jffs2: kmalloc of mdata failed in "
					    "jffs2_garbage_collect_metadata()\n");
			return -ENOMEM;
		}
		ret = jffs2_dnode_read(c, f, fn, mdata, 0, mdatalen);
		if (ret) {
			printk(KERN_WARNING "jffs2: read of old metadata failed in "
					    "jffs2_garbage_collect_metadata(): %d\n",
			       ret);
			kfree(mdata);
			return ret;
		}
	}
	u32 granted = 0;
	ret = jffs2_reserve_space_gc(c, sizeof(jffs2_raw_inode) + mdatalen, &granted,
				     JFFS2_SUMMARY_INODE_SIZE);
	if (ret) {
		printk(KERN_WARNING "jffs2: jffs2_reserve_space_gc of %zd bytes for "
				    "garbage_collect_metadata failed: %d\n",
		       sizeof(jffs2_raw_inode) + mdatalen, ret);
	} else {
		jffs2_raw_inode ri = {};
		jffs2_header_fill(&ri.header, JFFS2_NODETYPE_INODE, sizeof ri + mdatalen);
		ri.ino = f->inocache->ino;
		ri.version = ++f->highest_version;
		record_attributes_fill(&ri, f, inode_length(f));
		ri.csize = ri.dsize = mdatalen;
		ri.compr = JFFS2_COMPR_NONE;
		record_crcs_fill(&ri, mdata, mdatalen);
		jffs2_full_dnode *new_fn = jffs2_write_dnode(c, f, &ri, mdata, mdatalen, ALLOC_GC);
		if (IS_ERR(new_fn)) {
			printk(KERN_WARNING "jffs2: Error writing new dnode: %ld\n", PTR_ERR(new_fn));
			ret = int(PTR_ERR(new_fn));
		} else {
			jffs2_mark_node_obsolete(c, fn->raw);
			jffs2_free_full_dnode(fn);
			f->metadata = new_fn;
		}
	}
	if (mdata != dev)
		kfree(mdata);
	return ret;
}

// The old hole record, when it can be reused with its version; false to write a new one.
// -EIO in *ret when the node is not a hole record at all.
bool
old_hole_record_read(jffs2_mount_state *c, jffs2_inode_state *f, jffs2_full_dnode *fn,
		     jffs2_raw_inode *ri, int *ret)
{
	size_t retlen = 0;
	u32 ofs = ref_offset(fn->raw);
	int err = jffs2_flash_read(c, ofs, sizeof *ri, &retlen, reinterpret_cast<u8 *>(ri));
	if (err || retlen != sizeof *ri) {
		printk(KERN_WARNING "jffs2: Node read failed in jffs2_garbage_collect_hole. Ret %d, "
				    "retlen %zd. Data will be lost by writing new hole node\n",
		       err, retlen);
		return false;
	}
	if (ri->header.nodetype != JFFS2_NODETYPE_INODE) {
		printk(KERN_WARNING "jffs2: %s(): Node at 0x%08x had node type 0x%04x instead of "
				    "JFFS2_NODETYPE_INODE(0x%04x)\n",
		       "jffs2_garbage_collect_hole", ofs, ri->header.nodetype,
		       JFFS2_NODETYPE_INODE);
		*ret = -EIO;
		return false;
	}
	if (ri->header.totlen != sizeof *ri) {
		printk(KERN_WARNING "jffs2: %s(): Node at 0x%08x had totlen 0x%x instead of "
				    "expected 0x%zx\n",
		       "jffs2_garbage_collect_hole", ofs, ri->header.totlen, sizeof *ri);
		*ret = -EIO;
		return false;
	}
	u32 crc = jffs2_node_crc(ri, offsetof(jffs2_raw_inode, data_crc));
	bool valid = true;
	if (crc != ri->node_crc) {
		printk(KERN_WARNING "jffs2: %s: Node at 0x%08x had CRC 0x%08x which doesn't match "
				    "calculated CRC 0x%08x\n",
		       "jffs2_garbage_collect_hole", ofs, ri->node_crc, crc);
		valid = false;
	} else if (ri->compr != JFFS2_COMPR_ZERO) {
		printk(KERN_WARNING "jffs2: %s(): Node 0x%08x wasn't a hole node!\n",
		       "jffs2_garbage_collect_hole", ofs);
		valid = false;
	}
	if (!valid)
		printk(KERN_WARNING "jffs2: Data in the range 0x%08x to 0x%08x of inode #%u will be "
				    "lost\n",
		       fn->ofs, fn->ofs + fn->size, f->inocache->ino);
	return valid;
}

// The fragments of the partly superseded hole fn move to its copy with the same version.
void
hole_fragments_move(jffs2_mount_state *c, jffs2_full_dnode *fn, jffs2_full_dnode *new_fn,
		    jffs2_inode_state *f)
{
	mark_ref_normal(new_fn->raw);
	for (jffs2_node_frag *frag = jffs2_fragtree_lookup(&f->fragtree, fn->ofs);
	     frag && frag->ofs <= fn->ofs + fn->size; frag = frag_next(frag)) {
		if (frag->node != fn)
			continue;
		frag->node = new_fn;
		new_fn->frags++;
		fn->frags--;
	}
	if (fn->frags) {
		printk(KERN_WARNING "jffs2: %s(): Old node still has frags!\n",
		       "jffs2_garbage_collect_hole");
		jffs2_bug();
	}
	if (!new_fn->frags) {
		printk(KERN_WARNING "jffs2: %s(): New node has no frags!\n",
		       "jffs2_garbage_collect_hole");
		jffs2_bug();
	}
	jffs2_mark_node_obsolete(c, fn->raw);
	jffs2_free_full_dnode(fn);
}

int
jffs2_garbage_collect_hole(jffs2_mount_state *c, jffs2_inode_state *f, jffs2_full_dnode *fn,
			   u32 start, u32 end)
{
	jffs2_raw_inode ri = {};
	int ret = 0;
	// A hole partly superseded by later writes keeps its version, so they keep winning.
	bool reuse = fn->frags > 1 && old_hole_record_read(c, f, fn, &ri, &ret);
	if (ret)
		return ret;
	if (!reuse) {
		ri = {};
		jffs2_header_fill(&ri.header, JFFS2_NODETYPE_INODE, sizeof ri);
		ri.ino = f->inocache->ino;
		ri.version = ++f->highest_version;
		ri.offset = start;
		ri.dsize = end - start;
		ri.csize = 0;
		ri.compr = JFFS2_COMPR_ZERO;
	}
	record_attributes_fill(&ri, f, inode_length(f));
	record_crcs_fill(&ri, nullptr, 0);
	u32 granted = 0;
	ret = jffs2_reserve_space_gc(c, sizeof ri, &granted, JFFS2_SUMMARY_INODE_SIZE);
	if (ret) {
		printk(KERN_WARNING "jffs2: jffs2_reserve_space_gc of %zd bytes for "
				    "garbage_collect_hole failed: %d\n",
		       sizeof ri, ret);
		return ret;
	}
	jffs2_full_dnode *new_fn = jffs2_write_dnode(c, f, &ri, nullptr, 0, ALLOC_GC);
	if (IS_ERR(new_fn)) {
		printk(KERN_WARNING "jffs2: Error writing new hole node: %ld\n", PTR_ERR(new_fn));
		return int(PTR_ERR(new_fn));
	}
	if (ri.version == f->highest_version) {
		ret = jffs2_fragtree_add_dnode(c, f, new_fn);
		metadata_drop(c, f);
		return ret;
	}
	hole_fragments_move(c, fn, new_fn, f);
	return 0;
}

// Whether the fragment holding a page's first or last byte may be absorbed: it lies in a
// block that will be collected anyway.
bool
edge_fragment_absorbable(jffs2_mount_state *c, const jffs2_node_frag *frag)
{
	jffs2_block *jeb = jffs2_block_of(c, ref_offset(frag->node->raw));
	return jeb == c->gcblock || block_is_dirty(jeb);
}

// Widens [*start, *end) within its page over neighbours that would otherwise keep the page
// split into many nodes.
void
merge_range_widen(jffs2_mount_state *c, jffs2_inode_state *f, u32 *start, u32 *end)
{
	u32 min = *start & ~(GC_PAGE_SIZE - 1);
	u32 max = min + GC_PAGE_SIZE;
	jffs2_node_frag *frag = jffs2_fragtree_lookup(&f->fragtree, *start);
	while ((frag = frag_prev(frag)) && frag->ofs >= min && frag->node) {
		if (frag->ofs > min) {
			*start = frag->ofs;
			continue;
		}
		if (edge_fragment_absorbable(c, frag))
			*start = frag->ofs;
		break;
	}
	frag = jffs2_fragtree_lookup(&f->fragtree, *end - 1);
	while ((frag = frag_next(frag)) && frag_end(frag) <= max && frag->node) {
		if (frag_end(frag) < max) {
			*end = frag_end(frag);
			continue;
		}
		if (edge_fragment_absorbable(c, frag))
			*end = frag_end(frag);
		break;
	}
}

// Writes [offset, end) of the page at page_data as data nodes, as much per node as the
// space granted allows, until orig_end is covered.
int
dnode_range_write(jffs2_mount_state *c, jffs2_inode_state *f, u8 *page_data, u32 offset,
		  u32 end, u32 orig_end)
{
	int ret = 0;
	while (offset < orig_end) {
		u32 granted = 0;
		ret = jffs2_reserve_space_gc(c, GC_MIN_NODE, &granted, JFFS2_SUMMARY_INODE_SIZE);
		if (ret) {
			printk(KERN_WARNING "jffs2: jffs2_reserve_space_gc of %zd bytes for "
					    "garbage_collect_dnode failed: %d\n",
			       size_t(GC_MIN_NODE), ret);
			break;
		}
		u32 datalen = end - offset;
		u32 room = granted - sizeof(jffs2_raw_inode);
		u32 cdatalen = room < datalen ? room : datalen;
		u8 *writebuf = page_data + offset % GC_PAGE_SIZE;
		u8 *comprbuf = nullptr;
		u16 comprtype = jffs2_compress(c, f, writebuf, &comprbuf, &datalen, &cdatalen);
		jffs2_raw_inode ri = {};
		jffs2_header_fill(&ri.header, JFFS2_NODETYPE_INODE, sizeof ri + cdatalen);
		ri.ino = f->inocache->ino;
		ri.version = ++f->highest_version;
		record_attributes_fill(&ri, f, u32(jffs2_vfs_inode(f)->size));
		ri.offset = offset;
		ri.csize = cdatalen;
		ri.dsize = datalen;
		ri.compr = u8(comprtype);
		ri.usercompr = u8(comprtype >> 8);
		record_crcs_fill(&ri, comprbuf, cdatalen);
		jffs2_full_dnode *new_fn = jffs2_write_dnode(c, f, &ri, comprbuf, cdatalen, ALLOC_GC);
		jffs2_compr_buffer_free(comprbuf, writebuf);
		if (IS_ERR(new_fn)) {
			printk(KERN_WARNING "jffs2: Error writing new dnode: %ld\n", PTR_ERR(new_fn));
			ret = int(PTR_ERR(new_fn));
			break;
		}
		ret = jffs2_fragtree_add_dnode(c, f, new_fn);
		offset += datalen;
		metadata_drop(c, f);
	}
	return ret;
}

int
jffs2_garbage_collect_dnode(jffs2_mount_state *c, jffs2_inode_state *f, u32 start, u32 end)
	REQUIRES(f->sem)
{
	u32 orig_start = start, orig_end = end;
	if (c->nr_free_blocks + c->nr_erasing_blocks > c->resv_blocks_gcmerge) {
		merge_range_widen(c, f, &start, &end);
		if (start > orig_start || end < orig_end)
			jffs2_bug();
	}
	// The page lock comes before the sem; alloc_sem keeps the inode's nodes still
	// meanwhile.
	mutex_unlock(&f->sem);
	void *pg = nullptr;
	u8 *page_data = jffs2_gc_fetch_page(c, f, start, &pg);
	mutex_lock(&f->sem);
	if (IS_ERR(page_data)) {
		printk(KERN_WARNING "jffs2: read_cache_page() returned error: %ld\n",
		       PTR_ERR(page_data));
		return int(PTR_ERR(page_data));
	}
	int ret = dnode_range_write(c, f, page_data, start, end, orig_end);
	jffs2_gc_release_page(c, page_data, &pg);
	return ret;
}

// ---- Directory entries ----

int
jffs2_garbage_collect_dirent(jffs2_mount_state *c, jffs2_inode_state *f, jffs2_dirent_entry *fd)
{
	inode *dir = jffs2_vfs_inode(f);
	jffs2_raw_dirent rd = {};
	rd.nsize = u8(strlen(fd->name));
	jffs2_header_fill(&rd.header, JFFS2_NODETYPE_DIRENT, sizeof rd + rd.nsize);
	rd.pino = f->inocache->ino;
	rd.version = ++f->highest_version;
	rd.ino = fd->ino;
	// Times set explicitly differ from each other: they are not spread into entries.
	rd.mctime = dir->mtime.tv_sec == dir->ctime.tv_sec ? u32(dir->mtime.tv_sec) : 0;
	rd.type = fd->type;
	rd.node_crc = jffs2_node_crc(&rd, offsetof(jffs2_raw_dirent, node_crc));
	rd.name_crc = crc32_le(0, fd->name, rd.nsize);
	u32 granted = 0;
	int ret = jffs2_reserve_space_gc(c, sizeof rd + rd.nsize, &granted,
					 jffs2_summary_dirent_size(rd.nsize));
	if (ret) {
		printk(KERN_WARNING "jffs2: jffs2_reserve_space_gc of %zd bytes for "
				    "garbage_collect_dirent failed: %d\n",
		       sizeof rd + rd.nsize, ret);
		return ret;
	}
	jffs2_dirent_entry *new_fd = jffs2_write_dirent(
		c, f, &rd, reinterpret_cast<const u8 *>(fd->name), rd.nsize, ALLOC_GC);
	if (IS_ERR(new_fd)) {
		printk(KERN_WARNING "jffs2: jffs2_write_dirent in garbage_collect_dirent failed: "
				    "%ld\n",
		       PTR_ERR(new_fd));
		return int(PTR_ERR(new_fd));
	}
	jffs2_dirent_list_add(c, new_fd, &f->dents);
	return 0;
}

// Whether an older real entry of fd's name survives, obsolete, in another block than fd's:
// nodes are never marked obsolete on the flash itself, so it would come back at the next
// mount without fd. buf holds len bytes, fd's node length.
bool
deleted_name_survives(jffs2_mount_state *c, jffs2_inode_state *f, jffs2_dirent_entry *fd,
		      u8 *buf, u32 len)
{
	u32 name_len = u32(strlen(fd->name));
	u32 name_crc = crc32_le(0, fd->name, name_len);
	u32 fd_block = ref_offset(fd->raw) / c->sector_size;
	auto *rd = reinterpret_cast<jffs2_raw_dirent *>(buf);
	auto *owner = reinterpret_cast<jffs2_node_ref *>(f->inocache);
	for (jffs2_node_ref *raw = f->inocache->nodes; raw != owner; raw = raw->next_in_ino) {
		_cond_resched();
		if (!ref_obsolete(raw) || ref_offset(raw) / c->sector_size == fd_block ||
		    jffs2_node_ref_length(c, nullptr, raw) != len)
			continue;
		size_t retlen = 0;
		int err = jffs2_flash_read(c, ref_offset(raw), len, &retlen, buf);
		if (err) {
			printk(KERN_WARNING "jffs2: %s(): Read error (%d) reading obsolete node at "
					    "%08x\n",
			       "jffs2_garbage_collect_deletion_dirent", err, ref_offset(raw));
			continue;
		}
		if (retlen != len) {
			printk(KERN_WARNING "jffs2: %s(): Short read (%zd not %u) reading header from "
					    "obsolete node at %08x\n",
			       "jffs2_garbage_collect_deletion_dirent", retlen, len, ref_offset(raw));
			continue;
		}
		if (rd->header.nodetype != JFFS2_NODETYPE_DIRENT || rd->name_crc != name_crc ||
		    rd->nsize != name_len || !rd->ino || sizeof *rd + name_len > len)
			continue;
		if (!memcmp(rd + 1, fd->name, name_len))
			return true;
	}
	return false;
}

int
jffs2_garbage_collect_deletion_dirent(jffs2_mount_state *c, jffs2_inode_state *f,
				      jffs2_dirent_entry *fd)
{
	u32 len = jffs2_node_ref_length(c, nullptr, fd->raw);
	u8 *buf = static_cast<u8 *>(kmalloc(len, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	mutex_lock(&c->erase_free_sem);
	bool needed = deleted_name_survives(c, f, fd, buf, len);
	mutex_unlock(&c->erase_free_sem);
	kfree(buf);
	if (needed)
		return jffs2_garbage_collect_dirent(c, f, fd);
	jffs2_dirent_entry **link = &f->dents;
	while (*link && *link != fd)
		link = &(*link)->next;
	if (*link)
		*link = fd->next;
	else
		printk(KERN_WARNING "jffs2: Deletion dirent \"%s\" not found in list for ino #%u\n",
		       fd->name, f->inocache->ino);
	jffs2_mark_node_obsolete(c, fd->raw);
	jffs2_free_dirent_entry(fd);
	return 0;
}

// The data node backing raw with the range of file it supplies, or null.
jffs2_full_dnode *
data_node_find(jffs2_inode_state *f, jffs2_node_ref *raw, u32 *start, u32 *end)
{
	jffs2_full_dnode *fn = nullptr;
	u32 found = 0;
	for (jffs2_node_frag *frag = frag_first(&f->fragtree); frag; frag = frag_next(frag)) {
		if (!frag->node || frag->node->raw != raw)
			continue;
		fn = frag->node;
		if (!found++)
			*start = frag->ofs;
		*end = frag_end(frag);
		if (found == fn->frags)
			break;
	}
	return fn;
}

int
data_node_collect(jffs2_mount_state *c, jffs2_inode_state *f, jffs2_node_ref *raw,
		  jffs2_full_dnode *fn, u32 start, u32 end) REQUIRES(f->sem)
{
	if (ref_state(raw) == REF_PRISTINE) {
		int ret = jffs2_gc_copy_pristine(c, f->inocache, raw);
		if (!ret)
			fn->raw = f->inocache->nodes;
		if (ret != -EBADFD)
			return ret;
	}
	// Data nodes never span pages: one that does is a hole.
	if (page_of(start) != page_of(end - 1))
		return jffs2_garbage_collect_hole(c, f, fn, start, end);
	return jffs2_garbage_collect_dnode(c, f, start, end);
}

int
dirent_node_collect(jffs2_inode_state *f, jffs2_mount_state *c, jffs2_node_ref *raw)
{
	jffs2_dirent_entry *fd = f->dents;
	while (fd && fd->raw != raw)
		fd = fd->next;
	if (fd)
		return fd->ino ? jffs2_garbage_collect_dirent(c, f, fd)
			       : jffs2_garbage_collect_deletion_dirent(c, f, fd);
	printk(KERN_WARNING "jffs2: Raw node at 0x%08x wasn't in node lists for ino #%u\n",
	       ref_offset(raw), f->inocache->ino);
	if (!ref_obsolete(raw))
		jffs2_bug();
	printk(KERN_WARNING "jffs2: But it's obsolete so we don't mind too much\n");
	return 0;
}

} // namespace

int
jffs2_gc_copy_pristine(jffs2_mount_state *c, jffs2_inode_cache *ic, jffs2_node_ref *raw)
{
	u32 len = jffs2_node_ref_length(c, nullptr, raw);
	u32 ask = ic && len > GC_MIN_NODE ? GC_MIN_NODE : len;
	u32 granted = 0;
	int ret = jffs2_reserve_space_gc(c, ask, &granted, len);
	if (ret)
		return ret;
	// Split across blocks it must be rewritten instead.
	if (granted < len)
		return -EBADFD;
	u8 *buf = static_cast<u8 *>(kmalloc(len, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	size_t retlen = 0;
	ret = jffs2_flash_read(c, ref_offset(raw), len, &retlen, buf);
	if (!ret && retlen != len)
		ret = -EIO;
	if (!ret && !pristine_node_checks_out(buf, len, ref_offset(raw), ic))
		ret = -EBADFD;
	if (!ret)
		ret = pristine_write(c, ic, raw, buf, len);
	kfree(buf);
	return ret;
}

int
jffs2_gc_live_node(jffs2_mount_state *c, jffs2_block *jeb, jffs2_node_ref *raw,
		   jffs2_inode_state *f)
{
	mutex_lock(&f->sem);
	spin_lock(&c->erase_completion_lock);
	// While the sem was awaited the node may have been superseded or its block finished.
	bool stale = c->gcblock != jeb || ref_obsolete(raw);
	spin_unlock(&c->erase_completion_lock);
	int ret = 0;
	u32 start = 0, end = 0;
	if (stale)
		ret = 0;
	else if (f->metadata && f->metadata->raw == raw)
		ret = jffs2_garbage_collect_metadata(c, f, f->metadata);
	else if (jffs2_full_dnode *fn = data_node_find(f, raw, &start, &end))
		ret = data_node_collect(c, f, raw, fn, start, end);
	else
		ret = dirent_node_collect(f, c, raw);
	mutex_unlock(&f->sem);
	return ret;
}

} // namespace kernel
