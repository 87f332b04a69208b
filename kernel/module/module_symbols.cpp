// Symbol lookup: the kernel's three export tables (laid out sorted by the link) and those of
// every formed module, each searched by binary search on the name; the resolution of a
// module's undefined symbols against them.
#include <kernel/errno.h>
#include <kernel/module/module.h>
#include <kernel/module/module_ref.h>
#include <lib/string.h>

#include "module_internal.h"

extern "C" const kernel::export_entry __start___ksymtab[], __stop___ksymtab[];
extern "C" const kernel::export_entry __start___ksymtab_gpl[], __stop___ksymtab_gpl[];

namespace kernel {

namespace {

module_symbol_table
kernel_table(unsigned i)
{
	switch (i) {
	case 0:
		return {__start___ksymtab, nullptr, unsigned(__stop___ksymtab - __start___ksymtab)};
	case 1:
		return {__start___ksymtab_gpl, nullptr,
			unsigned(__stop___ksymtab_gpl - __start___ksymtab_gpl)};
	default:
		return {nullptr, nullptr, 0};	// the future GPL-only table is empty
	}
}

} // namespace

// Names that share a long prefix (every C++ name of the kernel starts "_ZN6kernel") would cost
// a full prefix compare per step: the probe skips what the name is already known to share with
// both bounds, since every entry between them shares it too.
const export_entry *
export_table_search(const module_symbol_table &t, const char *name)
{
	unsigned low = 0, high = t.num;
	unsigned low_shared = 0, high_shared = 0;
	while (low < high) {
		const unsigned mid = low + (high - low) / 2;
		const unsigned skip = low_shared < high_shared ? low_shared : high_shared;
		const unsigned char *a = reinterpret_cast<const unsigned char *>(name) + skip;
		const unsigned char *b = reinterpret_cast<const unsigned char *>(t.syms[mid].name) + skip;
		while (*a && *a == *b) {
			a++;
			b++;
		}
		const unsigned shared = unsigned(a - reinterpret_cast<const unsigned char *>(name));
		if (*a == *b)
			return &t.syms[mid];
		if (*a < *b) {
			high = mid;
			high_shared = shared;
		} else {
			low = mid + 1;
			low_shared = shared;
		}
	}
	return nullptr;
}

const export_entry *
find_symbol(const char *name, module **owner)
{
	for (unsigned i = 0; i < MODULE_EXPORT_TABLES; i++)
		if (const export_entry *e = export_table_search(kernel_table(i), name)) {
			*owner = nullptr;
			return e;
		}
	for (list_link *l = modules.next; l != &modules; l = l->next) {
		module *mod = container_of(l, module, list);
		if (mod->state == MODULE_STATE_UNFORMED)
			continue;
		for (unsigned i = 0; i < MODULE_EXPORT_TABLES; i++)
			if (const export_entry *e = export_table_search(mod->syms[i], name)) {
				*owner = mod;
				return e;
			}
	}
	return nullptr;
}

module *
find_module(const char *name)
{
	for (list_link *l = modules.next; l != &modules; l = l->next) {
		module *mod = container_of(l, module, list);
		if (mod->state != MODULE_STATE_UNFORMED && strcmp(mod->name, name) == 0)
			return mod;
	}
	return nullptr;
}

const export_entry *
module_resolve_symbol(module *mod, const char *name, char *owner_name, int *error)
{
	mutex_guard guard(&module_mutex);
	module *owner = nullptr;
	const export_entry *e = find_symbol(name, &owner);
	*error = 0;
	if (!e) {
		*error = -ENOENT;
		return nullptr;
	}
	*error = ref_module(mod, owner);
	strlcpy(owner_name, owner ? owner->name : "kernel", MODULE_NAME_LEN);
	return *error ? nullptr : e;
}

const export_entry *
module_duplicate_export(module *mod, module **owner)
{
	for (unsigned i = 0; i < MODULE_EXPORT_TABLES; i++)
		for (unsigned j = 0; j < mod->syms[i].num; j++) {
			const export_entry *e = find_symbol(mod->syms[i].syms[j].name, owner);
			if (e && *owner != mod)
				return e;
		}
	return nullptr;
}

void *
__symbol_get(const char *name)
{
	mutex_guard guard(&module_mutex);
	module *owner = nullptr;
	const export_entry *e = find_symbol(name, &owner);
	if (!e || (owner && owner->state == MODULE_STATE_COMING) || !try_module_get(owner))
		return nullptr;
	return reinterpret_cast<void *>(e->value);
}

void
__symbol_put(const char *name)
{
	mutex_guard guard(&module_mutex);
	module *owner = nullptr;
	const export_entry *e = find_symbol(name, &owner);
	if (e)
		module_put(owner);
}

void
symbol_put_addr(void *addr)
{
	module *owner = __module_text_address(reinterpret_cast<unsigned long>(addr));
	module_put(owner);
}

int
register_module_notifier(notifier_block *nb)
{
	return blocking_notifier_chain_register(&module_notifier_chain, nb);
}

int
unregister_module_notifier(notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&module_notifier_chain, nb);
}

} // namespace kernel
