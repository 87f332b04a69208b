// The squashfs 4.0 records below the super block: stored-block length words, inodes,
// directory listings and their index, fragment records and the sizes of the index tables.
// Every multi-byte field is little-endian, the processor's own order, so the records are
// read in place from decoded metadata. The super block itself is <kernel/squashfs_fs.h>.
#pragma once

#include <stddef.h>

#include <kernel/fstypes/squashfs_fs.h>
#include <kernel/types.h>

namespace kernel {

// Metadata blocks: a 16-bit length word (bit 15: stored uncompressed; bits 0-14 the stored
// length, 0 meaning 32768) before at most 8192 decoded bytes.
constexpr u32 SQUASHFS_METADATA_SIZE = 8192;
constexpr u32 SQUASHFS_METADATA_LOG = 13;
constexpr u16 SQUASHFS_COMPRESSED_BIT = 1u << 15;

// Data blocks, fragment blocks and tables: a 32-bit length word kept elsewhere (bit 24:
// stored uncompressed; bits 0-23 the stored length). Bit 31 is never valid.
constexpr u32 SQUASHFS_COMPRESSED_BIT_BLOCK = 1u << 24;
constexpr u32 SQUASHFS_BLOCK_LENGTH_MASK = SQUASHFS_COMPRESSED_BIT_BLOCK - 1;

constexpr u32 SQUASHFS_FILE_MAX_SIZE = 1048576;
constexpr u16 SQUASHFS_FILE_MAX_LOG = 20;
constexpr int SQUASHFS_NAME_LEN = 256;
// A directory run holds at most this many entries.
constexpr u32 SQUASHFS_DIR_COUNT = 256;
constexpr u32 SQUASHFS_INVALID_FRAG = 0xffffffff;

constexpr bool
squashfs_block_stored_raw(u32 word)
{
	return word & SQUASHFS_COMPRESSED_BIT_BLOCK;
}

constexpr u32
squashfs_block_size_of(u32 word)
{
	return word & ~SQUASHFS_COMPRESSED_BIT_BLOCK;
}

// Inode references: (metadata block relative to the inode table) << 16 | offset.
constexpr u64
squashfs_ref_block(squashfs_inode_ref ref)
{
	return ref >> 16;
}

constexpr u32
squashfs_ref_offset(squashfs_inode_ref ref)
{
	return u32(ref & 0xffff);
}

// Index tables: entries never straddle a metadata block; the index holds one 64-bit
// position per metadata block of the table.
constexpr u32
squashfs_table_blocks(u64 count, u32 entry_size)
{
	return u32((count * entry_size + SQUASHFS_METADATA_SIZE - 1) / SQUASHFS_METADATA_SIZE);
}

constexpr u64
squashfs_table_index_bytes(u64 count, u32 entry_size)
{
	return u64(squashfs_table_blocks(count, entry_size)) * 8;
}

static_assert(squashfs_table_index_bytes(2048, 4) == 8);
static_assert(squashfs_table_index_bytes(2049, 4) == 16);

enum squashfs_inode_type : u16 {
	SQUASHFS_DIR_TYPE = 1,
	SQUASHFS_REG_TYPE = 2,
	SQUASHFS_SYMLINK_TYPE = 3,
	SQUASHFS_BLKDEV_TYPE = 4,
	SQUASHFS_CHRDEV_TYPE = 5,
	SQUASHFS_FIFO_TYPE = 6,
	SQUASHFS_SOCKET_TYPE = 7,
	SQUASHFS_LDIR_TYPE = 8,
	SQUASHFS_LREG_TYPE = 9,
	SQUASHFS_LSYMLINK_TYPE = 10,
	SQUASHFS_LBLKDEV_TYPE = 11,
	SQUASHFS_LCHRDEV_TYPE = 12,
	SQUASHFS_LFIFO_TYPE = 13,
	SQUASHFS_LSOCKET_TYPE = 14,
};

struct squashfs_inode_header {
	u16 inode_type;
	u16 mode;
	u16 uid;
	u16 guid;
	u32 mtime;
	u32 inode_number;
};

struct squashfs_dir_inode {
	squashfs_inode_header base;
	u32 start_block;
	u32 nlink;
	u16 file_size;
	u16 offset;
	u32 parent_inode;
};

struct squashfs_reg_inode {
	squashfs_inode_header base;
	u32 start_block;
	u32 fragment;
	u32 offset;
	u32 file_size;
	// then the block list
};

struct squashfs_symlink_inode {
	squashfs_inode_header base;
	u32 nlink;
	u32 symlink_size;
	// then the target, not terminated (and an xattr id for the extended type)
};

struct squashfs_dev_inode {
	squashfs_inode_header base;
	u32 nlink;
	u32 rdev;
};

struct squashfs_ipc_inode {
	squashfs_inode_header base;
	u32 nlink;
};

struct squashfs_ldir_inode {
	squashfs_inode_header base;
	u32 nlink;
	u32 file_size;
	u32 start_block;
	u32 parent_inode;
	u16 i_count;
	u16 offset;
	u32 xattr;
	// then i_count directory index entries
};

struct squashfs_lreg_inode {
	squashfs_inode_header base;
	u64 start_block;
	u64 file_size;
	u64 sparse;
	u32 nlink;
	u32 fragment;
	u32 offset;
	u32 xattr;
	// then the block list
};

struct squashfs_ldev_inode {
	squashfs_inode_header base;
	u32 nlink;
	u32 rdev;
	u32 xattr;
};

struct squashfs_lipc_inode {
	squashfs_inode_header base;
	u32 nlink;
	u32 xattr;
};

static_assert(sizeof(squashfs_inode_header) == 16);
static_assert(offsetof(squashfs_inode_header, mtime) == 8);
static_assert(offsetof(squashfs_inode_header, inode_number) == 12);
static_assert(sizeof(squashfs_dir_inode) == 32);
static_assert(offsetof(squashfs_dir_inode, file_size) == 24);
static_assert(offsetof(squashfs_dir_inode, parent_inode) == 28);
static_assert(sizeof(squashfs_reg_inode) == 32);
static_assert(offsetof(squashfs_reg_inode, file_size) == 28);
static_assert(sizeof(squashfs_symlink_inode) == 24);
static_assert(sizeof(squashfs_dev_inode) == 24);
static_assert(sizeof(squashfs_ipc_inode) == 20);
static_assert(sizeof(squashfs_ldir_inode) == 40);
static_assert(offsetof(squashfs_ldir_inode, i_count) == 32);
static_assert(offsetof(squashfs_ldir_inode, xattr) == 36);
static_assert(alignof(squashfs_lreg_inode) == 8 && sizeof(squashfs_lreg_inode) == 56);
static_assert(offsetof(squashfs_lreg_inode, sparse) == 32);
static_assert(offsetof(squashfs_lreg_inode, xattr) == 52);
static_assert(sizeof(squashfs_ldev_inode) == 28);
static_assert(sizeof(squashfs_lipc_inode) == 24);

// Directory listings: runs of one header and up to 256 entries, each entry followed by its
// name (name_size + 1 bytes, not terminated).
struct squashfs_dir_run_header {
	u32 count;		// entries minus one
	u32 start_block;	// metadata block of the entries' inodes, from the inode table
	u32 inode_number;	// base the entries' differences are added to
};

struct squashfs_dir_entry {
	u16 offset;
	s16 inode_number;
	u16 type;
	u16 size;
	// then the name
};

// Entries of an extended directory's index: where the run starting with name begins.
struct squashfs_dir_index {
	u32 index;		// listing position of the run header
	u32 start_block;	// its metadata block, from the directory table
	u32 size;		// name length minus one
	// then the name
};

static_assert(sizeof(squashfs_dir_run_header) == 12);
static_assert(sizeof(squashfs_dir_entry) == 8);
static_assert(offsetof(squashfs_dir_entry, size) == 6);
static_assert(sizeof(squashfs_dir_index) == 12);

// Fragment table entries.
struct squashfs_fragment_record {
	u64 start_block;
	u32 size;
	u32 unused;
};
static_assert(sizeof(squashfs_fragment_record) == 16);

// The xz compressor options block.
struct squashfs_xz_options_block {
	u32 dictionary_size;
	u32 flags;
};
static_assert(sizeof(squashfs_xz_options_block) == 8);

} // namespace kernel
