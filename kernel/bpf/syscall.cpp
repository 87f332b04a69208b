// bpf(2): the attribute record checked and copied, maps created and their elements read
// and written through the map type's operations, programs loaded through their type and
// the verifier; maps and programs live behind anonymous-inode descriptors.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/libfs.h>
#include <kernel/locking/mutex.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/env.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/capability.h>
#include <uapi/fs/fcntl.h>

#include "bpf_internal.h"

namespace kernel {

namespace {

// Serves bpf(2) for callers with CAP_SYS_ADMIN: sys_bpf copies the attribute record, then hands it
// to map creation, an element command or program loading. Types are looked up in two lists under
// bpf_types_mutex, and the entry found supplies the operations of the new object. Maps and
// programs are reference counted; a descriptor holds one reference, and a loaded program holds one
// on each map it uses. The last put queues the object's freeing as work.
constexpr unsigned ATTR_SIZE = sizeof(bpf_attr);
constexpr unsigned ATTR_MAX = 4096;

mutex bpf_types_mutex = MUTEX_INITIALIZER(bpf_types_mutex);
// Each head starts linked to itself, which is the empty list: the lookups stop at once and return
// null.
list_link bpf_map_type_list = {&bpf_map_type_list, &bpf_map_type_list};
list_link bpf_prog_type_list = {&bpf_prog_type_list, &bpf_prog_type_list};

template <typename Entry>
Entry *
entry_of(list_link *l)
{
	return reinterpret_cast<Entry *>(reinterpret_cast<u8 *>(l) - __builtin_offsetof(Entry, link));
}

const bpf_map_type_operations *
find_map_type(u32 type)
{
	mutex_guard guard(&bpf_types_mutex);
	for (list_link *l = bpf_map_type_list.next; l != &bpf_map_type_list; l = l->next)
		if (entry_of<bpf_map_type_entry>(l)->type == type)
			return entry_of<bpf_map_type_entry>(l)->ops;
	return nullptr;
}

const bpf_prog_type_operations *
find_prog_type(u32 type)
{
	mutex_guard guard(&bpf_types_mutex);
	for (list_link *l = bpf_prog_type_list.next; l != &bpf_prog_type_list; l = l->next)
		if (entry_of<bpf_prog_type_entry>(l)->type == type)
			return entry_of<bpf_prog_type_entry>(l)->ops;
	return nullptr;
}

bool
attr_zero_from(const bpf_attr *attr, unsigned from)
{
	for (unsigned i = from; i < ATTR_SIZE; i++)
		if (attr->bytes[i])
			return false;
	return true;
}

user_ptr<void>
attr_ptr(u64 v)
{
	// Keeps the low 32 bits of the 64-bit field: 0x100001000 becomes 0x1000.
	return user_ptr<void>(uintptr_t(u32(v)));
}

void
bpf_map_free_deferred(work_struct *work)
{
	auto *map = reinterpret_cast<bpf_map *>(reinterpret_cast<u8 *>(work) -
						__builtin_offsetof(bpf_map, work));
	map->ops->map_free(map);
}

int
bpf_map_release(inode *, file *f)
{
	bpf_map_put(static_cast<bpf_map *>(f->private_data));
	return 0;
}

int
bpf_prog_release(inode *, file *f)
{
	bpf_prog_put(static_cast<bpf_prog *>(f->private_data));
	return 0;
}

// The address of this table also marks a file as a map: map_elem and bpf_map_from_file compare
// f->ops with it before they trust private_data.
const file_operations bpf_map_fops = [] {
	file_operations ops = {};
	ops.release = bpf_map_release;
	return ops;
}();

const file_operations bpf_prog_fops = [] {
	file_operations ops = {};
	ops.release = bpf_prog_release;
	return ops;
}();

long
map_create(const bpf_attr *attr)
{
	// Creation takes its arguments from the first 16 bytes; a nonzero byte after them is refused
	// rather than ignored.
	if (!attr_zero_from(attr, 16))
		return -EINVAL;
	const bpf_map_type_operations *ops = find_map_type(attr->create.map_type);
	if (!ops)
		return -EINVAL;
	bpf_map *map = ops->map_alloc(attr);
	if (IS_ERR(map))
		return PTR_ERR(map);
	map->ops = ops;
	map->map_type = attr->create.map_type;
	// This first reference belongs to the descriptor and is dropped by bpf_map_release. It must be
	// set before the descriptor exists, as another thread could close it at once.
	atomic_set(&map->refcnt, 1);
	const int fd = anon_inode_getfd("bpf-map", &bpf_map_fops, map, O_RDWR | O_CLOEXEC);
	// No descriptor was made, so nobody else can hold the map and it is freed directly, without a
	// put.
	if (fd < 0)
		ops->map_free(map);
	return fd;
}

// The element commands once the map and its key are in hand.
long
map_elem_op(int cmd, const bpf_attr *attr, bpf_map *map, void *key)
{
	switch (cmd) {
	case BPF_MAP_LOOKUP_ELEM: {
		void *value = map->ops->map_lookup_elem(map, key);
		if (!value)
			return -ESRCH;
		return copy_to_user(attr_ptr(attr->elem.value), value, map->value_size) ? -EFAULT : 0;
	}
	case BPF_MAP_UPDATE_ELEM: {
		void *value = kmalloc(map->value_size, GFP_USER);
		if (!value)
			return -ENOMEM;
		long err = -EFAULT;
		if (!copy_from_user(value, attr_ptr(attr->elem.value), map->value_size))
			err = map->ops->map_update_elem(map, key, value);
		kfree(value);
		return err;
	}
	case BPF_MAP_DELETE_ELEM:
		return map->ops->map_delete_elem(map, key);
	// BPF_MAP_GET_NEXT_KEY, the one command left of the four that sys_bpf sends here. The next key
	// goes out through the value pointer, with the key's size.
	default: {
		void *next = kmalloc(map->key_size, GFP_USER);
		if (!next)
			return -ENOMEM;
		long err = map->ops->map_get_next_key(map, key, next);
		if (!err && copy_to_user(attr_ptr(attr->elem.value), next, map->key_size))
			err = -EFAULT;
		kfree(next);
		return err;
	}
	}
}

long
map_elem(int cmd, const bpf_attr *attr)
{
	fd_ref ref = __fdget(attr->elem.map_fd);
	file *f = ref.get();
	if (!f)
		return -EBADF;
	long err = -EINVAL;
	// A delete has no value pointer, so its record must be zero from byte 16; the other commands
	// use 8 bytes more.
	const unsigned zero_from = cmd == BPF_MAP_DELETE_ELEM ? 16 : 24;
	if (attr_zero_from(attr, zero_from) && f->ops == &bpf_map_fops) {
		auto *map = static_cast<bpf_map *>(f->private_data);
		void *key = kmalloc(map->key_size, GFP_USER);
		err = -ENOMEM;
		if (key) {
			err = -EFAULT;
			if (!copy_from_user(key, attr_ptr(attr->elem.key), map->key_size))
				err = map_elem_op(cmd, attr, map, key);
			kfree(key);
		}
	}
	// Released only now because the file's reference is what keeps the map alive during the
	// operation; this function takes none of its own.
	fd_ref_release(ref);
	return err;
}

void
bpf_prog_release_maps(bpf_prog_extra *aux)
{
	for (u32 i = 0; i < aux->used_map_cnt; i++)
		bpf_map_put(aux->used_maps[i]);
	kfree(aux->used_maps);
	// Cleared so that a second call finds nothing to put.
	aux->used_maps = nullptr;
	aux->used_map_cnt = 0;
}

// Helper numbers become distances from the call base.
void
bpf_fixup_calls(bpf_prog *prog)
{
	// Runs after the verifier has accepted the program and before it can be run: the lookup needs
	// the helper number in imm, which the distance then overwrites. A second pass would take
	// distances for numbers.
	const bpf_prog_type_operations *ops = prog->aux->ops;
	for (u32 i = 0; i < prog->len; i++) {
		bpf_insn *insn = &prog->insns()[i];
		if (insn->code != (BPF_JMP | BPF_CALL))
			continue;
		const bpf_helper_proto *proto = ops->get_func_proto(insn->imm);
		if (!proto || !proto->func)
			panic("bpf: a verified call without a helper");
		insn->imm = bpf_helper_distance(proto->func);
	}
}

long
prog_load(const bpf_attr *attr)
{
	// Checked before the count goes into the size calculation. A count of 0 passes here and is
	// refused by bpf_verify_program with E2BIG.
	if (attr->load.insn_cnt >= BPF_MAXINSNS)
		return -EINVAL;
	bpf_prog *prog = bpf_prog_alloc(bpf_prog_size(attr->load.insn_cnt), __GFP_HARDWALL);
	if (!prog)
		return -ENOMEM;
	prog->len = attr->load.insn_cnt;
	long err = -EFAULT;
	if (copy_from_user(prog->insns(), attr_ptr(attr->load.insns),
			   size_t(prog->len) * sizeof(bpf_insn)))
		goto free_prog;
	prog->orig_prog = nullptr;
	prog->jited = false;
	atomic_set(&prog->aux->refcnt, 1);
	err = -EINVAL;
	prog->aux->ops = find_prog_type(attr->load.prog_type);
	if (!prog->aux->ops)
		goto free_prog;
	prog->aux->prog_type = attr->load.prog_type;
	err = bpf_verify_program(prog, attr);
	if (err)
		goto free_used_maps;
	bpf_fixup_calls(prog);
	bpf_prog_select_runtime(prog);
	err = anon_inode_getfd("bpf-prog", &bpf_prog_fops, prog, O_RDWR | O_CLOEXEC);
	if (err < 0)
		goto free_used_maps;
	// From here the descriptor owns the program, and a close may already have dropped it, so prog
	// must not be touched again.
	return err;

free_used_maps:
	// Has maps to put only when the descriptor could not be made. After a failed verification
	// used_maps is still null and the count 0, as bpf_verify_program has put the references
	// itself.
	bpf_prog_release_maps(prog->aux);
free_prog:
	bpf_prog_free(prog);
	return err;
}

// The record: its tail past 40 bytes must be zero; then the first size bytes.
long
bpf_attr_copy(bpf_attr *attr, user_ptr<void> uattr, unsigned size)
{
	if (!access_ok(uattr.unsafe_address(), 1))
		return -EFAULT;
	if (size > ATTR_MAX)
		return -E2BIG;
	if (size > ATTR_SIZE) {
		for (unsigned i = ATTR_SIZE; i < size; i++) {
			u8 byte;
			if (copy_from_user(&byte, user_ptr<const void>(uattr.unsafe_address() + i), 1))
				return -EFAULT;
			// Nonzero bytes past the known record ask for something this kernel does not know.
			// With size 48, bytes 40 to 47 are checked and 40 bytes are copied.
			if (byte)
				return -E2BIG;
		}
		size = ATTR_SIZE;
	}
	*attr = {};
	// A shorter record leaves the remaining bytes zero from the clearing above, so fields the
	// caller did not pass read as 0.
	return copy_from_user(attr, uattr, size) ? -EFAULT : 0;
}

} // namespace

void
bpf_register_map_type(bpf_map_type_entry *entry)
{
	mutex_guard guard(&bpf_types_mutex);
	// The entry itself is linked, not a copy, so it must stay in place until it is unregistered.
	list_add(&entry->link, &bpf_map_type_list);
}

void
bpf_register_prog_type(bpf_prog_type_entry *entry)
{
	mutex_guard guard(&bpf_types_mutex);
	list_add(&entry->link, &bpf_prog_type_list);
}

void
bpf_unregister_map_type(bpf_map_type_entry *entry)
{
	mutex_guard guard(&bpf_types_mutex);
	// Stops new lookups only. Existing maps keep their ops pointer, so the operations must outlive
	// them.
	list_del(&entry->link);
}

void
bpf_unregister_prog_type(bpf_prog_type_entry *entry)
{
	mutex_guard guard(&bpf_types_mutex);
	list_del(&entry->link);
}

bpf_map *
bpf_map_from_file(file *f)
{
	if (!f)
		return static_cast<bpf_map *>(ERR_PTR(-EBADF));
	if (f->ops != &bpf_map_fops)
		return static_cast<bpf_map *>(ERR_PTR(-EINVAL));
	// Returned without a new reference: the caller must keep the file held until it is done with
	// the map or has called bpf_map_get, as the verifier does.
	return static_cast<bpf_map *>(f->private_data);
}

void
bpf_map_get(bpf_map *map)
{
	atomic_inc(&map->refcnt);
}

void
bpf_map_put(bpf_map *map)
{
	if (atomic_dec_and_test(&map->refcnt)) {
		INIT_WORK(&map->work, bpf_map_free_deferred);
		(void)schedule_work(&map->work);
	}
}

void
bpf_prog_put(bpf_prog *prog)
{
	if (atomic_dec_and_test(&prog->aux->refcnt)) {
		// The maps go first, while aux is still there; __bpf_prog_free frees aux and the pages but
		// not used_maps or the references in it.
		bpf_prog_release_maps(prog->aux);
		bpf_prog_free(prog);
	}
}

long
sys_bpf(int cmd, user_ptr<void> uattr, unsigned size)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	bpf_attr attr;
	// The record is checked before the command, so an unknown command with a bad record gets the
	// record's error, not EINVAL.
	if (long err = bpf_attr_copy(&attr, uattr, size))
		return err;
	switch (cmd) {
	case BPF_MAP_CREATE:
		return map_create(&attr);
	case BPF_MAP_LOOKUP_ELEM:
	case BPF_MAP_UPDATE_ELEM:
	case BPF_MAP_DELETE_ELEM:
	case BPF_MAP_GET_NEXT_KEY:
		return map_elem(cmd, &attr);
	case BPF_PROG_LOAD:
		return prog_load(&attr);
	default:
		return -EINVAL;
	}
}

} // namespace kernel
