// Handlers of the catalog commands built so far: 2 view, 3 get object, 4
// child object, 5 find, 6 add, 7 copy, 8 delete, 9 move, 10 rename, 11 update, 12 object control,
// 13 object lock, 14 get property, 15 put property, 16 delete properties, 19-21 hives, 22 select,
// 23 change password, 24 login, 25 logout, 28 registration, 29 get ticket, 30 ticket login, 31
// cursor, 35 filter, 49 normalise id, 56-60 paths and display paths, 61 load, 64 selection list. A
// request that does not fit its layout gets 36 before a field is read; options above 0xFFFF get 36.
#pragma once

#include "sup/service/service_registry.h"

// The handlers here share the SYSSVC_HANDLER shape, so the command table can hold each in the slot
// of its command id. The packet carries the request in and the reply out, so a request field
// needed after the reply is begun must be copied first.
uint32_t PrvViewCommand(_tagSYSINS*, uint64_t connection, uint32_t length, _tagSYSCMD_HDR* packet);
uint32_t PrvGetObjectCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                             _tagSYSCMD_HDR* packet);
// PrvDispatchCatalogCommand cuts the packet to its header only when no handler ran, so a handler
// sets its own reply length on its failure paths too.
uint32_t PrvChildObjectCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                               _tagSYSCMD_HDR* packet);
uint32_t PrvFindObjectCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                              _tagSYSCMD_HDR* packet);
uint32_t PrvAddObjectCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                             _tagSYSCMD_HDR* packet);
// Its reply is 64 bytes whatever the status.
uint32_t PrvCopyObjectCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                              _tagSYSCMD_HDR* packet);
uint32_t PrvDeleteObjectCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                                _tagSYSCMD_HDR* packet);
uint32_t PrvMoveObjectCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                              _tagSYSCMD_HDR* packet);
uint32_t PrvRenameObjectCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                                _tagSYSCMD_HDR* packet);
// Command 16, declared out of id order; the order here does not matter, because the table places
// handlers by their DTBCMD_ constants.
uint32_t PrvDeletePropertiesCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                                    _tagSYSCMD_HDR* packet);
uint32_t PrvUpdateObjectCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                                _tagSYSCMD_HDR* packet);
// A request too short for its layout gets 36 with zeroed results. A code with bit 31 set gets 3
// with its variants unchanged; after other codes the variants go back whatever the status.
uint32_t PrvControlObjectCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                                 _tagSYSCMD_HDR* packet);
uint32_t PrvPutPropertyCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                               _tagSYSCMD_HDR* packet);
// The hive commands, 19-21, fill three slots, one each for DTBCMD_HIVE, reading and writing. Hives
// and record hives still owned by a connection are closed by PrvReleaseConnectionResources.
uint32_t PrvHiveCommand(_tagSYSINS*, uint64_t connection, uint32_t length, _tagSYSCMD_HDR* packet);
uint32_t PrvReadHiveCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                            _tagSYSCMD_HDR* packet);
uint32_t PrvWriteHiveCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                             _tagSYSCMD_HDR* packet);
uint32_t PrvGetPropertyCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                               _tagSYSCMD_HDR* packet);
// A cursor owned by the connection is released with the connection's other resources, so its
// handle must not be used after that.
uint32_t PrvCursorCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                          _tagSYSCMD_HDR* packet);
uint32_t PrvFilterCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                          _tagSYSCMD_HDR* packet);
// PrvReleaseConnectionResources lets go of the connection's object locks before its hives, views
// and cursors.
uint32_t PrvObjectLockCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                              _tagSYSCMD_HDR* packet);
uint32_t PrvSelectCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                          _tagSYSCMD_HDR* packet);
// Command 64, the selection list, has the highest id of the handlers here and still fits the 74
// slots; a higher id than 73 would need a larger table.
uint32_t PrvSelectionPointsCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                                   _tagSYSCMD_HDR* packet);
uint32_t PrvChangePasswordCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                                  _tagSYSCMD_HDR* packet);
// Runs only after PrvCheckCommandAccess gives 0, so a first login works only if that check lets
// this command through for a connection without one.
uint32_t PrvLoginCommand(_tagSYSINS*, uint64_t connection, uint32_t length, _tagSYSCMD_HDR* packet);
uint32_t PrvLogoutCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                          _tagSYSCMD_HDR* packet);
uint32_t PrvGetTicketCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                             _tagSYSCMD_HDR* packet);
// Has a slot of its own beside DTBCMD_LOGIN, so the access check, which is given the command id,
// can judge the two separately.
uint32_t PrvTicketLoginCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                               _tagSYSCMD_HDR* packet);
uint32_t PrvNormalizeIdCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                               _tagSYSCMD_HDR* packet);
// The first of five handlers for paths and display paths, commands 56-60; the fifth,
// PrvHostFromDisplayCommand, is declared after the load handler.
uint32_t PrvGetPathCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                           _tagSYSCMD_HDR* packet);
uint32_t PrvMapPathCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                           _tagSYSCMD_HDR* packet);
uint32_t PrvPathFromDisplayCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                                   _tagSYSCMD_HDR* packet);
uint32_t PrvExpandDisplayCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                                 _tagSYSCMD_HDR* packet);
// Its reply is the header alone.
uint32_t PrvLoadObjectCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                              _tagSYSCMD_HDR* packet);
uint32_t PrvHostFromDisplayCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                                   _tagSYSCMD_HDR* packet);
// As with the others, declaring the handler is not enough: a command is served only once the Table
// constructor stores its handler, and until then its reply is the header alone.
uint32_t PrvRegisterCommand(_tagSYSINS*, uint64_t connection, uint32_t length,
                            _tagSYSCMD_HDR* packet);
