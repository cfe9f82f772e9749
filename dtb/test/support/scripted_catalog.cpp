/*
 * Answers catalog commands out of maps in memory, so that client code can be tested without a real
 * catalog. A packet enters at Plain, which switches on its command id and either answers in place
 * or hands over to a helper for children, paths, hives or adding. Objects, properties and hives
 * are keyed by the four words of an object id, while filters, positions and selections hang on the
 * view handle. Plain and its helpers expect lock_ to be held already. Put, PutAt, PutHive and
 * HiveBytes take that plain mutex themselves, so they must not be called from inside Plain.
 */
#include "dtb/test/support/scripted_catalog.h"

#include <algorithm>
#include <cstring>

#include "dtb/client/object_record.h"
#include "dtb/client/path.h"
#include "dtb/client/view.h"

namespace {

// Three sorts of number share this enum: the first three are reply statuses, the next two are
// control codes and the last two are cursor sub-requests.
enum : uint32_t {
  kNotAnObject = 1004,
  kExists = 62,
  kNotFound = 64,
  kControlHostId = 1,
  kControlOpen = 0x40004,
  kCursorPush = 2,
  kCursorPop = 3,
};

// Cuts the record to the length the client library computes for it, so a reply carries the part in
// use and not the whole fixed-size struct.
std::vector<uint8_t> RecordBytes(const _tagDTBOBJECT& record) {
  uint32_t length = 0;
  EntGetObjectLength(&record, &length);
  const uint8_t* at = reinterpret_cast<const uint8_t*>(&record);
  return std::vector<uint8_t>(at, at + length);
}

}  // namespace

// Goes through Add, so the rule of one name per parent holds here too. For a name already taken
// the status is dropped and the id of the existing object comes back, with its class and flags
// unchanged.
_tagGuid ScriptedCatalog::Put(const _tagGuid& parent, const char* name, uint32_t classId,
                              uint32_t flags, uint32_t subClassId) {
  std::lock_guard<std::mutex> held(lock_);
  _tagDTBOBJECT record{};
  record.classId = classId;
  record.subClassId = subClassId;
  record.flags = flags;
  strncpy(record.name, name, sizeof(record.name) - 1);
  ScriptedReply reply = Add(parent, record);
  _tagGuid id;
  memcpy(&id, reply.payload.data(), sizeof(id));
  return id;
}

// Stores the object under the id given instead of drawing a new one, and replaces an object that
// already has this id.
void ScriptedCatalog::PutAt(const _tagGuid& id, const char* name, uint32_t classId) {
  std::lock_guard<std::mutex> held(lock_);
  Object object{};
  object.record.objectId = id;
  object.record.classId = classId;
  object.record.flags = DTB_OBJ_CONTAINER;
  strncpy(object.record.name, name, sizeof(object.record.name) - 1);
  objects_[KeyOf(id)] = object;
}

void ScriptedCatalog::PutHive(const _tagGuid& object, uint32_t number, uint32_t size) {
  std::lock_guard<std::mutex> held(lock_);
  std::vector<uint8_t>& bytes = hives_[{KeyOf(object), number}];
  bytes.resize(size);
  // The pattern repeats after 251 bytes, not 256: byte 250 holds 250, byte 251 holds 0 and byte
  // 256 holds 5. Neighbouring blocks of 256 bytes therefore differ, and data from a wrong offset
  // shows.
  for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i % 251);
}

std::vector<uint8_t> ScriptedCatalog::HiveBytes(const _tagGuid& object, uint32_t number) {
  std::lock_guard<std::mutex> held(lock_);
  // Returns a copy made under the lock. Asking for a hive that does not exist adds an empty one.
  return hives_[{KeyOf(object), number}];
}

std::vector<uint32_t> ScriptedCatalog::SubRequests(uint32_t command) const {
  std::vector<uint32_t> requests;
  // The word read is the first one behind the command header, so the result has meaning only for
  // commands that carry their sub-request there.
  for (const SentCommand& sent : Sent())
    if (sent.id == command) requests.push_back(sent.Word(SYS_CMD_HEADER_LENGTH));
  return requests;
}

// Adds under the parent; a name taken under it gives 62 and its id.
ScriptedReply ScriptedCatalog::Add(const _tagGuid& parent, const _tagDTBOBJECT& record) {
  ScriptedReply reply;
  for (const auto& [key, object] : objects_) {
    // The class plays no part in the comparison: two objects of different classes cannot share a
    // name under one parent. The parent itself need not be known.
    if (object.parent == KeyOf(parent) && strcmp(object.record.name, record.name) == 0) {
      reply.status = kExists;
      reply.payload = BytesOf(object.record.objectId);
      return reply;
    }
  }
  Object added{record, KeyOf(parent)};
  // Ids and parent in the caller's record are overwritten. New ids differ only in the last word,
  // which counts up from 0x1000, so the key order of the map is also the order of adding, and
  // Child relies on that.
  added.record.objectId = {{DTB_OBJECT_ID_KIND, 1, 1, nextRecord_++}};
  added.record.parentId = parent;
  objects_[KeyOf(added.record.objectId)] = added;
  reply.payload = BytesOf(added.record.objectId);
  return reply;
}

// Command 4: the children of a parent in the order they were added, one
// position per view and cursor.
ScriptedReply ScriptedCatalog::Child(const _tagSYSCMD_HDR* packet) {
  const auto* request = reinterpret_cast<const _tagDTBCMD_CHILD_OBJECT*>(packet);
  auto& position = positions_[{uint64_t{request->view}, uint64_t{request->cursor}}];
  // Sub-request 0 starts again at the first child of the parent given; the others go on with the
  // stored parent and ignore the one in the request.
  if (request->subRequest == 0) position = {KeyOf(request->parentId), 0};
  size_t seen = 0;
  for (const auto& [key, object] : objects_) {
    if (object.parent != position.first) continue;
    // The position is a count of children already returned, not an id. With children A and B, the
    // first call finds A at 0 and moves to 1, the second passes A and returns B, and the third
    // gives 64 and leaves the position at 2.
    if (seen++ == position.second) {
      ++position.second;
      return {0, RecordBytes(object.record), -1};
    }
  }
  return {kNotFound, {}, -1};
}

// Command 56: the names from the topmost known ancestor down to the object.
ScriptedReply ScriptedCatalog::PathOf(const _tagSYSCMD_HDR* packet) {
  const auto* request = reinterpret_cast<const _tagDTBCMD_GET_PATH*>(packet);
  std::vector<const _tagDTBOBJECT*> chain;
  // Climbs from the object until a parent is not in the map. The pointers kept stay valid because
  // the map is not changed meanwhile.
  for (auto found = objects_.find(KeyOf(request->objectId)); found != objects_.end();
       found = objects_.find(found->second.parent))
    chain.push_back(&found->second.record);
  if (chain.empty()) return {kNotAnObject, {}, -1};
  alignas(4) uint8_t buffer[DTB_PATH_BUFFER_SIZE] = {};
  auto* path = reinterpret_cast<_tagDTBPATH_HDR*>(buffer);
  // The chain was gathered from the object upwards, so it is appended backwards to put the topmost
  // name first.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    EntAppendPathObject(path, *it, sizeof(buffer));
  return {0, std::vector<uint8_t>(buffer, buffer + EntGetPathLength(path)), -1};
}

// The object a path names, walked by class and name from an object without
// a known parent; 64 at the first component that has none.
ScriptedReply ScriptedCatalog::MapPath(const _tagSYSCMD_HDR* packet) {
  const auto* request = reinterpret_cast<const _tagDTBCMD_FIND_PATH*>(packet);
  const auto* path = reinterpret_cast<const _tagDTBPATH_HDR*>(request->trailing);
  const Key* current = nullptr;
  // Each round resolves one component, and the loop ends when the path has no further one. An
  // empty path leaves current null and gives 64 below.
  for (uint32_t i = 0;; ++i) {
    _tagDTBCOMP* component = nullptr;
    if (EntGetPathComponentPtr(path, i, &component) != 0 || !component) break;
    const Key* next = nullptr;
    for (const auto& [key, object] : objects_) {
      // The first component may match any object whose parent is not in the catalog; later ones
      // must be direct children of the object found before.
      const bool under = current ? object.parent == *current : objects_.count(object.parent) == 0;
      if (under && object.record.classId == component->classId &&
          strcmp(object.record.name, component->name) == 0) {
        next = &key;
        break;
      }
    }
    if (!next) return {kNotFound, {}, -1};
    current = next;
  }
  if (!current) return {kNotFound, {}, -1};
  return {0, BytesOf(objects_.at(*current).record.objectId), -1};
}

// Command 19: hives by object and number, opened as handles.
ScriptedReply ScriptedCatalog::Hive(const _tagSYSCMD_HDR* packet) {
  const auto* request = reinterpret_cast<const _tagDTBCMD_HIVE*>(packet);
  _tagDTBRPL_HIVE answer{};
  answer.hive = request->hive;
  uint32_t status = 0;
  switch (request->subRequest) {
    case 0:
      answer.hive = nextHandle_++;
      openHives_[answer.hive] = {KeyOf(request->objectId), request->number};
      // The bare lookup creates an empty hive if there is none, so opening a new number succeeds
      // and its size is 0.
      hives_[openHives_[answer.hive]];
      break;
    case 1:
      status = openHives_.erase(uint64_t{request->hive}) ? 0 : 36;
      break;
    case 2: {
      auto open = openHives_.find(uint64_t{request->hive});
      if (open == openHives_.end())
        status = 36;
      else
        answer.size = static_cast<uint32_t>(hives_[open->second].size());
      break;
    }
    case 3:
      // Deletes by object and number, without a handle. Handles opened on the hive stay in
      // openHives_, and a later size query through one finds an empty hive.
      status = hives_.erase({KeyOf(request->objectId), request->number}) ? 0 : kNotFound;
      break;
    default:
      status = 3;
  }
  // The reply struct begins with a command header, which is cut off here because the payload holds
  // only what follows it.
  std::vector<uint8_t> bytes = BytesOf(answer);
  return {status, std::vector<uint8_t>(bytes.begin() + SYS_CMD_HEADER_LENGTH, bytes.end()), -1};
}

// What a plain catalog would answer; runs under lock_.
ScriptedReply ScriptedCatalog::Plain(const _tagSYSCMD_HDR* packet) {
  ScriptedReply reply;
  switch (packet->commandId) {
    case DTBCMD_VIEW: {
      const auto* request = reinterpret_cast<const _tagDTBCMD_VIEW*>(packet);
      uint64_t handle = 0;
      // An allocated view gets the default filter of its type at once, so a filter query before
      // any set has an answer. Other sub-requests drop the view's filter and answer handle 0.
      if (request->subRequest == DTB_VIEW_ALLOCATE) {
        handle = nextView_++;
        EntSetDefaultFilter(request->viewType, &filters_[handle]);
      } else {
        filters_.erase(uint64_t{request->view});
      }
      reply.payload = BytesOf(handle);
      break;
    }
    case DTBCMD_FILTER: {
      const auto* request = reinterpret_cast<const _tagDTBCMD_FILTER*>(packet);
      _tagDTBFILTER& stored = filters_[uint64_t{request->view}];
      // Setting and querying share one reply, 12 zero bytes and then the filter now stored, so a
      // set returns what it has just written.
      if (request->subRequest == DTB_FILTER_SET) stored = request->filter;
      reply.payload.assign(12, 0);
      std::vector<uint8_t> filter = BytesOf(stored);
      reply.payload.insert(reply.payload.end(), filter.begin(), filter.end());
      break;
    }
    case DTBCMD_NORMALIZE_ID: {
      _tagGuid id = reinterpret_cast<const _tagDTBCMD_OBJECT*>(packet)->objectId;
      // The changed second word lets a test tell a normalized id from the one sent. It is also
      // part of the key: an added object with the words (kind, 1, 1, 0x1000) is not found under
      // (kind, 7, 1, 0x1000).
      id.word[1] = 7;
      reply.payload = BytesOf(id);
      break;
    }
    case DTBCMD_GET_OBJECT: {
      auto found =
          objects_.find(KeyOf(reinterpret_cast<const _tagDTBCMD_OBJECT*>(packet)->objectId));
      if (found == objects_.end())
        reply.status = kNotAnObject;
      else
        reply.payload = RecordBytes(found->second.record);
      break;
    }
    case DTBCMD_CHILD_OBJECT:
      return Child(packet);
    case DTBCMD_ADD_OBJECT: {
      const auto* request = reinterpret_cast<const _tagDTBCMD_OBJECT_TEXT*>(packet);
      _tagDTBOBJECT record{};
      // The record is what remains of the command after 76 bytes, so a command of 176 bytes brings
      // 100. The rest of the record keeps the zeros it was initialised with.
      memcpy(&record, request->trailing, packet->commandLength - 76);
      return Add(request->objectId, record);
    }
    case DTBCMD_DELETE_OBJECT: {
      const auto* request = reinterpret_cast<const _tagDTBCMD_DELETE_OBJECT*>(packet);
      // Only the object itself goes. Its children stay in the map, and as their parent is now
      // unknown, path lookups treat them as topmost objects; its properties and hives stay too.
      if (objects_.erase(KeyOf(request->objectId)) == 0) reply.status = kNotAnObject;
      break;
    }
    case DTBCMD_CURSOR: {
      const auto* request = reinterpret_cast<const _tagDTBCMD_CURSOR*>(packet);
      const std::pair<uint64_t, uint64_t> key{uint64_t{request->view}, uint64_t{request->cursor}};
      // Pushes nest: after a push at position 2 and another at 5, the first pop returns to 5 and
      // the second to 2. A pop with nothing saved leaves the position alone.
      if (request->subRequest == kCursorPush) saved_[key].push_back(positions_[key]);
      if (request->subRequest == kCursorPop && !saved_[key].empty()) {
        positions_[key] = saved_[key].back();
        saved_[key].pop_back();
      }
      // Sub-request 0 hands out a new cursor handle, from the same counter as the hive handles;
      // the others echo the cursor they were sent.
      reply.payload = BytesOf(request->subRequest == 0 ? nextHandle_++ : uint64_t{request->cursor});
      break;
    }
    case DTBCMD_CONTROL_OBJECT: {
      const auto* request = reinterpret_cast<const _tagDTBCMD_CONTROL_OBJECT*>(packet);
      _tagDTBRPL_CONTROL_OBJECT answer{};
      // The arguments are copied first, so a code not handled below simply gets them back, and the
      // two handled ones replace only the first result.
      memcpy(answer.results, request->arguments, sizeof(answer.results));
      if (request->code == kControlHostId) {
        answer.results[0].type = 12;
        _tagGuid host = HostId();
        memcpy(answer.results[0].value.bytes, &host, sizeof(host));
      } else if (request->code == kControlOpen) {
        // The handle comes from the same counter as allocated views and has its own filter, so
        // later filter and release commands work on it alike.
        uint64_t handle = nextView_++;
        EntSetDefaultFilter(DTB_VIEW_OPENED_OBJECT, &filters_[handle]);
        answer.results[0].type = 14;
        memcpy(answer.results[0].value.bytes, &handle, sizeof(handle));
      }
      std::vector<uint8_t> bytes = BytesOf(answer);
      reply.payload.assign(bytes.begin() + SYS_CMD_HEADER_LENGTH, bytes.end());
      break;
    }
    case DTBCMD_OBJECT_LOCK: {
      _tagDTBRPL_OBJECT_LOCK answer{};
      // Every object is reported as locked by the same owner, whether or not it exists.
      answer.locked = 1;
      strcpy(answer.userName, kLockUser);
      strcpy(answer.hostName, kLockHost);
      std::vector<uint8_t> bytes = BytesOf(answer);
      reply.payload.assign(bytes.begin() + SYS_CMD_HEADER_LENGTH, bytes.end());
      break;
    }
    case DTBCMD_GET_PROPERTY: {
      const auto* request = reinterpret_cast<const _tagDTBCMD_GET_PROPERTY*>(packet);
      auto found = properties_.find({KeyOf(request->objectId), request->propertyId});
      if (found == properties_.end()) {
        reply.status = kNotFound;
        break;
      }
      // The value's length goes ahead of its bytes, so a property stored empty answers a length of
      // 0, while one never stored gives 64.
      reply.payload = BytesOf(static_cast<uint32_t>(found->second.size()));
      reply.payload.insert(reply.payload.end(), found->second.begin(), found->second.end());
      break;
    }
    case DTBCMD_PUT_PROPERTY: {
      const auto* request = reinterpret_cast<const _tagDTBCMD_PUT_PROPERTY*>(packet);
      properties_[{KeyOf(request->objectId), request->propertyId}].assign(
          request->value, request->value + request->length);
      break;
    }
    case DTBCMD_DELETE_PROPERTIES: {
      const auto* request = reinterpret_cast<const _tagDTBCMD_DELETE_PROPERTIES*>(packet);
      // The second condition stops the loop when the id wraps: for 5 to 0xFFFFFFFF the step after
      // the last id gives 0, which is below 5. A first id above the last deletes nothing.
      for (uint32_t id = request->firstId; id <= request->lastId && id >= request->firstId; ++id)
        properties_.erase({KeyOf(request->objectId), id});
      break;
    }
    case DTBCMD_HIVE:
      return Hive(packet);
    case DTBCMD_GET_PATH:
      return PathOf(packet);
    case DTBCMD_MAP_PATH:
      return MapPath(packet);
    case DTBCMD_READ_HIVE:
    case DTBCMD_WRITE_HIVE: {
      const auto* request = reinterpret_cast<const _tagDTBCMD_HIVE_DATA*>(packet);
      auto open = openHives_.find(uint64_t{request->hive});
      if (open == openHives_.end()) {
        reply.status = 36;
        break;
      }
      std::vector<uint8_t>& bytes = hives_[open->second];
      size_t offset = request->offset;
      if (packet->commandId == DTBCMD_WRITE_HIVE) {
        // A write beyond the end makes the hive grow and fills the gap with zeros: 4 bytes written
        // at 20 into a hive of 10 give 24 bytes. A write inside it never shortens it.
        if (bytes.size() < offset + request->length) bytes.resize(offset + request->length);
        memcpy(bytes.data() + offset, request->data, request->length);
        break;
      }
      // A read is cut at the end of the hive: 50 bytes asked for at 80 of a hive of 100 answer a
      // count of 20 and those 20 bytes.
      uint32_t count = 0;
      if (offset < bytes.size())
        count = static_cast<uint32_t>(std::min<size_t>(request->length, bytes.size() - offset));
      reply.payload = BytesOf(count);
      reply.payload.insert(reply.payload.end(), bytes.begin() + offset,
                           bytes.begin() + offset + count);
      break;
    }
    case DTBCMD_SELECT: {
      const auto* request = reinterpret_cast<const _tagDTBCMD_SUB_OBJECT*>(packet);
      uint32_t flags = request->subRequest == 0 ? DTB_OBJ_SELECTED : 0;
      // Points are appended and not merged, so selecting an object and then deselecting it leaves
      // two entries, the second with flags 0.
      selections_[uint64_t{request->view}].push_back({flags, request->objectId});
      reply.payload.assign(4, 0);
      break;
    }
    case DTBCMD_SELECTION_POINTS: {
      const auto& points = selections_[reinterpret_cast<const _tagDTBCMD_VIEW_TEXT*>(packet)->view];
      // The number of points leads, and the points follow in the order they were made; a view
      // without selections answers just a 0.
      reply.payload = BytesOf(static_cast<uint32_t>(points.size()));
      for (const _tagDTBOBJ_SEL& point : points) {
        std::vector<uint8_t> entry = BytesOf(point);
        reply.payload.insert(reply.payload.end(), entry.begin(), entry.end());
      }
      break;
    }
    case DTBCMD_LOGIN:
    case DTBCMD_TICKET_LOGIN:
      // Neither names, passwords nor tickets are looked at: each login that gets here is answered
      // with the same user id.
      reply.payload = BytesOf(UserId());
      break;
    case DTBCMD_LOGOUT:
      break;
    case DTBCMD_GET_TICKET: {
      uint32_t words[4] = {11, 22, 33, 44};
      reply.payload = BytesOf(words);
      break;
    }
    default:
      reply.status = 3;
      break;
  }
  return reply;
}
