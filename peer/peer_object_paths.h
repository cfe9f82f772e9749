// The objects a backup or restore of an object's scan path takes, as the
// backup server chooses them: the containers on the path first, in path
// order, then the object; a container brings every object below it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Whether text names an object by its scan path ("System State/Registry")
// rather than a drive or a folder below one ("C:", "C:\data").
bool PeerIsObjectPath(const std::string& text);
// The "/"-separated scan paths of the objects, in the order they go, and
// in *named (when given) the index of the one text names; 64 (printed) for
// a name the agent does not list. With a catalog view names the agent no
// longer lists come from the catalog (PeerScanResolve).
uint32_t PeerObjectPaths(uint64_t conn, const std::string& text, std::vector<std::string>* paths,
                         uint64_t view = 0, size_t* named = nullptr);
