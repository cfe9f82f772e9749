// Catalog paths: the record (_tagDTBPATH_HDR and packed _tagDTBCOMP
// components, topmost first), its walk, copy and append, the display text
// (names joined by "\"), and the catalog calls that build, resolve and
// expand paths.
//
// Status codes: 1032 a component index not below the count; 1058 a
// component or path that does not fit its buffer; 96 the service's path
// is longer than the caller's buffer (nothing copied); 36 a reply whose
// path runs past its payload; the frame's and the service's statuses.
//
// The local functions work only on the memory given and keep no state.
#pragma once

#include "dtb/client/commands.h"

SVCAPI uint32_t EntGetPathComponentLength(const _tagDTBCOMP* component);
SVCAPI uint32_t EntGetPathLength(const _tagDTBPATH_HDR* path);
SVCAPI uint32_t EntGetPathComponentPtr(const _tagDTBPATH_HDR* path, uint32_t index,
                                       _tagDTBCOMP** component);
SVCAPI uint32_t EntGetPathComponent(const _tagDTBPATH_HDR* path, uint32_t index,
                                    _tagDTBCOMP* component);
SVCAPI _tagDTBCOMP* EntCopyPathComponent(_tagDTBCOMP* destination, const _tagDTBCOMP* source);
// Copies the smaller of size and the source's record length.
SVCAPI _tagDTBPATH_HDR* EntCopyPath(_tagDTBPATH_HDR* destination, const _tagDTBPATH_HDR* source,
                                    uint32_t size);
// 1058 (path unchanged) when the record would outgrow size.
SVCAPI uint32_t EntAppendPathComponent(_tagDTBPATH_HDR* path, const _tagDTBCOMP* component,
                                       uint32_t size);
SVCAPI uint32_t EntAppendPathObject(_tagDTBPATH_HDR* path, const _tagDTBOBJECT* record,
                                    uint32_t size);

// The display text of the path, or of its tail from the first component of
// classId (after it with after set); a text that runs out of room ends
// before the first name that does not fit.
SVCAPI uint32_t EntConvertToDisplayPathEx(const _tagDTBPATH_HDR* path, uint32_t classId,
                                          uint32_t after, uint32_t size, char* text);
SVCAPI uint32_t EntConvertToDisplayPath(const _tagDTBPATH_HDR* path, uint32_t classId,
                                        uint32_t size, char* text);
// Parses text into class-0 components of name type 5; separator 0 takes
// both "\" and "/". Volume names ("\\?\Volume{...", "\\?\GLOBALROOT") stay
// one component. 1058 at the first component that does not fit.
SVCAPI uint32_t EntGetPathFromStringEx(const char* text, uint32_t size, char separator,
                                       _tagDTBPATH_HDR* path);
SVCAPI uint32_t EntGetPathFromString(const char* text, uint32_t size, _tagDTBPATH_HDR* path);

// 0 when a path record lies wholly within available bytes and every
// component fits a component buffer, else 36 (traced).
uint32_t PrvEntCheckPath(const void* path, uint32_t available);

SVCAPI uint32_t EntGetPath(uint64_t view, const _tagGuid* objectId, uint32_t stopClassId,
                           uint32_t size, _tagDTBPATH_HDR* path);
SVCAPI uint32_t EntGetDisplayPath(uint64_t view, const _tagGuid* objectId, uint32_t stopClassId,
                                  uint32_t size, char* text);
SVCAPI uint32_t EntGetDisplayPathEx(uint64_t view, const _tagGuid* objectId, const _tagGuid* stopId,
                                    uint32_t size, char* text);
SVCAPI uint32_t EntGetDisplayPathExEx(uint64_t view, const _tagGuid* objectId, uint32_t stopClassId,
                                      uint32_t options, uint32_t size, char* text);
SVCAPI uint32_t EntMapPathToObjectIdEx(uint64_t view, const _tagDTBPATH_HDR* path, uint32_t find,
                                       _tagGuid* objectId);
SVCAPI uint32_t EntMapPathToObjectId(uint64_t view, const _tagDTBPATH_HDR* path,
                                     _tagGuid* objectId);
SVCAPI uint32_t EntGetPathFromDisplayPathEx(uint64_t view, const char* text, uint32_t size,
                                            uint32_t find, _tagDTBPATH_HDR* path,
                                            _tagGuid* objectId);
SVCAPI uint32_t EntGetPathFromDisplayPath(uint64_t view, const char* text, uint32_t size,
                                          _tagDTBPATH_HDR* path);
SVCAPI uint32_t EntExpandDisplayPath(uint64_t view, const char* text, uint32_t size, char* out);
SVCAPI uint32_t EntDetermineHostObjectIdFromDisplayPath(uint64_t view, const char* text,
                                                        _tagGuid* objectId);
