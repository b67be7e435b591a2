// net-snmp, loaded on first use. A walk over SNMPv1/v2c never needs it (our
// codec reads and writes those messages), yet mapping it and OpenSSL at start
// cost every program a few milliseconds; so the libraries that call it do so
// through here, and net-snmp is opened the first time one of them does.
//
// Include this after net-snmp's headers, in sources only: it redefines the
// net-snmp names those sources use as calls through pointers looked up once.
#pragma once

#include <cstddef>

#pragma GCC visibility push(hidden)
namespace kxnetsnmp {

// The address of net-snmp's symbol NAME; net-snmp is opened on the first call.
// A net-snmp that cannot be opened, or lacks NAME, ends the process with a
// message, as the dynamic linker would have at start.
void *Symbol(const char *name);

// Whether net-snmp has been opened through here (and the hook has run).
bool Opened();

// Run once, right after net-snmp is opened and before any caller here uses
// it. Set before the first use; the codec uses it to quiet net-snmp's log.
void SetOnLoad(void (*hook)());

template <std::size_t N>
struct Name {
    char text[N];
    constexpr Name(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
    }
};

template <typename P, Name N>
P Get() {
    static const P p = reinterpret_cast<P>(Symbol(N.text));
    return p;
}

} // namespace kxnetsnmp
#pragma GCC visibility pop

#define KX_NETSNMP(fn) (::kxnetsnmp::Get<decltype(&::fn), #fn>())
// For net-snmp's arrays: the array itself, as the name would give.
#define KX_NETSNMP_DATA(var) (*::kxnetsnmp::Get<decltype(&::var), #var>())

// The functions and data our sources use.
#define asn_parse_int KX_NETSNMP(asn_parse_int)
#define asn_parse_sequence KX_NETSNMP(asn_parse_sequence)
#define asn_parse_string KX_NETSNMP(asn_parse_string)
#define engineBoots_conf KX_NETSNMP(engineBoots_conf)
#define find_sec_mod KX_NETSNMP(find_sec_mod)
#define generate_Ku KX_NETSNMP(generate_Ku)
#define get_enginetime KX_NETSNMP(get_enginetime)
#define init_snmpv3 KX_NETSNMP(init_snmpv3)
#define init_usm KX_NETSNMP(init_usm)
#define netsnmp_ds_get_string KX_NETSNMP(netsnmp_ds_get_string)
#define netsnmp_ds_set_string KX_NETSNMP(netsnmp_ds_set_string)
#define netsnmp_ds_set_boolean KX_NETSNMP(netsnmp_ds_set_boolean)
#define netsnmp_ds_set_int KX_NETSNMP(netsnmp_ds_set_int)
#define netsnmp_register_loghandler KX_NETSNMP(netsnmp_register_loghandler)
#define sc_get_auth_oid KX_NETSNMP(sc_get_auth_oid)
#define sc_get_priv_oid KX_NETSNMP(sc_get_priv_oid)
#define set_enginetime KX_NETSNMP(set_enginetime)
#define set_exact_engineID KX_NETSNMP(set_exact_engineID)
#define setup_engineID KX_NETSNMP(setup_engineID)
#define snmp_build KX_NETSNMP(snmp_build)
#define snmp_call_callbacks KX_NETSNMP(snmp_call_callbacks)
#define snmp_comstr_parse KX_NETSNMP(snmp_comstr_parse)
#define snmp_duplicate_objid KX_NETSNMP(snmp_duplicate_objid)
#define snmp_free_pdu KX_NETSNMP(snmp_free_pdu)
#define snmp_get_do_logging KX_NETSNMP(snmp_get_do_logging)
#define snmp_get_next_msgid KX_NETSNMP(snmp_get_next_msgid)
#define snmp_get_statistic KX_NETSNMP(snmp_get_statistic)
#define snmp_increment_statistic KX_NETSNMP(snmp_increment_statistic)
#define snmp_parse KX_NETSNMP(snmp_parse)
#define snmp_pdu_add_variable KX_NETSNMP(snmp_pdu_add_variable)
#define snmp_pdu_create KX_NETSNMP(snmp_pdu_create)
#define snmp_pdu_parse KX_NETSNMP(snmp_pdu_parse)
#define snmp_sess_init KX_NETSNMP(snmp_sess_init)
#define snmpv3_get_engineID KX_NETSNMP(snmpv3_get_engineID)
#define snmpv3_get_report_type KX_NETSNMP(snmpv3_get_report_type)
#define snmpv3_local_snmpEngineBoots KX_NETSNMP(snmpv3_local_snmpEngineBoots)
#define snmpv3_local_snmpEngineTime KX_NETSNMP(snmpv3_local_snmpEngineTime)
#define snmpv3_make_report KX_NETSNMP(snmpv3_make_report)
#define usm_create_user_from_session KX_NETSNMP(usm_create_user_from_session)
#define usm_free_user KX_NETSNMP(usm_free_user)
#define usm_get_user KX_NETSNMP(usm_get_user)
#define usm_lookup_auth_type KX_NETSNMP(usm_lookup_auth_type)
#define usm_lookup_priv_type KX_NETSNMP(usm_lookup_priv_type)
#define usm_remove_user KX_NETSNMP(usm_remove_user)
#define find_module KX_NETSNMP(find_module)
#define get_mib_parse_error_count KX_NETSNMP(get_mib_parse_error_count)
#define get_tc_descriptor KX_NETSNMP(get_tc_descriptor)
#define get_tree_head KX_NETSNMP(get_tree_head)
#define netsnmp_init_mib_internals KX_NETSNMP(netsnmp_init_mib_internals)
#define netsnmp_unload_module KX_NETSNMP(netsnmp_unload_module)
#define read_mib KX_NETSNMP(read_mib)
#define snmp_register_callback KX_NETSNMP(snmp_register_callback)
#define which_module KX_NETSNMP(which_module)
#define usmNoAuthProtocol KX_NETSNMP_DATA(usmNoAuthProtocol)
#define usmNoPrivProtocol KX_NETSNMP_DATA(usmNoPrivProtocol)
