// The node writers. Every change is a node appended at nextblock's write position inside a
// space reservation (alloc_sem held); a failed flash write leaves what it wrote as an
// obsolete node, so no space goes unaccounted, and is retried once in fresh space.
#include <stddef.h>

#include <kernel/errno.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/fs/inode.h>
#include <kernel/mtd/mtd.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <lib/digest/crc32.h>
#include <lib/err.h>
#include <lib/string.h>

#include "compr/compr.h"
#include "jffs2_internal.h"
#include "scan/summary.h"
#include "super.h"
#include "write.h"

namespace kernel {

namespace {

// No data node crosses a page of the file, so that whole pages can be copied unchanged.
constexpr u32 JFFS2_PAGE_SPAN = 4096;
// The least data room a data-node reservation asks for beyond the record.
constexpr u32 JFFS2_MIN_DATA_LEN = 128;

u32
write_position(jffs2_mount_state *c)
{
	return jffs2_block_write_offset(c, c->nextblock);
}

// One node's write as the retry loop sees it; the two node kinds differ only here.
struct node_write {
	jffs2_inode_state *f;
	mtd_vec vecs[2];
	unsigned long count;
	// Unpadded on-flash length.
	u32 len;
	// Passed to the flash write (the write buffer's owner); 0 in garbage-collection mode.
	u32 ino;
	u32 state;
	u32 sumsize;
	int mode;
	bool retry_allowed;
	// The record's version field; a retry may find it overtaken.
	u32 *version;
	// Gives the record (and what mirrors it) a newer version and a fresh node CRC.
	void (*renew_version)(node_write *w, u32 version);
	void *record;
	jffs2_dirent_entry *fd;
};

void
account_failed_write(jffs2_mount_state *c, u32 ofs, u32 len, size_t retlen, int ret)
{
	printk(KERN_NOTICE "jffs2: Write of %zd bytes at 0x%08x failed. returned %d, retlen %zd\n",
	       ssize_t(len), ofs, ret, ssize_t(retlen));
	if (!retlen) {
		printk(KERN_NOTICE "jffs2: Not marking the space at 0x%08x as dirty because the flash "
				   "driver returned retlen zero\n",
		       ofs);
		return;
	}
	// The whole padded length becomes dirty and the next node starts behind it.
	(void)jffs2_node_ref_add_written(c, ofs | REF_OBSOLETE, jffs2_pad(len), nullptr);
}

// Fresh space for the second try. The caller completes the reservation on any result, so
// alloc_sem is held again on failure, taken before the inode's sem as everywhere.
int
reserve_for_retry(jffs2_mount_state *c, node_write *w) REQUIRES(c->alloc_sem, w->f->sem)
{
	u32 dummy;
	if (w->mode == ALLOC_GC)
		return jffs2_reserve_space_gc(c, w->len, &dummy, w->sumsize);
	mutex_unlock(&w->f->sem);
	jffs2_reservation_complete(c);
	int ret = jffs2_reserve_space(c, w->len, &dummy, w->mode, w->sumsize);
	if (ret)
		mutex_lock(&c->alloc_sem);
	mutex_lock(&w->f->sem);
	return ret;
}

// Writes the node at the write position and records it; one retry elsewhere when allowed.
jffs2_node_ref *
write_node(jffs2_mount_state *c, node_write *w)
{
	u32 ofs = write_position(c);
	bool retried = false;
	for (;;) {
		// The locks were dropped for the retry's reservation: another writer may have
		// taken versions meanwhile. Without a retry the caller gave a stale version.
		if (w->mode != ALLOC_GC && *w->version < w->f->highest_version) {
			if (!retried)
				jffs2_bug();
			w->renew_version(w, ++w->f->highest_version);
		}
		size_t retlen = 0;
		int ret = jffs2_flash_writev(c, w->vecs, w->count, ofs, &retlen, w->ino);
		if (!ret && retlen == w->len) {
			jffs2_node_ref *ref = jffs2_node_ref_add_written(c, ofs | w->state,
									 jffs2_pad(w->len),
									 w->f->inocache);
			if (!IS_ERR(ref) && retried)
				__jffs2_dbg_acct_sanity_check(c, nullptr);
			return ref;
		}
		account_failed_write(c, ofs, w->len, retlen, ret);
		if (retried || !w->retry_allowed)
			return ERR_PTR<jffs2_node_ref>(ret ? ret : -EIO);
		retried = true;
		__jffs2_dbg_acct_sanity_check(c, jffs2_block_of(c, ofs));
		// Writers hold their reservation's alloc_sem and the inode's sem.
		lock_assert_held(&c->alloc_sem);
		lock_assert_held(&w->f->sem);
		ret = reserve_for_retry(c, w);
		if (ret)
			return ERR_PTR<jffs2_node_ref>(ret);
		ofs = write_position(c);
	}
}

void
renew_inode_version(node_write *w, u32 version)
{
	auto ri = static_cast<jffs2_raw_inode *>(w->record);
	ri->version = version;
	ri->node_crc = jffs2_node_crc(ri, offsetof(jffs2_raw_inode, data_crc));
}

void
renew_dirent_version(node_write *w, u32 version)
{
	auto rd = static_cast<jffs2_raw_dirent *>(w->record);
	rd->version = version;
	rd->node_crc = jffs2_node_crc(rd, offsetof(jffs2_raw_dirent, node_crc));
	w->fd->version = version;
}

// A node holding a whole page, or the file's page-aligned tail, can be copied unchanged.
bool
dnode_is_pristine(const jffs2_raw_inode *ri)
{
	return ri->dsize >= JFFS2_PAGE_SPAN ||
	       (ri->offset % JFFS2_PAGE_SPAN == 0 && ri->offset + ri->dsize == ri->isize);
}

// Readers honour the user-compression byte only for the ids up to zlib's; above them it
// must be 0 or the node names no compressor and cannot be read back.
u8
user_compression_byte(u16 comprtype)
{
	constexpr u8 JFFS2_COMPR_LAST_WITH_USER_BYTE = 6;
	return (comprtype & 0xff) <= JFFS2_COMPR_LAST_WITH_USER_BYTE ? u8(comprtype >> 8) : 0;
}

void
data_record_fill(jffs2_inode_state *f, jffs2_raw_inode *ri, u16 comprtype, const u8 *stored,
		 u32 offset, u32 datalen, u32 cdatalen)
{
	jffs2_header_fill(&ri->header, JFFS2_NODETYPE_INODE, sizeof *ri + cdatalen);
	ri->ino = f->inocache->ino;
	ri->version = ++f->highest_version;
	if (offset + datalen > ri->isize)
		ri->isize = offset + datalen;
	ri->offset = offset;
	ri->csize = cdatalen;
	ri->dsize = datalen;
	ri->compr = u8(comprtype);
	ri->usercompr = user_compression_byte(comprtype);
	ri->node_crc = jffs2_node_crc(ri, offsetof(jffs2_raw_inode, data_crc));
	ri->data_crc = crc32_le(0, stored, cdatalen);
}

// The directory lost its last name: the entries left can only be deletions.
void
directory_entries_drop(jffs2_mount_state *c, jffs2_inode_state *f)
{
	while (jffs2_dirent_entry *fd = f->dents) {
		f->dents = fd->next;
		if (fd->ino)
			printk(KERN_WARNING "jffs2: Deleting inode #%u with active dentry \"%s\"->ino "
					    "#%u\n",
			       f->inocache->ino, fd->name, fd->ino);
		if (fd->raw)
			jffs2_mark_node_obsolete(c, fd->raw);
		jffs2_free_dirent_entry(fd);
	}
	f->inocache->pino_nlink = 0;
}

void
link_drop(jffs2_mount_state *c, jffs2_inode_state *dead_f)
{
	mutex_lock(&dead_f->sem);
	if (S_ISDIR(jffs2_vfs_inode(dead_f)->i_mode))
		directory_entries_drop(c, dead_f);
	else
		dead_f->inocache->pino_nlink--;
	mutex_unlock(&dead_f->sem);
}

// Reserves, writes and files one directory-entry node in dir_f, the shared path of naming
// a new inode, deleting and linking; dead_f (may be null) loses a link.
int
dirent_add(jffs2_mount_state *c, jffs2_inode_state *dir_f, u32 ino, u8 type, const u8 *name,
	   u32 namelen, u32 time, int mode, jffs2_inode_state *dead_f)
{
	jffs2_raw_dirent *rd = jffs2_alloc_raw_dirent();
	if (!rd)
		return -ENOMEM;
	u32 alloclen;
	int ret = jffs2_reserve_space(c, sizeof *rd + namelen, &alloclen, mode,
				      jffs2_summary_dirent_size(namelen));
	if (ret) {
		jffs2_free_raw_dirent(rd);
		return ret;
	}
	mutex_lock(&dir_f->sem);
	jffs2_dirent_record_fill(rd, dir_f, ino, time, type, name, namelen);
	jffs2_dirent_entry *fd = jffs2_write_dirent(c, dir_f, rd, name, namelen, mode);
	jffs2_free_raw_dirent(rd);
	if (IS_ERR(fd)) {
		jffs2_reservation_complete(c);
		mutex_unlock(&dir_f->sem);
		return int(PTR_ERR(fd));
	}
	// A deletion entry supersedes the entry it deletes.
	jffs2_dirent_list_add(c, fd, &dir_f->dents);
	mutex_unlock(&dir_f->sem);
	if (dead_f && dead_f->inocache)
		link_drop(c, dead_f);
	jffs2_reservation_complete(c);
	return 0;
}

} // namespace

// A directory-entry record of dir_f naming ino (0: a deletion); takes the next version.
void
jffs2_dirent_record_fill(jffs2_raw_dirent *rd, jffs2_inode_state *dir_f, u32 ino, u32 mctime,
			 u8 type, const u8 *name, u32 namelen)
{
	jffs2_header_fill(&rd->header, JFFS2_NODETYPE_DIRENT, sizeof *rd + namelen);
	rd->pino = dir_f->inocache->ino;
	rd->version = ++dir_f->highest_version;
	rd->ino = ino;
	rd->mctime = mctime;
	rd->nsize = u8(namelen);
	rd->type = type;
	rd->unused[0] = rd->unused[1] = 0;
	rd->node_crc = jffs2_node_crc(rd, offsetof(jffs2_raw_dirent, node_crc));
	rd->name_crc = crc32_le(0, name, namelen);
}

int
jffs2_new_ino_setup(jffs2_mount_state *c, jffs2_inode_state *f, u32 mode, jffs2_raw_inode *ri)
{
	jffs2_inode_cache *ic = jffs2_alloc_inode_cache();
	if (!ic)
		return -ENOMEM;
	memset(ic, 0, sizeof *ic);
	f->inocache = ic;
	// Directories replace the link count with their parent's number.
	ic->pino_nlink = 1;
	ic->nodes = reinterpret_cast<jffs2_node_ref *>(ic);
	ic->state = INO_STATE_PRESENT;
	jffs2_inode_cache_add(c, ic);

	ri->ino = ic->ino;
	jffs2_header_fill(&ri->header, JFFS2_NODETYPE_INODE, sizeof *ri);
	ri->mode = mode;
	f->highest_version = 1;
	ri->version = 1;
	return 0;
}

jffs2_full_dnode *
jffs2_write_dnode(jffs2_mount_state *c, jffs2_inode_state *f, jffs2_raw_inode *ri,
		  const u8 *data, u32 datalen, int alloc_mode)
{
	if (ri->header.totlen != sizeof *ri + datalen)
		printk(KERN_WARNING "jffs2: %s(): ri->totlen (0x%08x) != sizeof(*ri) (0x%08zx) + "
				    "datalen (0x%08x)\n",
		       "jffs2_write_dnode", ri->header.totlen, sizeof *ri, datalen);
	jffs2_full_dnode *fn = jffs2_alloc_full_dnode();
	if (!fn)
		return ERR_PTR<jffs2_full_dnode>(-ENOMEM);

	node_write w = {};
	w.f = f;
	w.vecs[0] = {ri, sizeof *ri};
	w.count = 1;
	if (data && datalen) {
		w.vecs[1] = {data, datalen};
		w.count = 2;
	}
	w.len = sizeof *ri + datalen;
	w.ino = alloc_mode == ALLOC_GC ? 0 : ri->ino;
	w.state = dnode_is_pristine(ri) ? REF_PRISTINE : REF_NORMAL;
	w.sumsize = JFFS2_SUMMARY_INODE_SIZE;
	w.mode = alloc_mode;
	w.retry_allowed = alloc_mode != ALLOC_NORETRY;
	w.version = &ri->version;
	w.renew_version = renew_inode_version;
	w.record = ri;

	jffs2_node_ref *ref = write_node(c, &w);
	if (IS_ERR(ref)) {
		jffs2_free_full_dnode(fn);
		return ERR_PTR<jffs2_full_dnode>(PTR_ERR(ref));
	}
	fn->raw = ref;
	fn->ofs = ri->offset;
	fn->size = ri->dsize;
	fn->frags = 0;
	return fn;
}

jffs2_dirent_entry *
jffs2_write_dirent(jffs2_mount_state *c, jffs2_inode_state *f, jffs2_raw_dirent *rd,
		   const u8 *name, u32 namelen, int alloc_mode)
{
	// The name would end at the zero on every later read: refuse it rather than store a
	// name no reader sees as written.
	if (memchr(name, 0, namelen)) {
		printk(KERN_CRIT "jffs2: Error in jffs2_write_dirent() -- name contains zero "
				 "bytes!\n");
		printk(KERN_CRIT "jffs2: Directory inode #%u, name at *0x%p \"%s\"->ino #%u, "
				 "name_crc 0x%08x\n",
		       rd->pino, name, reinterpret_cast<const char *>(name), rd->ino, rd->name_crc);
		warn_slowpath_null("fs/jffs2/write", __LINE__);
		return ERR_PTR<jffs2_dirent_entry>(-EIO);
	}
	jffs2_dirent_entry *fd = jffs2_alloc_dirent_entry(namelen + 1);
	if (!fd)
		return ERR_PTR<jffs2_dirent_entry>(-ENOMEM);
	fd->raw = nullptr;
	fd->next = nullptr;
	fd->version = rd->version;
	fd->ino = rd->ino;
	fd->nhash = full_name_hash(reinterpret_cast<const char *>(name), namelen);
	fd->type = rd->type;
	memcpy(fd->name, name, namelen);
	fd->name[namelen] = 0;

	node_write w = {};
	w.f = f;
	w.vecs[0] = {rd, sizeof *rd};
	w.vecs[1] = {name, namelen};
	w.count = 2;
	w.len = sizeof *rd + namelen;
	w.ino = alloc_mode == ALLOC_GC ? 0 : rd->pino;
	// A deletion entry must be rewritten by the collector, never copied as it stands.
	w.state = rd->ino ? REF_PRISTINE : REF_NORMAL;
	w.sumsize = jffs2_summary_dirent_size(namelen);
	w.mode = alloc_mode;
	w.retry_allowed = true;
	w.version = &rd->version;
	w.renew_version = renew_dirent_version;
	w.record = rd;
	w.fd = fd;

	jffs2_node_ref *ref = write_node(c, &w);
	if (IS_ERR(ref)) {
		jffs2_free_dirent_entry(fd);
		return ERR_PTR<jffs2_dirent_entry>(PTR_ERR(ref));
	}
	fd->raw = ref;
	return fd;
}

int
jffs2_write_inode_range(jffs2_mount_state *c, jffs2_inode_state *f, jffs2_raw_inode *ri,
			const u8 *buf, u32 offset, u32 writelen, u32 *retlen)
{
	int ret = 0;
	u32 written = 0;
	bool retried = false;
	while (writelen) {
		u32 alloclen;
		ret = jffs2_reserve_space(c, sizeof *ri + JFFS2_MIN_DATA_LEN, &alloclen,
					  ALLOC_NORMAL, JFFS2_SUMMARY_INODE_SIZE);
		if (ret)
			break;
		mutex_lock(&f->sem);
		u32 datalen = JFFS2_PAGE_SPAN - offset % JFFS2_PAGE_SPAN;
		if (datalen > writelen)
			datalen = writelen;
		u32 cdatalen = alloclen - sizeof *ri;
		if (cdatalen > datalen)
			cdatalen = datalen;
		u8 *comprbuf = nullptr;
		u8 *in = const_cast<u8 *>(buf);
		u16 comprtype = jffs2_compress(c, f, in, &comprbuf, &datalen, &cdatalen);
		data_record_fill(f, ri, comprtype, comprbuf, offset, datalen, cdatalen);
		jffs2_full_dnode *fn = jffs2_write_dnode(c, f, ri, comprbuf, cdatalen, ALLOC_NORETRY);
		jffs2_compr_buffer_free(comprbuf, in);
		if (IS_ERR(fn)) {
			ret = int(PTR_ERR(fn));
			mutex_unlock(&f->sem);
			jffs2_reservation_complete(c);
			if (retried)
				break;
			retried = true;
			continue;
		}
		ret = jffs2_fragtree_add_dnode(c, f, fn);
		// The first data write supersedes the attribute-only node.
		if (f->metadata) {
			jffs2_mark_node_obsolete(c, f->metadata->raw);
			jffs2_free_full_dnode(f->metadata);
			f->metadata = nullptr;
		}
		if (ret) {
			jffs2_mark_node_obsolete(c, fn->raw);
			jffs2_free_full_dnode(fn);
			mutex_unlock(&f->sem);
			jffs2_reservation_complete(c);
			break;
		}
		mutex_unlock(&f->sem);
		jffs2_reservation_complete(c);
		if (!datalen) {
			printk(KERN_WARNING "jffs2: Eep. We didn't actually write any data in "
					    "jffs2_write_inode_range()\n");
			ret = -EIO;
			break;
		}
		written += datalen;
		offset += datalen;
		writelen -= datalen;
		buf += datalen;
		retried = false;
	}
	*retlen = written;
	return ret;
}

int
jffs2_create_entry(jffs2_mount_state *c, jffs2_inode_state *dir_f, jffs2_inode_state *f,
		   jffs2_raw_inode *ri, const u8 *name, u32 namelen)
{
	u32 alloclen;
	int ret = jffs2_reserve_space(c, sizeof *ri, &alloclen, ALLOC_NORMAL,
				      JFFS2_SUMMARY_INODE_SIZE);
	if (ret)
		return ret;
	mutex_lock(&f->sem);
	ri->data_crc = 0;
	ri->node_crc = jffs2_node_crc(ri, offsetof(jffs2_raw_inode, data_crc));
	jffs2_full_dnode *fn = jffs2_write_dnode(c, f, ri, nullptr, 0, ALLOC_NORMAL);
	if (IS_ERR(fn)) {
		mutex_unlock(&f->sem);
		jffs2_reservation_complete(c);
		return int(PTR_ERR(fn));
	}
	// Superseded by the first data write.
	f->metadata = fn;
	mutex_unlock(&f->sem);
	jffs2_reservation_complete(c);

	// Failing from here leaves the inode without a name; the caller discards it.
	return dirent_add(c, dir_f, ri->ino, JFFS2_DT_REG, name, namelen, ri->ctime, ALLOC_NORMAL,
			  nullptr);
}

int
jffs2_unlink_entry(jffs2_mount_state *c, jffs2_inode_state *dir_f, const u8 *name, u32 namelen,
		   jffs2_inode_state *dead_f, u32 time)
{
	// Flash cannot be marked obsolete in place: the deletion is a node of its own.
	return dirent_add(c, dir_f, 0, JFFS2_DT_UNKNOWN, name, namelen, time, ALLOC_DELETION,
			  dead_f);
}

int
jffs2_link_entry(jffs2_mount_state *c, jffs2_inode_state *dir_f, u32 ino, u8 type,
		 const u8 *name, u32 namelen, u32 time)
{
	return dirent_add(c, dir_f, ino, type, name, namelen, time, ALLOC_NORMAL, nullptr);
}

} // namespace kernel
