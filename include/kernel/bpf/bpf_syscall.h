// bpf(2): maps and program types, each kind found in a registry by its number. Nothing in
// the kernel registers a kind; a test image may.
#pragma once

#include <kernel/bpf/bpf.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/atomic.h>
#include <lib/list.h>

namespace kernel {

// The command's argument record: 40 bytes, laid out per command.
union bpf_attr {
	struct {
		u32 map_type;
		u32 key_size;
		u32 value_size;
		u32 max_entries;
	} create;
	struct {
		u32 map_fd;
		u32 pad;
		u64 key;
		u64 value;		// next key for command 4
	} elem;
	struct {
		u32 prog_type;
		u32 insn_cnt;
		u64 insns;
		u64 license;
		u32 log_level;
		u32 log_size;
		u64 log_buf;
	} load;
	u8 bytes[40];
};
static_assert(sizeof(bpf_attr) == 40 && __builtin_offsetof(bpf_attr, load.log_buf) == 32);

enum : int {
	BPF_MAP_CREATE = 0,
	BPF_MAP_LOOKUP_ELEM = 1,
	BPF_MAP_UPDATE_ELEM = 2,
	BPF_MAP_DELETE_ELEM = 3,
	BPF_MAP_GET_NEXT_KEY = 4,
	BPF_PROG_LOAD = 5,
};

struct bpf_map_type_operations;

struct bpf_map {
	atomic_t refcnt;
	u32 map_type;
	u32 key_size;
	u32 value_size;
	u32 max_entries;
	const bpf_map_type_operations *ops;
	work_struct work;
};

struct bpf_map_type_operations {
	bpf_map *(*map_alloc)(const bpf_attr *attr);
	void (*map_free)(bpf_map *map);
	int (*map_get_next_key)(bpf_map *map, void *key, void *next_key);
	void *(*map_lookup_elem)(bpf_map *map, void *key);
	int (*map_update_elem)(bpf_map *map, void *key, void *value);
	int (*map_delete_elem)(bpf_map *map, void *key);
};

// A helper a program type offers: the function, its result kind and its argument kinds.
struct bpf_helper_proto {
	bpf_helper_fn func;
	int ret_type;
	int arg_type[5];
};

struct bpf_prog_type_operations {
	const bpf_helper_proto *(*get_func_proto)(int func_id);
	bool (*is_valid_access)(int off, int size, int type);
};

struct bpf_map_type_entry {
	list_link link;
	const bpf_map_type_operations *ops;
	u32 type;
};

struct bpf_prog_type_entry {
	list_link link;
	const bpf_prog_type_operations *ops;
	u32 type;
};

void bpf_register_map_type(bpf_map_type_entry *entry);
void bpf_register_prog_type(bpf_prog_type_entry *entry);
void bpf_unregister_map_type(bpf_map_type_entry *entry);
void bpf_unregister_prog_type(bpf_prog_type_entry *entry);

void bpf_map_put(bpf_map *map);
void bpf_prog_put(bpf_prog *prog);

[[nodiscard]] long sys_bpf(int cmd, user_ptr<void> uattr, unsigned size);

} // namespace kernel
