// Extended attributes of jffs2: datums and references on flash, their in-memory records and
// the mount's index of them. A datum's name and value are read from flash only when used
// and dropped again when the loaded ones pass a memory threshold; datums are shared by
// every inode carrying the same pair, counted by their references.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/xattr.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <lib/digest/crc32.h>
#include <lib/err.h>
#include <lib/string.h>

#include "../debug.h"
#include "../jffs2_internal.h"
#include "../scan/summary.h"
#include "../super.h"
#include "xattr.h"

namespace kernel {

namespace {

constexpr u32 XDATUM_MEM_THRESHOLD = 32768;
// Buckets of the mount build's temporary reference table.
constexpr u32 XREF_TMPHASH_SIZE = 128;

inline jffs2_node_ref *
chain_end(void *owner)
{
	return static_cast<jffs2_node_ref *>(owner);
}

inline bool
xattr_datum_dead(const jffs2_xattr_datum *xd)
{
	return xd->flags & JFFS2_XFLAGS_DEAD;
}

inline bool
xattr_ref_dead(const jffs2_xattr_ref *ref)
{
	return ref->xseqno & XREF_DELETE_MARKER;
}

inline u32
xattr_datum_totlen(u32 name_len, u32 value_len)
{
	return jffs2_pad(sizeof(jffs2_xattr_node) + name_len + 1 + value_len);
}

u32
xattr_datum_hashkey(u16 xprefix, const char *xname, const char *xvalue, u32 value_len)
{
	return crc32_le(xprefix, xname, strlen(xname)) ^ crc32_le(xprefix, xvalue, value_len);
}

bool
chain_has_unchecked(jffs2_node_ref *head, void *owner)
{
	for (jffs2_node_ref *raw = head; raw != chain_end(owner); raw = raw->next_in_ino)
		if (ref_state(raw) == REF_UNCHECKED)
			return true;
	return false;
}

// The owner's nodes are known good now: unchecked space becomes used, the newest node is
// pristine and the older ones normal. Obsolete nodes stay obsolete.
void
chain_mark_checked(jffs2_mount_state *c, jffs2_node_ref *head, void *owner)
{
	spin_lock(&c->erase_completion_lock);
	for (jffs2_node_ref *raw = head; raw != chain_end(owner); raw = raw->next_in_ino) {
		if (ref_obsolete(raw))
			continue;
		if (ref_state(raw) == REF_UNCHECKED) {
			jffs2_block *jeb = jffs2_block_of(c, ref_offset(raw));
			u32 len = jffs2_node_ref_length(c, jeb, raw);
			c->unchecked_size -= len;
			c->used_size += len;
			jeb->unchecked_size -= len;
			jeb->used_size += len;
		}
		ref_set_state(raw, raw == head ? REF_PRISTINE : REF_NORMAL);
	}
	spin_unlock(&c->erase_completion_lock);
}

// A flash read of exactly len bytes: 0, the read's error or -EIO when short.
int
read_exact(jffs2_mount_state *c, u32 offset, size_t len, void *buf, size_t *readlen)
{
	int rc = jffs2_flash_read(c, offset, len, readlen, static_cast<u8 *>(buf));
	if (!rc && *readlen != len)
		rc = -EIO;
	return rc;
}

// ---- datums ----

void
unload_xattr_datum(jffs2_mount_state *c, jffs2_xattr_datum *xd)
{
	if (xd->xname) {
		c->xdatum_mem_usage -= xd->name_len + 1 + xd->value_len;
		kfree(xd->xname);
	}
	list_del_init(&xd->xindex);
	xd->hashkey = 0;
	xd->xname = nullptr;
	xd->xvalue = nullptr;
}

// Unloads datums that were not used since the last pass over their bucket until the loaded
// ones take 4/5 of what they took.
void
reclaim_xattr_datum(jffs2_mount_state *c)
{
	if (c->xdatum_mem_usage < c->xdatum_mem_threshold)
		return;
	u32 before = c->xdatum_mem_usage;
	u32 target = before * 4 / 5;
	for (u32 n = 0; n < JFFS2_XATTRINDEX_HASHSIZE && c->xdatum_mem_usage > target; n++) {
		list_link *bucket = &c->xattrindex[c->xdatum_reclaim_index];
		jffs2_xattr_datum *xd, *tmp;
		list_for_each_entry_safe(xd, tmp, bucket, xindex) {
			if (xd->flags & JFFS2_XFLAGS_HOT) {
				xd->flags &= ~JFFS2_XFLAGS_HOT;
			} else if (!(xd->flags & JFFS2_XFLAGS_BIND)) {
				unload_xattr_datum(c, xd);
				if (c->xdatum_mem_usage <= target)
					break;
			}
		}
		c->xdatum_reclaim_index = (c->xdatum_reclaim_index + 1) % JFFS2_XATTRINDEX_HASHSIZE;
	}
	JFFS2_NOTICE("xdatum_mem_usage from %u byte to %u byte (%u byte reclaimed)\n", before,
		     c->xdatum_mem_usage, before - c->xdatum_mem_usage);
}

// 0 when the datum's newest node is sound, 1 when it is corrupted (the datum is then
// invalid), or a read error.
int
do_verify_xattr_datum(jffs2_mount_state *c, jffs2_xattr_datum *xd)
{
	u32 offset = ref_offset(xd->node);
	if (ref_state(xd->node) != REF_PRISTINE) {
		jffs2_xattr_node rx;
		size_t readlen = 0;
		int rc = read_exact(c, offset, sizeof rx, &rx, &readlen);
		if (rc) {
			JFFS2_WARNING("jffs2_flash_read()=%d, req=%zu, read=%zu at %#08x\n", rc,
				      sizeof rx, readlen, offset);
			return rc;
		}
		u32 crc = jffs2_node_crc(&rx, offsetof(jffs2_xattr_node, node_crc));
		if (crc != rx.node_crc) {
			JFFS2_ERROR("node CRC failed at %#08x, read=%#08x, calc=%#08x\n", offset,
				    rx.header.hdr_crc, crc);
			xd->flags |= JFFS2_XFLAGS_INVALID;
			return 1;
		}
		u32 totlen = xattr_datum_totlen(rx.name_len, rx.value_len);
		if (rx.header.magic != JFFS2_MAGIC_BITMASK ||
		    rx.header.nodetype != JFFS2_NODETYPE_XATTR || rx.header.totlen != totlen ||
		    rx.xid != xd->xid || rx.version != xd->version) {
			JFFS2_ERROR("inconsistent xdatum at %#08x, magic=%#04x/%#04x, "
				    "nodetype=%#04x/%#04x, totlen=%u/%u, xid=%u/%u, version=%u/%u\n",
				    offset, rx.header.magic, JFFS2_MAGIC_BITMASK, rx.header.nodetype,
				    JFFS2_NODETYPE_XATTR, rx.header.totlen, totlen, rx.xid, xd->xid,
				    rx.version, xd->version);
			xd->flags |= JFFS2_XFLAGS_INVALID;
			return 1;
		}
		xd->xprefix = rx.xprefix;
		xd->name_len = rx.name_len;
		xd->value_len = rx.value_len;
		xd->data_crc = rx.data_crc;
	}
	chain_mark_checked(c, xd->node, xd);
	list_del_init(&xd->xindex);
	return 0;
}

int
do_load_xattr_datum(jffs2_mount_state *c, jffs2_xattr_datum *xd)
{
	if (chain_has_unchecked(xd->node, xd)) {
		int rc = do_verify_xattr_datum(c, xd);
		if (rc)
			return rc;
	}
	u32 length = xd->name_len + 1 + xd->value_len;
	auto *data = static_cast<char *>(kmalloc(length, GFP_KERNEL));
	if (!data)
		return -ENOMEM;
	u32 offset = ref_offset(xd->node) + sizeof(jffs2_xattr_node);
	size_t readlen = 0;
	int rc = read_exact(c, offset, length, data, &readlen);
	if (rc) {
		JFFS2_WARNING("jffs2_flash_read() returned %d, request=%d, readlen=%zu, at %#08x\n",
			      rc, int(length), readlen, offset);
		kfree(data);
		return rc;
	}
	data[xd->name_len] = 0;
	u32 crc = crc32_le(0, data, length);
	if (crc != xd->data_crc) {
		JFFS2_WARNING("node CRC failed (JFFS2_NODETYPE_XATTR) at %#08x, read: 0x%08x "
			      "calculated: 0x%08x\n",
			      offset, xd->data_crc, crc);
		kfree(data);
		xd->flags |= JFFS2_XFLAGS_INVALID;
		return 1;
	}
	xd->flags |= JFFS2_XFLAGS_HOT;
	xd->xname = data;
	xd->xvalue = data + xd->name_len + 1;
	c->xdatum_mem_usage += length;
	xd->hashkey = xattr_datum_hashkey(xd->xprefix, xd->xname, xd->xvalue, xd->value_len);
	list_del_init(&xd->xindex);
	list_add(&xd->xindex, &c->xattrindex[xd->hashkey % JFFS2_XATTRINDEX_HASHSIZE]);
	return 0;
}

// Reclaims loaded datums other than xd, which the caller is about to use.
void
reclaim_sparing(jffs2_mount_state *c, jffs2_xattr_datum *xd)
{
	u8 bound = xd->flags & JFFS2_XFLAGS_BIND;
	xd->flags |= JFFS2_XFLAGS_BIND;
	reclaim_xattr_datum(c);
	xd->flags = u8((xd->flags & ~JFFS2_XFLAGS_BIND) | bound);
}

// 0 with the name and value in memory, 1 for a corrupted datum, or an error; xattr_sem held.
int
load_xattr_datum(jffs2_mount_state *c, jffs2_xattr_datum *xd)
{
	if (xd->xname)
		return 0;
	if (xd->flags & JFFS2_XFLAGS_INVALID)
		return 1;
	if (xattr_datum_dead(xd))
		jffs2_bug();
	int rc = do_load_xattr_datum(c, xd);
	if (!rc)
		reclaim_sparing(c, xd);
	return rc;
}

int
save_xattr_datum(jffs2_mount_state *c, jffs2_xattr_datum *xd)
{
	if (!xd->xname || xattr_datum_dead(xd) || (xd->flags & JFFS2_XFLAGS_INVALID))
		jffs2_bug();
	u32 datalen = xd->name_len + 1 + xd->value_len;
	u32 totlen = xattr_datum_totlen(xd->name_len, xd->value_len);
	u32 phys_ofs = jffs2_block_write_offset(c, c->nextblock);
	jffs2_xattr_node rx = {};
	jffs2_header_fill(&rx.header, JFFS2_NODETYPE_XATTR, totlen);
	rx.xid = xd->xid;
	rx.version = ++xd->version;
	rx.xprefix = u8(xd->xprefix);
	rx.name_len = u8(xd->name_len);
	rx.value_len = u16(xd->value_len);
	rx.data_crc = crc32_le(0, xd->xname, datalen);
	rx.node_crc = jffs2_node_crc(&rx, offsetof(jffs2_xattr_node, node_crc));
	mtd_vec vecs[2] = {{&rx, sizeof rx}, {xd->xname, datalen}};
	size_t length = 0;
	int rc = jffs2_flash_writev(c, vecs, 2, phys_ofs, &length, 0);
	if (rc || length != sizeof rx + datalen) {
		JFFS2_WARNING("jffs2_flash_writev()=%d, req=%u, wrote=%zu, at %#08x\n", rc, totlen,
			      length, phys_ofs);
		if (length)
			jffs2_node_ref_add_written(c, phys_ofs | REF_OBSOLETE, totlen, nullptr);
		return rc ? rc : -EIO;
	}
	jffs2_node_ref *raw = jffs2_node_ref_add_written(c, phys_ofs | REF_PRISTINE, totlen, xd);
	return IS_ERR(raw) ? int(PTR_ERR(raw)) : 0;
}

// A loaded datum equal to (xprefix, xname, xvalue) gains a reference; else a new one is
// written. An error pointer on failure.
jffs2_xattr_datum *
create_xattr_datum(jffs2_mount_state *c, u16 xprefix, const char *xname, const char *xvalue,
		   u32 xsize)
{
	u32 hashkey = xattr_datum_hashkey(xprefix, xname, xvalue, xsize);
	u32 name_len = strlen(xname);
	list_link *bucket = &c->xattrindex[hashkey % JFFS2_XATTRINDEX_HASHSIZE];
	jffs2_xattr_datum *xd;
	list_for_each_entry(xd, bucket, xindex) {
		if (xd->hashkey == hashkey && xd->xprefix == xprefix && xd->value_len == xsize &&
		    !strcmp(xd->xname, xname) && !memcmp(xd->xvalue, xvalue, xsize)) {
			atomic_inc(&xd->refcnt);
			return xd;
		}
	}
	xd = jffs2_alloc_xattr_datum();
	if (!xd)
		return static_cast<jffs2_xattr_datum *>(ERR_PTR(-ENOMEM));
	auto *data = static_cast<char *>(kmalloc(name_len + 1 + xsize, GFP_KERNEL));
	if (!data) {
		jffs2_free_xattr_datum(xd);
		return static_cast<jffs2_xattr_datum *>(ERR_PTR(-ENOMEM));
	}
	memcpy(data, xname, name_len + 1);
	memcpy(data + name_len + 1, xvalue, xsize);
	atomic_set(&xd->refcnt, 1);
	xd->xid = ++c->highest_xid;
	xd->flags |= JFFS2_XFLAGS_HOT;
	xd->xprefix = xprefix;
	xd->hashkey = hashkey;
	xd->xname = data;
	xd->xvalue = data + name_len + 1;
	xd->name_len = name_len;
	xd->value_len = xsize;
	xd->data_crc = crc32_le(0, data, name_len + 1 + xsize);
	int rc = save_xattr_datum(c, xd);
	if (rc) {
		kfree(data);
		jffs2_free_xattr_datum(xd);
		return static_cast<jffs2_xattr_datum *>(ERR_PTR(rc));
	}
	list_add(&xd->xindex, bucket);
	c->xdatum_mem_usage += name_len + 1 + xsize;
	reclaim_sparing(c, xd);
	return xd;
}

// Nodes nothing will read again count as dirty at once, or the collector, which picks
// blocks by their dirt, might never come to reclaim them.
void
obsolete_chain(jffs2_mount_state *c, jffs2_node_ref *head, void *owner)
{
	for (jffs2_node_ref *raw = head; raw != chain_end(owner); raw = raw->next_in_ino)
		jffs2_mark_node_obsolete(c, raw);
}

// One reference less; the last one makes the datum dead (kept while its nodes are on flash).
void
unrefer_xattr_datum(jffs2_mount_state *c, jffs2_xattr_datum *xd)
{
	if (atomic_sub_return(1, &xd->refcnt))
		return;
	obsolete_chain(c, xd->node, xd);
	spin_lock(&c->erase_completion_lock);
	unload_xattr_datum(c, xd);
	xd->flags |= JFFS2_XFLAGS_DEAD;
	if (xd->node == chain_end(xd))
		jffs2_free_xattr_datum(xd);
	else
		list_add(&xd->xindex, &c->xattr_dead_list);
	spin_unlock(&c->erase_completion_lock);
}

// ---- references ----

// 0 when the reference's newest node is sound (its numbers then known), 1 when corrupted,
// or a read error.
int
verify_xattr_ref(jffs2_mount_state *c, jffs2_xattr_ref *ref)
{
	if (ref_state(ref->node) == REF_UNCHECKED) {
		u32 offset = ref_offset(ref->node);
		jffs2_xref_node rr;
		size_t readlen = 0;
		int rc = read_exact(c, offset, sizeof rr, &rr, &readlen);
		if (rc) {
			JFFS2_WARNING("jffs2_flash_read()=%d, req=%zu, read=%zu, at %#08x\n", rc,
				      sizeof rr, readlen, offset);
			return rc;
		}
		u32 crc = jffs2_node_crc(&rr, offsetof(jffs2_xref_node, node_crc));
		if (crc != rr.node_crc) {
			JFFS2_ERROR("node CRC failed at %#08x, read=%#08x, calc=%#08x\n", offset,
				    rr.node_crc, crc);
			return 1;
		}
		if (rr.header.magic != JFFS2_MAGIC_BITMASK ||
		    rr.header.nodetype != JFFS2_NODETYPE_XREF || rr.header.totlen != sizeof rr) {
			JFFS2_ERROR("inconsistent xref at %#08x, magic=%#04x/%#04x, "
				    "nodetype=%#04x/%#04x, totlen=%u/%zu\n",
				    offset, rr.header.magic, JFFS2_MAGIC_BITMASK, rr.header.nodetype,
				    JFFS2_NODETYPE_XREF, rr.header.totlen, sizeof rr);
			return 1;
		}
		ref->ino = rr.ino;
		ref->xid = rr.xid;
		ref->xseqno = rr.seqno;
		if (ref->xseqno > c->highest_xseqno)
			c->highest_xseqno = ref->xseqno & ~XREF_DELETE_MARKER;
	}
	chain_mark_checked(c, ref->node, ref);
	return 0;
}

// A deletion the collector moves keeps its number (keep_seqno): a new one would outrank a
// live reference to the same inode and datum made after the deletion.
int
save_xattr_ref(jffs2_mount_state *c, jffs2_xattr_ref *ref, bool keep_seqno = false)
{
	u32 phys_ofs = jffs2_block_write_offset(c, c->nextblock);
	jffs2_xref_node rr = {};
	jffs2_header_fill(&rr.header, JFFS2_NODETYPE_XREF, sizeof rr);
	u32 xseqno = keep_seqno ? ref->xseqno : (c->highest_xseqno += 2);
	if (xattr_ref_dead(ref)) {
		xseqno |= XREF_DELETE_MARKER;
		rr.ino = ref->ino;
		rr.xid = ref->xid;
	} else {
		rr.ino = ref->ic->ino;
		rr.xid = ref->xd->xid;
	}
	rr.seqno = xseqno;
	rr.node_crc = jffs2_node_crc(&rr, offsetof(jffs2_xref_node, node_crc));
	size_t length = 0;
	int rc = jffs2_flash_write(c, phys_ofs, sizeof rr, &length, reinterpret_cast<u8 *>(&rr));
	if (rc || length != sizeof rr) {
		JFFS2_WARNING("jffs2_flash_write() returned %d, request=%zu, retlen=%zu, at %#08x\n",
			      rc, sizeof rr, length, phys_ofs);
		if (length)
			jffs2_node_ref_add_written(c, phys_ofs | REF_OBSOLETE, jffs2_pad(sizeof rr),
						   nullptr);
		return rc ? rc : -EIO;
	}
	ref->xseqno = xseqno;
	jffs2_node_ref *raw =
		jffs2_node_ref_add_written(c, phys_ofs | REF_PRISTINE, jffs2_pad(sizeof rr), ref);
	return IS_ERR(raw) ? int(PTR_ERR(raw)) : 0;
}

jffs2_xattr_ref *
create_xattr_ref(jffs2_mount_state *c, jffs2_inode_cache *ic, jffs2_xattr_datum *xd)
{
	jffs2_xattr_ref *ref = jffs2_alloc_xattr_ref();
	if (!ref)
		return static_cast<jffs2_xattr_ref *>(ERR_PTR(-ENOMEM));
	ref->ic = ic;
	ref->xd = xd;
	int rc = save_xattr_ref(c, ref);
	if (rc) {
		jffs2_free_xattr_ref(ref);
		return static_cast<jffs2_xattr_ref *>(ERR_PTR(rc));
	}
	ref->next = ic->xref;
	ic->xref = ref;
	return ref;
}

void
push_dead_ref(jffs2_mount_state *c, jffs2_xattr_ref *ref)
{
	spin_lock(&c->erase_completion_lock);
	ref->next = c->xref_dead_list;
	c->xref_dead_list = ref;
	spin_unlock(&c->erase_completion_lock);
}

u32
chain_live_nodes(jffs2_node_ref *head, void *owner)
{
	u32 n = 0;
	for (jffs2_node_ref *raw = head; raw != chain_end(owner); raw = raw->next_in_ino)
		n += !ref_obsolete(raw);
	return n;
}

// Deletes an unlinked reference in memory only. A lone live node becomes dirt: a newer
// reference of the same name outranks it, and without its datum it is an orphan at the
// next mount. Older nodes merged in at the mount may include a deletion that must outlive
// them, so such a chain is left to the collector.
void
delete_xattr_ref(jffs2_mount_state *c, jffs2_xattr_ref *ref)
{
	jffs2_xattr_datum *xd = ref->xd;
	u32 ino = ref->ic->ino;
	if (chain_live_nodes(ref->node, ref) == 1)
		obsolete_chain(c, ref->node, ref);
	ref->xseqno |= XREF_DELETE_MARKER;
	ref->ino = ino;
	ref->xid = xd->xid;
	push_dead_ref(c, ref);
	unrefer_xattr_datum(c, xd);
}

// Unlinks ref from the list at *link, deletes it in memory.
void
drop_xattr_ref(jffs2_mount_state *c, jffs2_xattr_ref **link)
{
	jffs2_xattr_ref *ref = *link;
	*link = ref->next;
	delete_xattr_ref(c, ref);
}

// Where the list of ic points to ref, or null.
jffs2_xattr_ref **
find_ref_link(jffs2_inode_cache *ic, jffs2_xattr_ref *ref)
{
	for (jffs2_xattr_ref **link = &ic->xref; *link; link = &(*link)->next)
		if (*link == ref)
			return link;
	return nullptr;
}

// ---- inode references ----

// Loads the datum of *link; a corrupted one takes its reference with it (*dropped set).
int
load_ref_datum(jffs2_mount_state *c, jffs2_xattr_ref **link, bool *dropped)
{
	*dropped = false;
	int rc = load_xattr_datum(c, (*link)->xd);
	if (rc > 0) {
		drop_xattr_ref(c, link);
		*dropped = true;
		return 0;
	}
	return rc;
}

// One pass of the duplicate check: 1 when it changed the list (walk again), 0 when done.
int
check_refs_once(jffs2_mount_state *c, jffs2_inode_cache *ic)
{
	bool dropped;
	for (jffs2_xattr_ref **link = &ic->xref; *link; link = &(*link)->next) {
		int rc = load_ref_datum(c, link, &dropped);
		if (rc || dropped)
			return rc ? rc : 1;
		jffs2_xattr_datum *xd = (*link)->xd;
		for (jffs2_xattr_ref **cmp = &(*link)->next; *cmp; cmp = &(*cmp)->next) {
			xd->flags |= JFFS2_XFLAGS_BIND;
			rc = load_ref_datum(c, cmp, &dropped);
			xd->flags &= ~JFFS2_XFLAGS_BIND;
			if (rc || dropped)
				return rc ? rc : 1;
			jffs2_xattr_datum *other = (*cmp)->xd;
			if (xd->xprefix != other->xprefix || strcmp(xd->xname, other->xname))
				continue;
			drop_xattr_ref(c, (*link)->xseqno > (*cmp)->xseqno ? cmp : link);
			return 1;
		}
	}
	return 0;
}

// Readers share xattr_sem; one that meets a datum not yet loaded cannot load it under a
// shared hold, so it retakes the semaphore for writing and walks again.
void
xattr_sem_retake_for_writing(jffs2_mount_state *c, bool *writing)
	RELEASE_SHARED(c->xattr_sem) ACQUIRE(c->xattr_sem)
{
	up_read(&c->xattr_sem);
	down_write(&c->xattr_sem);
	*writing = true;
}

// Unchecked, as are get and list, which use it: how the semaphore is held is chosen at run
// time.
void
xattr_sem_release(jffs2_mount_state *c, bool writing) RELEASE_GENERIC(c->xattr_sem)
	NO_THREAD_SAFETY_ANALYSIS
{
	if (writing)
		up_write(&c->xattr_sem);
	else
		up_read(&c->xattr_sem);
}

// Finds the reference of (xprefix, xname) in ic's list, loading datums on the way: the link
// to it, null when absent, or an error pointer.
jffs2_xattr_ref **
find_named_ref(jffs2_mount_state *c, jffs2_inode_cache *ic, u16 xprefix, const char *xname,
	       bool writing)
{
retry:
	for (jffs2_xattr_ref **link = &ic->xref; *link; link = &(*link)->next) {
		jffs2_xattr_datum *xd = (*link)->xd;
		if (xd->xprefix != xprefix)
			continue;
		if (!writing && !xd->xname)
			return static_cast<jffs2_xattr_ref **>(ERR_PTR(-EAGAIN));
		bool dropped;
		int rc = load_ref_datum(c, link, &dropped);
		if (rc)
			return static_cast<jffs2_xattr_ref **>(ERR_PTR(rc));
		if (dropped)
			goto retry;
		if (!strcmp(xd->xname, xname))
			return link;
	}
	return nullptr;
}

jffs2_inode_cache *
inode_cache_of(inode *node)
{
	return jffs2_state_of(node)->inocache;
}

// Writes a dead copy of ref, already unlinked from ic, so that its removal survives a
// remount (its live node stays valid on flash); the ref then waits on the dead list. On
// failure ref is left as it was.
int
save_dead_ref(jffs2_mount_state *c, jffs2_inode_cache *ic, jffs2_xattr_ref *ref)
{
	jffs2_xattr_datum *xd = ref->xd;
	ref->ino = ic->ino;
	ref->xid = xd->xid;
	ref->xseqno |= XREF_DELETE_MARKER;
	int rc = save_xattr_ref(c, ref);
	if (rc) {
		ref->ic = ic;
		ref->xd = xd;
		ref->xseqno &= ~XREF_DELETE_MARKER;
		return rc;
	}
	push_dead_ref(c, ref);
	unrefer_xattr_datum(c, xd);
	return 0;
}

// Removes the reference at *link, writing a dead copy so the removal survives a remount.
int
remove_named_ref(jffs2_mount_state *c, jffs2_inode_cache *ic, jffs2_xattr_ref **link)
{
	jffs2_xattr_ref *ref = *link;
	*link = ref->next;
	int rc = save_dead_ref(c, ic, ref);
	if (rc)
		*link = ref;
	return rc;
}

// Attaches xd to ic in place of old (may be null); a reservation for two references is held
// when old is given. The replaced reference is written dead unless it names the same datum
// (the new one then outranks it by name and datum alike): otherwise, once the new one is
// removed in turn, the old value would come back at the next mount.
int
replace_ref(jffs2_mount_state *c, jffs2_inode_cache *ic, jffs2_xattr_ref *old,
	    jffs2_xattr_datum *xd)
{
	jffs2_xattr_ref **link = old ? find_ref_link(ic, old) : nullptr;
	if (link)
		*link = old->next;
	jffs2_xattr_ref *ref = create_xattr_ref(c, ic, xd);
	if (IS_ERR(ref)) {
		if (link) {
			old->next = ic->xref;
			ic->xref = old;
		}
		unrefer_xattr_datum(c, xd);
		return int(PTR_ERR(ref));
	}
	if (!link)
		return 0;
	// The reservation holds a ref slot for one node: the dead copy needs one of its own.
	if (old->xd == xd || !c->nextblock || jffs2_node_refs_reserve(c, c->nextblock, 1) ||
	    save_dead_ref(c, ic, old))
		delete_xattr_ref(c, old);
	return 0;
}

// During the mount datums sit in the index by xid.
jffs2_xattr_datum *
find_scanned_datum(jffs2_mount_state *c, u32 xid)
{
	jffs2_xattr_datum *xd;
	list_for_each_entry(xd, &c->xattrindex[xid % JFFS2_XATTRINDEX_HASHSIZE], xindex)
		if (xd->xid == xid)
			return xd;
	return nullptr;
}

} // namespace

// ---- mount ----

void
jffs2_init_xattr_subsystem(jffs2_mount_state *c)
{
	for (list_link &bucket : c->xattrindex)
		list_init(&bucket);
	list_init(&c->xattr_unchecked);
	list_init(&c->xattr_dead_list);
	c->xref_dead_list = nullptr;
	c->xref_temp = nullptr;
	__init_rwsem(&c->xattr_sem, "&c->xattr_sem", nullptr);
	c->highest_xid = 0;
	c->highest_xseqno = 0;
	c->xdatum_mem_usage = 0;
	c->xdatum_mem_threshold = XDATUM_MEM_THRESHOLD;
	c->xdatum_reclaim_index = 0;
}

jffs2_xattr_datum *
jffs2_setup_xattr_datum(jffs2_mount_state *c, u32 xid, u32 version)
{
	if (!(c->flags & (JFFS2_SB_FLAG_SCANNING | JFFS2_SB_FLAG_BUILDING)))
		jffs2_bug();
	jffs2_xattr_datum *xd = find_scanned_datum(c, xid);
	if (xd)
		return xd;
	xd = jffs2_alloc_xattr_datum();
	if (!xd)
		return static_cast<jffs2_xattr_datum *>(ERR_PTR(-ENOMEM));
	xd->xid = xid;
	xd->version = version;
	if (xid > c->highest_xid)
		c->highest_xid = xid;
	list_add_tail(&xd->xindex, &c->xattrindex[xid % JFFS2_XATTRINDEX_HASHSIZE]);
	return xd;
}

namespace {

struct xattr_build_counts {
	u32 xdatum;
	u32 xdatum_unchecked;
	u32 xdatum_orphan;
	u32 xref;
	u32 xref_dead;
	u32 xref_orphan;
};

// Takes the scan's references into a table, one record per (ino, xid): the newest node is
// the head, older ones follow it.
void
merge_scanned_refs(jffs2_mount_state *c, jffs2_xattr_ref **table)
{
	jffs2_xattr_ref *next;
	for (jffs2_xattr_ref *ref = c->xref_temp; ref; ref = next) {
		next = ref->next;
		if (ref_state(ref->node) != REF_PRISTINE && verify_xattr_ref(c, ref)) {
			jffs2_node_ref *raw = ref->node;
			raw->next_in_ino = nullptr;
			jffs2_mark_node_obsolete(c, raw);
			jffs2_free_xattr_ref(ref);
			continue;
		}
		// A reference to a datum or inode no longer on flash must not bind to a new one
		// that reuses its number.
		if (ref->xid > c->highest_xid)
			c->highest_xid = ref->xid;
		if (ref->ino > c->highest_ino)
			c->highest_ino = ref->ino;
		jffs2_xattr_ref **slot = &table[(ref->ino ^ ref->xid) % XREF_TMPHASH_SIZE];
		jffs2_xattr_ref *tmp = *slot;
		while (tmp && !(tmp->ino == ref->ino && tmp->xid == ref->xid))
			tmp = tmp->next;
		if (!tmp) {
			ref->next = *slot;
			*slot = ref;
			continue;
		}
		jffs2_node_ref *raw = ref->node;
		if (ref->xseqno > tmp->xseqno) {
			tmp->xseqno = ref->xseqno;
			raw->next_in_ino = tmp->node;
			tmp->node = raw;
		} else {
			raw->next_in_ino = tmp->node->next_in_ino;
			tmp->node->next_in_ino = raw;
		}
		jffs2_free_xattr_ref(ref);
	}
	c->xref_temp = nullptr;
}

void
bind_merged_refs(jffs2_mount_state *c, jffs2_xattr_ref **table, xattr_build_counts *n)
{
	for (u32 i = 0; i < XREF_TMPHASH_SIZE; i++) {
		jffs2_xattr_ref *next;
		for (jffs2_xattr_ref *ref = table[i]; ref; ref = next) {
			next = ref->next;
			if (xattr_ref_dead(ref)) {
				// A deletion with no older node left to hide has done its work.
				if (chain_live_nodes(ref->node, ref) == 1)
					obsolete_chain(c, ref->node, ref);
				ref->next = c->xref_dead_list;
				c->xref_dead_list = ref;
				n->xref_dead++;
				continue;
			}
			jffs2_xattr_datum *xd = find_scanned_datum(c, ref->xid);
			// The root may have no node of its own, only attributes.
			jffs2_inode_cache *ic = ref->ino == JFFS2_ROOT_INO
							? jffs2_scan_make_ino_cache(c, ref->ino)
							: jffs2_inode_cache_find(c, ref->ino);
			if (!xd || !ic || !ic->pino_nlink) {
				// Nothing can bind these nodes again.
				obsolete_chain(c, ref->node, ref);
				ref->xseqno |= XREF_DELETE_MARKER;
				ref->next = c->xref_dead_list;
				c->xref_dead_list = ref;
				n->xref_orphan++;
				continue;
			}
			ref->xd = xd;
			ref->ic = ic;
			atomic_inc(&xd->refcnt);
			ref->next = ic->xref;
			ic->xref = ref;
			n->xref++;
		}
	}
}

// Datums leave the index until loaded; unreferenced and unchecked ones wait on the
// unchecked list for the collector.
void
classify_datums(jffs2_mount_state *c, xattr_build_counts *n)
{
	for (list_link &bucket : c->xattrindex) {
		jffs2_xattr_datum *xd, *tmp;
		list_for_each_entry_safe(xd, tmp, &bucket, xindex) {
			n->xdatum++;
			list_del_init(&xd->xindex);
			if (!atomic_read(&xd->refcnt)) {
				xd->flags |= JFFS2_XFLAGS_DEAD;
				list_add(&xd->xindex, &c->xattr_unchecked);
				n->xdatum_orphan++;
			} else if (chain_has_unchecked(xd->node, xd)) {
				list_add(&xd->xindex, &c->xattr_unchecked);
				n->xdatum_unchecked++;
			}
		}
	}
}

void
free_datum_list(jffs2_mount_state *c, list_link *head)
{
	jffs2_xattr_datum *xd, *tmp;
	list_for_each_entry_safe(xd, tmp, head, xindex) {
		unload_xattr_datum(c, xd);
		jffs2_free_xattr_datum(xd);
	}
}

void
free_ref_list(jffs2_xattr_ref **head)
{
	while (jffs2_xattr_ref *ref = *head) {
		*head = ref->next;
		jffs2_free_xattr_ref(ref);
	}
}

} // namespace

int
jffs2_build_xattr_subsystem(jffs2_mount_state *c)
{
	if (!(c->flags & JFFS2_SB_FLAG_BUILDING))
		jffs2_bug();
	auto **table = static_cast<jffs2_xattr_ref **>(
		kzalloc(XREF_TMPHASH_SIZE * sizeof(jffs2_xattr_ref *), GFP_KERNEL));
	if (!table)
		return -ENOMEM;
	xattr_build_counts n = {};
	merge_scanned_refs(c, table);
	bind_merged_refs(c, table, &n);
	kfree(table);
	classify_datums(c, &n);
	JFFS2_NOTICE("complete building xattr subsystem, %u of xdatum (%u unchecked, %u orphan) "
		     "and %u of xref (%u dead, %u orphan) found.\n",
		     n.xdatum, n.xdatum_unchecked, n.xdatum_orphan,
		     n.xref + n.xref_dead + n.xref_orphan, n.xref_dead, n.xref_orphan);
	return 0;
}

void
jffs2_clear_xattr_subsystem(jffs2_mount_state *c)
{
	free_ref_list(&c->xref_temp);
	free_ref_list(&c->xref_dead_list);
	for (list_link &bucket : c->xattrindex)
		free_datum_list(c, &bucket);
	free_datum_list(c, &c->xattr_dead_list);
	free_datum_list(c, &c->xattr_unchecked);
}

// ---- inode life ----

int
jffs2_inode_xattr_check(jffs2_mount_state *c, jffs2_inode_cache *ic)
{
	if (ic->flags & INO_FLAGS_XATTR_CHECKED)
		return 0;
	down_write(&c->xattr_sem);
	int rc;
	while ((rc = check_refs_once(c, ic)) == 1)
		;
	if (!rc)
		ic->flags |= INO_FLAGS_XATTR_CHECKED;
	up_write(&c->xattr_sem);
	return rc;
}

void
jffs2_xattr_delete_inode(jffs2_mount_state *c, jffs2_inode_cache *ic)
{
	if (!ic || ic->pino_nlink)
		return;
	down_write(&c->xattr_sem);
	while (ic->xref)
		drop_xattr_ref(c, &ic->xref);
	up_write(&c->xattr_sem);
}

void
jffs2_xattr_free_inode(jffs2_mount_state *c, jffs2_inode_cache *ic)
{
	down_write(&c->xattr_sem);
	while (jffs2_xattr_ref *ref = ic->xref) {
		ic->xref = ref->next;
		jffs2_xattr_datum *xd = ref->xd;
		if (!atomic_sub_return(1, &xd->refcnt)) {
			unload_xattr_datum(c, xd);
			jffs2_free_xattr_datum(xd);
		}
		jffs2_free_xattr_ref(ref);
	}
	up_write(&c->xattr_sem);
}

// ---- attribute operations ----

int
jffs2_xattr_get(inode *node, u16 xprefix, const char *xname, char *buffer, size_t size)
	NO_THREAD_SAFETY_ANALYSIS
{
	jffs2_mount_state *c = jffs2_mount_of(node->sb);
	jffs2_inode_cache *ic = inode_cache_of(node);
	int rc = jffs2_inode_xattr_check(c, ic);
	if (rc)
		return rc;
	bool writing = false;
	down_read(&c->xattr_sem);
	jffs2_xattr_ref **link;
	while ((link = find_named_ref(c, ic, xprefix, xname, writing)) == ERR_PTR(-EAGAIN))
		xattr_sem_retake_for_writing(c, &writing);
	if (IS_ERR(link)) {
		rc = int(PTR_ERR(link));
	} else if (!link) {
		rc = -ENODATA;
	} else {
		jffs2_xattr_datum *xd = (*link)->xd;
		xd->flags |= JFFS2_XFLAGS_HOT;
		rc = int(xd->value_len);
		if (buffer) {
			if (size < xd->value_len)
				rc = -ERANGE;
			else
				memcpy(buffer, xd->xvalue, xd->value_len);
		}
	}
	xattr_sem_release(c, writing);
	return rc;
}

int
do_jffs2_setxattr(inode *node, u16 xprefix, const char *xname, const char *buffer, size_t size,
		  int flags)
{
	jffs2_mount_state *c = jffs2_mount_of(node->sb);
	jffs2_inode_cache *ic = inode_cache_of(node);
	// The on-flash lengths are 8 and 16 bits wide.
	if (strlen(xname) > 255 || size > 0xffff)
		return -ERANGE;
	u32 request = xattr_datum_totlen(strlen(xname), u32(size));
	// Even an empty erase block, with room for its summary, cannot hold the node.
	if (request > c->sector_size - c->cleanmarker_size -
			      jffs2_pad(JFFS2_SUMMARY_XATTR_SIZE + JFFS2_SUMMARY_FRAME_SIZE))
		return -ERANGE;
	int rc = jffs2_inode_xattr_check(c, ic);
	if (rc)
		return rc;
	u32 length;
	rc = jffs2_reserve_space(c, request, &length, ALLOC_NORMAL, JFFS2_SUMMARY_XATTR_SIZE);
	if (rc) {
		JFFS2_WARNING("jffs2_reserve_space()=%d, request=%u\n", rc, request);
		return rc;
	}
	down_write(&c->xattr_sem);
	jffs2_xattr_ref **link = find_named_ref(c, ic, xprefix, xname, true);
	jffs2_xattr_ref *old = nullptr;
	if (IS_ERR(link))
		rc = int(PTR_ERR(link));
	else if (link && (flags & XATTR_CREATE))
		rc = -EEXIST;
	else if (link && !buffer)
		rc = remove_named_ref(c, ic, link);
	else if (!link && ((flags & XATTR_REPLACE) || !buffer))
		rc = -ENODATA;
	else
		old = link ? *link : nullptr;
	if (rc || !buffer) {
		up_write(&c->xattr_sem);
		jffs2_reservation_complete(c);
		return rc;
	}
	jffs2_xattr_datum *xd = create_xattr_datum(c, xprefix, xname, buffer, u32(size));
	up_write(&c->xattr_sem);
	jffs2_reservation_complete(c);
	if (IS_ERR(xd))
		return int(PTR_ERR(xd));

	// Room for the new reference and, when one is replaced, its dead copy.
	u32 refs = old ? 2 : 1;
	request = refs * jffs2_pad(sizeof(jffs2_xref_node));
	rc = jffs2_reserve_space(c, request, &length, ALLOC_NORMAL,
				 refs * JFFS2_SUMMARY_XREF_SIZE);
	down_write(&c->xattr_sem);
	if (rc) {
		JFFS2_WARNING("jffs2_reserve_space()=%d, request=%u\n", rc, request);
		unrefer_xattr_datum(c, xd);
		up_write(&c->xattr_sem);
		return rc;
	}
	rc = replace_ref(c, ic, old, xd);
	up_write(&c->xattr_sem);
	jffs2_reservation_complete(c);
	return rc;
}

long
jffs2_xattr_list(dentry *d, char *buffer, size_t size) NO_THREAD_SAFETY_ANALYSIS
{
	inode *node = d->inode;
	jffs2_mount_state *c = jffs2_mount_of(node->sb);
	jffs2_inode_cache *ic = inode_cache_of(node);
	int rc = jffs2_inode_xattr_check(c, ic);
	if (rc)
		return rc;
	bool writing = false;
	down_read(&c->xattr_sem);
	long len;
retry:
	len = 0;
	for (jffs2_xattr_ref **link = &ic->xref; *link; link = &(*link)->next) {
		if (!writing && !(*link)->xd->xname) {
			xattr_sem_retake_for_writing(c, &writing);
			goto retry;
		}
		bool dropped;
		rc = load_ref_datum(c, link, &dropped);
		if (rc) {
			len = rc;
			break;
		}
		if (dropped)
			goto retry;
		jffs2_xattr_datum *xd = (*link)->xd;
		const xattr_prefix_handler *h = jffs2_xprefix_to_handler(xd->xprefix);
		if (!h)
			continue;
		size_t left = buffer ? size - size_t(len) : 0;
		size_t n = h->list(d, buffer ? buffer + len : nullptr, left, xd->xname,
				   xd->name_len, h->flags);
		if (buffer && n > left) {
			len = -ERANGE;
			break;
		}
		len += long(n);
	}
	xattr_sem_release(c, writing);
	return len;
}

// ---- garbage collection and erasing ----

int
jffs2_garbage_collect_xattr_datum(jffs2_mount_state *c, jffs2_xattr_datum *xd,
				  jffs2_node_ref *ref)
{
	down_write(&c->xattr_sem);
	int rc = 0;
	if (xd->node == ref && !(xd->flags & (JFFS2_XFLAGS_DEAD | JFFS2_XFLAGS_INVALID))) {
		rc = load_xattr_datum(c, xd);
		if (rc > 0) {
			rc = 0;
		} else if (!rc) {
			u32 length;
			u32 totlen = xattr_datum_totlen(xd->name_len, xd->value_len);
			rc = jffs2_reserve_space_gc(c, totlen, &length, JFFS2_SUMMARY_XATTR_SIZE);
			if (rc)
				JFFS2_WARNING("jffs2_reserve_space_gc()=%d, request=%u\n", rc, totlen);
			else
				rc = save_xattr_datum(c, xd);
		}
	}
	if (!rc)
		jffs2_mark_node_obsolete(c, ref);
	up_write(&c->xattr_sem);
	return rc;
}

int
jffs2_garbage_collect_xattr_ref(jffs2_mount_state *c, jffs2_xattr_ref *xr, jffs2_node_ref *ref)
{
	if (xr->node == chain_end(xr))
		jffs2_bug();
	// A live reference rewritten gets the newest sequence number, so a duplicate older one
	// must be gone first or it would win at the next mount.
	down_write(&c->xattr_sem);
	jffs2_inode_cache *ic = xattr_ref_dead(xr) ? nullptr : xr->ic;
	up_write(&c->xattr_sem);
	if (ic) {
		int rc = jffs2_inode_xattr_check(c, ic);
		if (rc)
			return rc;
	}
	down_write(&c->xattr_sem);
	int rc = 0;
	bool rewrite = xr->node == ref && !(xattr_ref_dead(xr) && ref->next_in_ino == chain_end(xr));
	if (rewrite) {
		u32 length;
		u32 totlen = jffs2_pad(jffs2_node_ref_length(c, nullptr, ref));
		rc = jffs2_reserve_space_gc(c, totlen, &length, JFFS2_SUMMARY_XREF_SIZE);
		if (rc)
			JFFS2_WARNING("%s: jffs2_reserve_space_gc() = %d, request = %u\n", __func__,
				      rc, totlen);
		else
			rc = save_xattr_ref(c, xr, xattr_ref_dead(xr));
	}
	if (!rc)
		jffs2_mark_node_obsolete(c, ref);
	up_write(&c->xattr_sem);
	return rc;
}

int
jffs2_xattr_verify_unchecked(jffs2_mount_state *c)
{
	down_write(&c->xattr_sem);
	jffs2_xattr_datum *xd, *tmp;
	list_for_each_entry_safe(xd, tmp, &c->xattr_unchecked, xindex) {
		if (do_verify_xattr_datum(c, xd) < 0)
			continue;
		list_del_init(&xd->xindex);
		chain_mark_checked(c, xd->node, xd);
		if (xattr_datum_dead(xd)) {
			spin_lock(&c->erase_completion_lock);
			list_add(&xd->xindex, &c->xattr_dead_list);
			spin_unlock(&c->erase_completion_lock);
		}
	}
	int rc = list_empty(&c->xattr_unchecked) ? 1 : 0;
	up_write(&c->xattr_sem);
	return rc;
}

void
jffs2_release_xattr_datum(jffs2_mount_state *c, jffs2_xattr_datum *xd)
{
	if (atomic_read(&xd->refcnt) || xd->node != chain_end(xd))
		return;
	unload_xattr_datum(c, xd);
	jffs2_free_xattr_datum(xd);
}

void
jffs2_release_xattr_ref(jffs2_mount_state *c, jffs2_xattr_ref *xr)
{
	// A live reference stays on its inode's list whatever became of its nodes.
	if (xr->node != chain_end(xr) || !xattr_ref_dead(xr))
		return;
	for (jffs2_xattr_ref **link = &c->xref_dead_list; *link; link = &(*link)->next) {
		if (*link == xr) {
			*link = xr->next;
			break;
		}
	}
	jffs2_free_xattr_ref(xr);
}

} // namespace kernel
