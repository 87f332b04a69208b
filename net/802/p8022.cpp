// 802.2 clients: a client owns one SAP and sends UI frames to the same SAP of its peers.
#include <kernel/net/dev/llc.h>
#include <lib/env.h>

namespace kernel {

namespace {

int
p8022_request(llc_client *client, sk_buff *skb, const u8 *dest)
{
	llc_build_and_send_ui_pkt(client->sap, skb, dest, client->sap->laddr_lsap);
	return 0;
}

} // namespace

llc_client *
register_8022_client(u8 type, llc_rcv_fn func)
{
	auto *client = static_cast<llc_client *>(kzalloc(sizeof(llc_client), GFP_ATOMIC));
	if (!client)
		return nullptr;
	client->type[0] = type;
	client->header_length = 3;
	client->request = p8022_request;
	client->sap = llc_sap_open(type, func);
	if (!client->sap) {
		kfree(client);
		return nullptr;
	}
	return client;
}

void
unregister_8022_client(llc_client *client)
{
	llc_sap_put(client->sap);
	kfree(client);
}

} // namespace kernel
