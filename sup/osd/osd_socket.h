// Operating-system layer of the sockets: IPv4 sockets, addresses and the
// local address list over the host's network (platform/net.h). Every call
// returns a library status code; a socket error is kept in the record's
// lastError (a Winsock code) and traced at level SOCKET.
//
// Status codes: 36 bad argument (not IPv4, not open), 45 socket creation,
// 46 bind, 47 closed by the peer or no longer open, 48 listen, 49 accept,
// 50 connect, 51 socket error, 52 wait timed out or failed, 53 socket
// option, 54 would block, 56 address in use, 57 name or address cannot be
// resolved.
//
// No locks: a record is used by one thread at a time. Another thread may
// release it meanwhile; send and receive then end with 47.
#pragma once

#include "sup/net/address_text.h"
#include "sup/net/socket_record.h"
#include "sup/winext/win_ext_adapter.h"

// Enumeration of the usable local IPv4 addresses.
struct _tagSYSADRENUM {
  _tagSYSADR address;                   // the address found last
  platform::IP_ADAPTER_INFO* adapters;  // the adapter list (tracked block)
  platform::IP_ADAPTER_INFO* adapter;   // the adapter being walked
  platform::IP_ADDR_STRING* entry;      // its entry found last; null: none yet
};

// Basic Services step 11 hooks. Start gives 3 when the socket library
// cannot be started or does not offer version 2.2.
SVCAPI uint32_t OsdInitializeSockets();
SVCAPI uint32_t OsdDeinitializeSockets();

// A new IPv4 socket of that type and protocol in blocking mode: the record
// gets the socket, open = 1, non-blocking = 0, no send cap, the rest zero. With the global no-delay
// option TCP_NODELAY is set (a failure is traced and ignored). 45 on failure.
SVCAPI uint32_t OsdAllocateSocket(uint32_t type, uint32_t protocol, _tagSYSSOCKET* socket);
// Non-blocking mode and the record's flag. 53 when the mode cannot be set.
SVCAPI uint32_t OsdSetSocketNonBlocking(_tagSYSSOCKET* socket);
// Clears the open flag, shuts both directions down and closes. 36 when the
// record is not open.
SVCAPI uint32_t OsdReleaseSocket(_tagSYSSOCKET* socket);
// Shuts both directions down and leaves the record open, so that another
// thread waiting on it wakes; the owner still releases it. 36 when the
// record is not open.
SVCAPI uint32_t OsdShutdownSocket(_tagSYSSOCKET* socket);
// 1 when the peer has closed its sending side, else 0.
SVCAPI uint32_t OsdIsPeerClosed(_tagSYSSOCKET* socket);
// Binds to port on every local address, or on the address of the text
// (null or empty: every address). 56 address in use, 46 other failures.
SVCAPI uint32_t OsdBindSocket(_tagSYSSOCKET* socket, const char* address, uint32_t port);
SVCAPI uint32_t OsdListen(_tagSYSSOCKET* socket, uint32_t backlog);
// A pending connection into *accepted (open, non-blocking when the
// listener is) and its peer into *peer (may be
// null). 54 would block, 49 other failures.
SVCAPI uint32_t OsdAccept(_tagSYSSOCKET* socket, _tagSYSSOCKET* accepted, _tagSYSADR* peer);
// 36 not IPv4, 54 would block (a non-blocking connect under way), 50.
SVCAPI uint32_t OsdConnect(_tagSYSSOCKET* socket, const _tagSYSADR* address);

// Sends all *length bytes in pieces of at most the send cap (0 is taken
// as no cap) while the socket stays open; *length becomes the count sent.
// 47 peer closed or no longer open, 54 would block, 51 socket error.
SVCAPI uint32_t OsdSend(_tagSYSSOCKET* socket, uint32_t* length, const void* data);
// Receives into buffer: with peek one receive that leaves the data queued;
// on a blocking socket until *length bytes have arrived; on a non-blocking
// one a single receive. *length becomes the count received. A request of
// 0 bytes gives 0 at once. 47 peer closed or no longer open, 54 would
// block, 51 socket error.
SVCAPI uint32_t OsdRecvEx(_tagSYSSOCKET* socket, uint32_t peek, uint32_t* length, void* buffer);
// One datagram. 36 not IPv4, 47 nothing sent / empty datagram, 51.
SVCAPI uint32_t OsdSendTo(_tagSYSSOCKET* socket, const _tagSYSADR* address, uint32_t* length,
                          const void* data);
SVCAPI uint32_t OsdRecvFrom(_tagSYSSOCKET* socket, uint32_t size, _tagSYSADR* from,
                            uint32_t* length, void* buffer);
// 0 once writable / readable within ms (0xFFFFFFFF: no limit); 52 on
// time-out or error (a failed connect is an error).
SVCAPI uint32_t OsdWaitForSend(_tagSYSSOCKET* socket, uint32_t ms);
SVCAPI uint32_t OsdWaitForRecv(_tagSYSSOCKET* socket, uint32_t ms);
// The local IPv4 address and port; a failed query leaves *address zero.
// Always 0.
SVCAPI uint32_t OsdGetSocketAddress(_tagSYSSOCKET* socket, _tagSYSADR* address);
// SO_SNDBUF / SO_RCVBUF / SO_BROADCAST. 53 on failure.
SVCAPI uint32_t OsdSetSocketSendBufferSize(_tagSYSSOCKET* socket, uint32_t size);
SVCAPI uint32_t OsdSetSocketRecvBufferSize(_tagSYSSOCKET* socket, uint32_t size);
SVCAPI uint32_t OsdEnableSocketBroadcasts(_tagSYSSOCKET* socket);
SVCAPI uint32_t OsdDisableSocketBroadcasts(_tagSYSSOCKET* socket);

// Dotted IPv4 text, else the first address of the host name (the text is
// taken in the ANSI code page, 256 bytes); type 1, port 0. 57 when it cannot
// be resolved, 36 for a null argument.
SVCAPI uint32_t OsdGetAddressFromString(const char* text, _tagSYSADR* address);
// Dotted text of an IPv4 address (no port). 36 not IPv4 or a null
// argument, 57 when the text does not fit size bytes.
SVCAPI uint32_t OsdGetStringFromAddress(const _tagSYSADR* address, uint32_t size, char* text);
// 1 unless the first octet is 0 or 127.
SVCAPI uint32_t OsdIsUsableLocalAddress(const _tagSYSADR* address);

// The first usable local address into enumeration->address: 0, 2 when there
// is none, or the adapter list's error. Close the enumeration in every case.
SVCAPI uint32_t OsdFindFirstLocalAddress(_tagSYSADRENUM* enumeration);
// The next one: 0, or 2 when no adapter is left.
SVCAPI uint32_t OsdFindNextLocalAddress(_tagSYSADRENUM* enumeration);
// Frees the adapter list. 0.
SVCAPI uint32_t OsdFindLocalAddressClose(_tagSYSADRENUM* enumeration);
