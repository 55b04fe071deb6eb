/* EWT_API marks the interface of the ring library (transport.h, ewconfig.h):
 * its shared library exports the names so marked and no others. */
#ifndef KV_EWTRANSPORT_API_H
#define KV_EWTRANSPORT_API_H

#ifndef EWT_API
#if defined(__GNUC__)
#define EWT_API __attribute__((visibility("default")))
#else
#define EWT_API
#endif
#endif

#endif /* KV_EWTRANSPORT_API_H */
