// The jffs2 on-flash records: a log of self-describing nodes, each starting on a 4-byte
// boundary inside one erase block and never crossing its end. All fields are little-endian,
// the processor's own order, so records are read and written in place. Every CRC is CRC-32
// with the reflected polynomial, seed 0 and no final inversion (crc32_le(0, ...)).
#pragma once

#include <stddef.h>

#include <kernel/types.h>

namespace kernel {

constexpr u16 JFFS2_MAGIC_BITMASK = 0x1985;
// The magic read from a medium written in the other byte order.
constexpr u16 JFFS2_MAGIC_BACKWARDS = 0x8519;
// The magic of the older, incompatible format.
constexpr u16 JFFS2_OLD_MAGIC_BITMASK = 0x1984;
// Erased flash: a header word of all ones is free space, not a node.
constexpr u32 JFFS2_EMPTY_WORD = 0xffffffff;

// Node type word: compatibility class in bits 15-14, accurate bit 13, type number below.
constexpr u16 JFFS2_COMPAT_MASK = 0xc000;
constexpr u16 JFFS2_FEATURE_INCOMPAT = 0xc000;
constexpr u16 JFFS2_FEATURE_ROCOMPAT = 0x8000;
constexpr u16 JFFS2_FEATURE_RWCOMPAT_COPY = 0x4000;
constexpr u16 JFFS2_FEATURE_RWCOMPAT_DELETE = 0x0000;
// Set in every node as written; a node found with it clear is obsolete.
constexpr u16 JFFS2_NODE_ACCURATE = 0x2000;

constexpr u16 JFFS2_NODETYPE_DIRENT = 0xe001;
constexpr u16 JFFS2_NODETYPE_INODE = 0xe002;
constexpr u16 JFFS2_NODETYPE_CLEANMARKER = 0x2003;
constexpr u16 JFFS2_NODETYPE_PADDING = 0x2004;
constexpr u16 JFFS2_NODETYPE_SUMMARY = 0x2006;
constexpr u16 JFFS2_NODETYPE_XATTR = 0xe008;
constexpr u16 JFFS2_NODETYPE_XREF = 0xe009;

// Compression ids of inode-node data.
constexpr u8 JFFS2_COMPR_NONE = 0;
constexpr u8 JFFS2_COMPR_ZERO = 1;
constexpr u8 JFFS2_COMPR_RTIME = 2;
constexpr u8 JFFS2_COMPR_LZMA = 8;

// Directory-entry types of the target.
constexpr u8 JFFS2_DT_UNKNOWN = 0;
constexpr u8 JFFS2_DT_FIFO = 1;
constexpr u8 JFFS2_DT_CHR = 2;
constexpr u8 JFFS2_DT_DIR = 4;
constexpr u8 JFFS2_DT_BLK = 6;
constexpr u8 JFFS2_DT_REG = 8;
constexpr u8 JFFS2_DT_LNK = 10;
constexpr u8 JFFS2_DT_SOCK = 12;

constexpr u32 JFFS2_ROOT_INO = 1;
constexpr u32 JFFS2_MAX_NAME_LEN = 254;
// The cleanmarker of a NOR mount is a bare header.
constexpr u32 JFFS2_NOR_CLEANMARKER_SIZE = 12;
// An erase block starting with the bytes DE AD C0 DE ends the file system.
constexpr u32 JFFS2_EOFS_MARKER_BE = 0xdeadc0de;
constexpr u32 JFFS2_SUM_MAGIC = 0x02851885;

// The next node starts at the previous one's length rounded up to 4.
constexpr u32
jffs2_pad(u32 len)
{
	return (len + 3) & ~u32(3);
}

struct jffs2_node_header {
	u16 magic;
	u16 nodetype;
	u32 totlen;
	// CRC of bytes 0-7 with the accurate bit of nodetype forced to 1.
	u32 hdr_crc;
};
static_assert(sizeof(jffs2_node_header) == 12);
static_assert(offsetof(jffs2_node_header, totlen) == 4);
static_assert(offsetof(jffs2_node_header, hdr_crc) == 8);

// One version of part of a file, or of its attributes; compressed_size data bytes follow.
struct jffs2_raw_inode {
	jffs2_node_header header;
	u32 ino;
	u32 version;
	u32 mode;
	u16 uid;
	u16 gid;
	u32 isize;
	u32 atime;
	u32 mtime;
	u32 ctime;
	u32 offset;
	u32 csize;
	u32 dsize;
	u8 compr;
	// High byte of the 16-bit compression type a reader combines.
	u8 usercompr;
	u16 flags;
	u32 data_crc;
	// CRC of bytes 0-59.
	u32 node_crc;
};
static_assert(sizeof(jffs2_raw_inode) == 68);
static_assert(offsetof(jffs2_raw_inode, ino) == 12);
static_assert(offsetof(jffs2_raw_inode, uid) == 24);
static_assert(offsetof(jffs2_raw_inode, isize) == 28);
static_assert(offsetof(jffs2_raw_inode, offset) == 44);
static_assert(offsetof(jffs2_raw_inode, compr) == 56);
static_assert(offsetof(jffs2_raw_inode, flags) == 58);
static_assert(offsetof(jffs2_raw_inode, data_crc) == 60);
static_assert(offsetof(jffs2_raw_inode, node_crc) == 64);

// One name in one directory; nsize name bytes follow, without a terminating zero.
struct jffs2_raw_dirent {
	jffs2_node_header header;
	u32 pino;
	u32 version;
	// 0: the name is deleted.
	u32 ino;
	u32 mctime;
	u8 nsize;
	u8 type;
	u8 unused[2];
	// CRC of bytes 0-31.
	u32 node_crc;
	u32 name_crc;
};
static_assert(sizeof(jffs2_raw_dirent) == 40);
static_assert(offsetof(jffs2_raw_dirent, pino) == 12);
static_assert(offsetof(jffs2_raw_dirent, nsize) == 28);
static_assert(offsetof(jffs2_raw_dirent, node_crc) == 32);
static_assert(offsetof(jffs2_raw_dirent, name_crc) == 36);

// One extended attribute, shared by the inodes that refer to it; followed by the name, one
// zero byte and the value. Its totlen is rounded up to 4, unlike the other types.
struct jffs2_xattr_node {
	jffs2_node_header header;
	u32 xid;
	u32 version;
	u8 xprefix;
	u8 name_len;
	u16 value_len;
	u32 data_crc;
	// CRC of bytes 0-27.
	u32 node_crc;
};
static_assert(sizeof(jffs2_xattr_node) == 32);
static_assert(offsetof(jffs2_xattr_node, xprefix) == 20);
static_assert(offsetof(jffs2_xattr_node, data_crc) == 24);
static_assert(offsetof(jffs2_xattr_node, node_crc) == 28);

// Attaches one xattr datum to one inode; bit 0 of seqno marks a deleted reference.
struct jffs2_xref_node {
	jffs2_node_header header;
	u32 ino;
	u32 xid;
	u32 seqno;
	// CRC of bytes 0-23.
	u32 node_crc;
};
static_assert(sizeof(jffs2_xref_node) == 28);
static_assert(offsetof(jffs2_xref_node, seqno) == 20);
static_assert(offsetof(jffs2_xref_node, node_crc) == 24);

// The last node of a closed erase block: packed records, 0xff fill, then the marker in the
// block's last 8 bytes. totlen reaches from the node's start to the block end.
struct jffs2_summary_node {
	jffs2_node_header header;
	u32 sum_num;
	u32 cln_mkr;
	u32 padded;
	// CRC of bytes 32 to totlen - 1.
	u32 sum_crc;
	// CRC of bytes 0-23.
	u32 node_crc;
};
static_assert(sizeof(jffs2_summary_node) == 32);
static_assert(offsetof(jffs2_summary_node, sum_crc) == 24);
static_assert(offsetof(jffs2_summary_node, node_crc) == 28);

// Summary records, packed without alignment; each starts with the described node's type.
struct [[gnu::packed]] jffs2_sum_inode {
	u16 nodetype;
	u32 inode;
	u32 version;
	u32 offset;
	u32 totlen;
};
static_assert(sizeof(jffs2_sum_inode) == 18);

// nsize name bytes follow.
struct [[gnu::packed]] jffs2_sum_dirent {
	u16 nodetype;
	u32 totlen;
	u32 offset;
	u32 pino;
	u32 version;
	u32 ino;
	u8 nsize;
	u8 type;
};
static_assert(sizeof(jffs2_sum_dirent) == 24);
static_assert(offsetof(jffs2_sum_dirent, pino) == 10);
static_assert(offsetof(jffs2_sum_dirent, nsize) == 22);

struct [[gnu::packed]] jffs2_sum_xattr {
	u16 nodetype;
	u32 xid;
	u32 version;
	u32 offset;
	u32 totlen;
};
static_assert(sizeof(jffs2_sum_xattr) == 18);

struct [[gnu::packed]] jffs2_sum_xref {
	u16 nodetype;
	u32 offset;
};
static_assert(sizeof(jffs2_sum_xref) == 6);

struct jffs2_sum_marker {
	// Offset of the summary node from the start of the erase block.
	u32 offset;
	u32 magic;
};
static_assert(sizeof(jffs2_sum_marker) == 8);

// The summary's fixed part and marker together.
constexpr u32 JFFS2_SUMMARY_FRAME_SIZE = sizeof(jffs2_summary_node) + sizeof(jffs2_sum_marker);
// The largest summary write buffer.
constexpr u32 JFFS2_SUMMARY_MAX_DATA = 65536;

// The CRC rules, in node_format.cpp.

// CRC of a header's first 8 bytes as if its accurate bit were set.
[[nodiscard]] u32 jffs2_header_crc(const jffs2_node_header *header);
// Fills magic, nodetype, totlen and hdr_crc.
void jffs2_header_fill(jffs2_node_header *header, u16 nodetype, u32 totlen);
// CRC over a record's bytes before its node_crc field.
[[nodiscard]] u32 jffs2_node_crc(const void *record, size_t crc_offset);

// Why a node is not valid; ok when it is.
enum class jffs2_node_fault {
	ok,
	bad_magic,
	bad_header_crc,
	// totlen shorter than the type's record or running past the room left in the block.
	bad_length,
	bad_node_crc,
	bad_data_crc,
	bad_compression,
};

// Checks the header of the node at node with room bytes to the end of its erase block.
[[nodiscard]] jffs2_node_fault jffs2_check_header(const jffs2_node_header *header, u32 room);
// Checks header and record CRC of a node of a known type whose totlen bytes are all at node;
// for inode nodes also the data CRC and the compression id, for dirents the name CRC.
[[nodiscard]] jffs2_node_fault jffs2_check_node(const void *node, u32 room);

} // namespace kernel
