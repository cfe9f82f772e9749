// The socket layer: the library's policy over the operating-system sockets
// (sup/osd/osd_socket.h): non-blocking sockets with their own time-outs and
// send cap, send and receive loops that wait for readiness, connect with
// retries, accept, and the local address list.
//
// Status codes: those of sup/osd/osd_socket.h (36 not IPv4 or not open, 45
// creation, 46 bind, 47 closed by the peer, 48 listen, 49 accept, 50
// connect, 51 socket error, 52 wait timed out, 53 socket option, 56 address
// in use, 57 cannot be resolved); 54 (would block) is never returned by
// the loops, only by the single-call functions.
//
// No locks: a record is used by one thread at a time; the settings are read
// from the global record (socket defaults of Basic Services, then the
// configuration).
#pragma once

#include "sup/osd/osd_socket.h"

// An IPv4 socket (TCP_NODELAY with the global no-delay option) switched to
// non-blocking mode; option, send cap, and both time-outs = the inactivity
// time-out are stored. A failure to switch closes it and returns that code.
SVCAPI uint32_t SvcAllocateSocketEx(uint32_t type, uint32_t protocol, uint32_t option,
                                    uint32_t sendCap, _tagSYSSOCKET* socket);
// With option 0 and the configured send cap.
SVCAPI uint32_t SvcAllocateSocket(uint32_t type, uint32_t protocol, _tagSYSSOCKET* socket);
// Shuts down and closes an open socket. Always 0.
SVCAPI uint32_t SvcReleaseSocket(_tagSYSSOCKET* socket);
// Binds to port on the address of the text (null or empty: any address).
SVCAPI uint32_t SvcBindSocket(_tagSYSSOCKET* socket, const char* address, uint32_t port);
// Applies the configured SO_RCVBUF / SO_SNDBUF (unless 0xFFFFFFFF), then
// listens.
SVCAPI uint32_t SvcListen(_tagSYSSOCKET* socket, uint32_t backlog);
// Accepts, waiting without limit while the listener has nothing pending (a
// non-blocking listener): a shutdown of the listener (OsdShutdownSocket)
// from another thread ends the wait, and then the accept fails with 49.
// The new record gets the listener's non-blocking flag, time-outs and send
// cap. peer may be null.
SVCAPI uint32_t SvcAccept(_tagSYSSOCKET* listener, _tagSYSSOCKET* accepted, _tagSYSADR* peer);
// Connects with socketConnectRetry extra attempts, 5000 ms apart, each
// waiting at most the connect time-out; the last attempt's code.
SVCAPI uint32_t SvcConnect(_tagSYSSOCKET* socket, const _tagSYSADR* address);
// SvcGetAddressFromString, then SvcConnect.
SVCAPI uint32_t SvcConnectToAddress(_tagSYSSOCKET* socket, const char* text);

// Sends all *length bytes, waiting up to the send time-out for room each
// round; *length becomes the count sent (also on failure). A record that
// is no longer open gives 47 at once.
SVCAPI uint32_t SvcSendEx(_tagSYSSOCKET* socket, uint32_t* length, const void* buffer);
SVCAPI uint32_t SvcSend(_tagSYSSOCKET* socket, uint32_t length, const void* buffer);
// Receives exactly *length bytes, waiting up to the receive time-out for
// data each round; *length becomes the count received. Flag 1 (peek): the
// bytes stay queued, and the call returns once *length bytes can be seen,
// from the start of buffer.
SVCAPI uint32_t SvcRecvEx(_tagSYSSOCKET* socket, uint32_t flags, uint32_t* length, void* buffer);
SVCAPI uint32_t SvcRecv(_tagSYSSOCKET* socket, uint32_t length, void* buffer);
// One send of the text's bytes, no waiting.
SVCAPI uint32_t SvcSendText(_tagSYSSOCKET* socket, const char* text);
// One datagram to / from an IPv4 address and port.
SVCAPI uint32_t SvcSendTo(_tagSYSSOCKET* socket, const _tagSYSADR* address, uint32_t* length,
                          const void* data);
SVCAPI uint32_t SvcRecvFrom(_tagSYSSOCKET* socket, uint32_t size, _tagSYSADR* from,
                            uint32_t* length, void* buffer);
// 0 once writable / readable within ms, 52 on time-out or error.
SVCAPI uint32_t SvcWaitForSend(_tagSYSSOCKET* socket, uint32_t ms);
SVCAPI uint32_t SvcWaitForRecv(_tagSYSSOCKET* socket, uint32_t ms);
// Store the time-out in the record. Always 0.
SVCAPI uint32_t SvcSetSocketSendTimeout(_tagSYSSOCKET* socket, uint32_t ms);
SVCAPI uint32_t SvcSetSocketRecvTimeout(_tagSYSSOCKET* socket, uint32_t ms);
// SO_SNDBUF, SO_RCVBUF, SO_BROADCAST; 53 on failure.
SVCAPI uint32_t SvcSetSocketSendBufferSize(_tagSYSSOCKET* socket, uint32_t size);
SVCAPI uint32_t SvcSetSocketRecvBufferSize(_tagSYSSOCKET* socket, uint32_t size);
SVCAPI uint32_t SvcEnableSocketBroadcasts(_tagSYSSOCKET* socket);
SVCAPI uint32_t SvcDisableSocketBroadcasts(_tagSYSSOCKET* socket);
// The local IPv4 address and port of a bound or connected socket (zero when
// it cannot be had). Always 0.
SVCAPI uint32_t SvcGetSocketAddress(_tagSYSSOCKET* socket, _tagSYSADR* address);

// The usable local IPv4 addresses; 2 when none is left. Close in every case.
SVCAPI uint32_t SvcFindFirstLocalAddress(_tagSYSADRENUM* enumeration);
SVCAPI uint32_t SvcFindNextLocalAddress(_tagSYSADRENUM* enumeration);
SVCAPI uint32_t SvcFindLocalAddressClose(_tagSYSADRENUM* enumeration);
// The machine name into name (at most nameSize bytes, terminated), then
// every local address that is not a localhost address as a tracked array
// "Sock: Address array" in *addresses (null when there is none; the caller
// releases it) and their number in *count. 14 out of memory.
SVCAPI uint32_t SvcGetLocalIpsAndHostName(uint32_t* count, _tagSYSADR** addresses,
                                          uint32_t nameSize, char* name);
// Always 1.
SVCAPI uint32_t SvcIsNetworkSupportLoaded();

// Test seam: the pause between connect attempts (null: SvcDelay).
typedef void (*SVC_CONNECT_PAUSE)(uint32_t ms);
SVCAPI void PrvSetConnectRetryPause(SVC_CONNECT_PAUSE pause);
