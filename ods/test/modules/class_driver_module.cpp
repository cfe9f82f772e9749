// A class-driver module for the tests, "odt": its instances have module
// class 1281, as the volume agent's. Each instance reads
// <machine root>/odt/<instance>.ini at start:
//   classes=5,20            class ids it registers
//   entries=3               entries of each scan listing
//   entryClass=1814         class id of those entries
//   fail=0x600000A:20:7     answer 7 to that opcode for class 20
//   hold=0x600000B          that job phase traces "Odt: holding <opcode>"
//                           and waits until the task is cancelled (66)
//   streams=1048576,2097152 bytes of each physical stream an object read
//                           produces: byte i of stream s is (i / 7 + s) * 31
//   tag=0x900               a dword tag of its own, put at each read open
// Object writes append what they consume to <machine root>/odt/<instance>.out,
// and each instance appends one line per opcode (buffer reads and writes
// left out) to <machine root>/odt/<instance>.log:
// "<opcode> <class id> <task, object handle or scan options> <zero area 1/0>".
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ods/client/ods_commands.h"
#include "ods/service/class_driver.h"
#include "platform/machine.h"
#include "sup/file/attribute_buffer.h"
#include "sup/net/io_buffer.h"
#include "sup/service/instance.h"
#include "sup/service/module_loader.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"

namespace {

// A missing or empty ini leaves these defaults: no classes, an empty listing and no streams. A
// hold of 0 holds nothing, because the task opcodes it is compared with lie above the scan opcodes
// and so are never 0.
struct Script {
  std::vector<uint32_t> classes;
  uint32_t entries = 0;
  uint32_t entryClass = 1814;
  // Both numbers form the key, so an opcode can fail for class 20 and still work for class 5.
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> failures;  // opcode, class
  uint32_t hold = 0;
  std::vector<uint64_t> streams;
  uint32_t tag = 0;
};

// Where an object's read is: kept in the object's driver area.
struct ReadPosition {
  // Index into Script::streams, with at counting the bytes of that stream already produced. All
  // zero bytes therefore mean the start of the first stream.
  uint32_t stream;
  uint64_t at;
};

// Guards g_scripts. Start stores a script, Stop removes it, and DriverEntry works on a copy so
// that the lock is not held during file access or a held phase.
std::mutex g_lock;
std::map<std::string, Script> g_scripts;

std::string Base(const _tagSYSINS* instance) {
  return platform::MachineRoot() + "/odt/" + instance->name;
}

// Lines without an equals sign and unknown keys are skipped, so a script needs only the keys its
// test uses.
Script ReadScript(const _tagSYSINS* instance) {
  Script script;
  std::ifstream in(Base(instance) + ".ini");
  std::string line;
  while (std::getline(in, line)) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    // With the separators turned into blanks, plain stream extraction splits the value:
    // 0x600000A:20:7 becomes three words.
    for (char& c : value)
      if (c == ',' || c == ':') c = ' ';
    std::istringstream values(value);
    if (key == "classes") {
      // Base 0 accepts both 20 and 0x14. The entries and entryClass values are extracted directly
      // as integers and must be decimal.
      for (std::string id; values >> id;) script.classes.push_back(std::stoul(id, nullptr, 0));
    } else if (key == "entries") {
      values >> script.entries;
    } else if (key == "entryClass") {
      values >> script.entryClass;
    } else if (key == "hold") {
      std::string opcode;
      values >> opcode;
      script.hold = static_cast<uint32_t>(std::stoul(opcode, nullptr, 0));
    } else if (key == "streams") {
      for (std::string size; values >> size;)
        script.streams.push_back(std::stoull(size, nullptr, 0));
    } else if (key == "tag") {
      std::string tag;
      values >> tag;
      script.tag = static_cast<uint32_t>(std::stoul(tag, nullptr, 0));
    } else if (key == "fail") {
      std::string opcode, classId, status;
      values >> opcode >> classId >> status;
      // A later fail line for the same opcode and class replaces the earlier status.
      script.failures[{static_cast<uint32_t>(std::stoul(opcode, nullptr, 0)),
                       static_cast<uint32_t>(std::stoul(classId, nullptr, 0))}] =
          std::stoul(status, nullptr, 0);
    }
  }
  return script;
}

void Record(const _tagSYSINS* instance, uint32_t opcode, uint32_t classId, uint64_t value,
            bool zeroArea) {
  // The file is opened and closed for each line, so the line is written out before the opcode goes
  // on, even when that opcode then holds or fails.
  std::ofstream out(Base(instance) + ".log", std::ios::app);
  char line[96];
  // The longest line takes 39 characters: 8, 10 and 16 digits, the flag, three blanks and the
  // newline.
  snprintf(line, sizeof(line), "%08x %u %llx %d\n", opcode, classId,
           static_cast<unsigned long long>(value), zeroArea ? 1 : 0);
  out << line;
}

bool AreaIsZero(const _tagODSSCAN* scan) {
  for (uint8_t byte : scan->scanDriverArea)
    if (byte) return false;
  return true;
}

// The next entry of the listing; the position lives in the driver area.
uint32_t FillEntry(_tagSYSINS* instance, const Script& script, _tagODSSCAN* scan) {
  // Counts the entries already given. It is copied with memcpy because the driver area is raw
  // bytes with no promised alignment for a uint32_t.
  uint32_t position = 0;
  memcpy(&position, scan->scanDriverArea, sizeof(position));
  // The area stays as it is at the end, so further reads keep answering 2. With entries=0 even the
  // scan open answers 2.
  if (position >= script.entries) return 2;
  memset(&scan->scanEntry, 0, sizeof(scan->scanEntry));
  scan->scanEntry.classId = script.entryClass;
  // Object ids start at 1 while names start at 0: the first entry has id 1 and the name
  // "<instance>-0".
  scan->scanEntry.objectId.word[0] = position + 1;
  const std::string name = std::string(instance->name) + "-" + std::to_string(position);
  // The memset above already zeroed the last byte, so a name cut here still ends in a zero.
  strncpy(scan->scanEntry.name, name.c_str(), sizeof(scan->scanEntry.name) - 1);
  ++position;
  memcpy(scan->scanDriverArea, &position, sizeof(position));
  return 0;
}

// The next piece of the scripted streams; 3003 between, 3085 after.
uint32_t Produce(const Script& script, _tagODSOBJECT* object, _tagSYSIO* buffer) {
  ReadPosition position{};
  memcpy(&position, object->driverArea, sizeof(position));
  // Also catches a script without streams, and repeated reads after the last stream has ended.
  if (position.stream >= script.streams.size()) return 3085;
  // The end of a stream takes a call of its own, which leaves the buffer untouched. The position
  // moves on first, so the call after a 3003 starts at byte 0 of the next stream.
  if (position.at == script.streams[position.stream]) {
    position = {position.stream + 1, 0};
    memcpy(object->driverArea, &position, sizeof(position));
    return position.stream < script.streams.size() ? 3003 : 3085;
  }
  auto* packet = reinterpret_cast<uint8_t*>(SvcIOBufferPacket(buffer));
  _tagODSDATAHDR header{};
  // On entry uncompressedSize is the room the caller offers; on return it is the number of bytes
  // put at offset 120.
  memcpy(&header, packet + 88, sizeof(header));
  const uint64_t left = script.streams[position.stream] - position.at;
  // Compared in 64 bits, so the cast only sees values that fit. A stream of 1048576 bytes read
  // with room for 300000 gives three full pieces, then 148576, then the end status.
  const uint32_t count = left < header.uncompressedSize ? uint32_t(left) : header.uncompressedSize;
  // The pattern depends on the offset in the stream, not in the buffer, so the content is the same
  // for every buffer size. Byte 7 of stream 1 is (7 / 7 + 1) * 31 = 62.
  for (uint32_t i = 0; i < count; ++i)
    packet[120 + i] = uint8_t(((position.at + i) / 7 + position.stream) * 31);
  header.uncompressedSize = count;
  header.physicalStreamId = position.stream;
  memcpy(packet + 88, &header, sizeof(header));
  position.at += count;
  memcpy(object->driverArea, &position, sizeof(position));
  return 0;
}

// Pieces are appended in order of arrival, with nothing between them to mark objects or streams.
// The length is the header's uncompressedSize, so the data has to arrive uncompressed.
void Consume(const _tagSYSINS* instance, _tagSYSIO* buffer) {
  const auto* packet = reinterpret_cast<const uint8_t*>(SvcIOBufferPacket(buffer));
  _tagODSDATAHDR header{};
  memcpy(&header, packet + 88, sizeof(header));
  std::ofstream out(Base(instance) + ".out", std::ios::app | std::ios::binary);
  out.write(reinterpret_cast<const char*>(packet + 120), header.uncompressedSize);
}

uint32_t Start(_tagSYSINS* instance) {
  Script script = ReadScript(instance);
  uint64_t handle = instance->handle;
  for (uint32_t classId : script.classes)
    if (uint32_t status = OdsClsRegisterClass(&handle, classId)) return status;
  {
    std::lock_guard<std::mutex> held(g_lock);
    // Stored before the running state is reported, because DriverEntry would answer from an empty
    // script otherwise. A restart reads the ini again and replaces the entry.
    g_scripts[instance->name] = script;
  }
  return SvcUpdateLoadState(instance, SVC_LOAD_RUNNING);
}

uint32_t Stop(_tagSYSINS* instance) {
  Script script;
  {
    std::lock_guard<std::mutex> held(g_lock);
    // The classes come from the script read at start, so editing the ini while the instance runs
    // does not change what is deregistered.
    script = g_scripts[instance->name];
    g_scripts.erase(instance->name);
  }
  uint64_t handle = instance->handle;
  for (uint32_t classId : script.classes) OdsClsDeregisterClass(&handle, classId);
  return SvcUpdateLoadState(instance, SVC_LOAD_STOPPED);
}

uint32_t ObjectOpcode(_tagSYSINS* instance, const Script& script, uint32_t opcode,
                      _tagVariant* arguments) {
  auto* object = static_cast<_tagODSOBJECT*>(arguments[0].value.ptr);
  // Object opcodes have no scan area to examine, so their log lines always end in 1.
  if (opcode != IOCMD_ODS_OBJECT_READ && opcode != IOCMD_ODS_OBJECT_WRITE)
    Record(instance, opcode, object->classId, object->hObject, true);
  // Looked up after the recording and before any work: a scripted failure still shows in the log,
  // but moves no data and leaves the read position alone.
  auto failure = script.failures.find({opcode, object->classId});
  if (failure != script.failures.end()) return failure->second;
  switch (opcode) {
    case IOCMD_ODS_OBJECT_OPEN:
      // Puts Produce at byte 0 of stream 0. Without it, an object area used before could resume in
      // the middle of a stream.
      memset(object->driverArea, 0, sizeof(ReadPosition));
      // The tag carries its own number as its value, and a tag of 0 puts none.
      if (object->readFlag && script.tag)
        SvcPutTagDword(&object->attributes, script.tag, script.tag);
      return 0;
    case IOCMD_ODS_OBJECT_READ:
      return Produce(script, object, static_cast<_tagSYSIO*>(arguments[1].value.ptr));
    case IOCMD_ODS_OBJECT_WRITE:
      Consume(instance, static_cast<_tagSYSIO*>(arguments[1].value.ptr));
      return 0;
    case IOCMD_ODS_READ_OBJECT:
    case IOCMD_ODS_WRITE_OBJECT:
      return OdsClsClassIoCommand(instance, opcode, arguments);
    default:
      return 0;
  }
}

uint32_t DriverEntry(_tagSYSINS* instance, uint32_t opcode, _tagVariant* arguments) {
  switch (opcode) {
    case IOCMD_DETECT:
      return 0;
    case IOCMD_START:
      return Start(instance);
    case IOCMD_STOP:
      return Stop(instance);
    default:
      break;
  }
  // Opcodes outside the scripted range go to the class library unrecorded. So do calls without
  // arguments, since everything below dereferences them.
  if (opcode < IOCMD_ODS_SCAN_OPEN || opcode > IOCMD_ODS_RESTORE_SELECTION || !arguments)
    return OdsClsClassIoCommand(instance, opcode, arguments);
  Script script;
  {
    std::lock_guard<std::mutex> held(g_lock);
    script = g_scripts[instance->name];
  }
  const bool scanOpcode = opcode <= IOCMD_ODS_SCAN_CLOSE;
  const bool objectOpcode = opcode >= IOCMD_ODS_OBJECT_OPEN && opcode <= IOCMD_ODS_WRITE_OBJECT;
  // Branches off before the argument decoding below, because object opcodes carry the object in
  // argument 0, where the others have a class id or a task.
  if (objectOpcode) return ObjectOpcode(instance, script, opcode, arguments);
  // Scan opcodes pass class id then scan; task opcodes pass task then class id.
  const uint32_t classId = scanOpcode ? arguments[0].value.u32 : arguments[1].value.u32;
  auto* scan = scanOpcode ? static_cast<_tagODSSCAN*>(arguments[1].value.ptr) : nullptr;
  auto* task = scanOpcode ? nullptr : static_cast<_tagODSTSK*>(arguments[0].value.ptr);
  // Taken before FillEntry writes its position into the area, so the log shows the area as the
  // caller passed it.
  const bool zero = scan && AreaIsZero(scan);
  // Scan reads are many; only opens and closes are recorded.
  if (opcode != IOCMD_ODS_SCAN_READ)
    Record(instance, opcode, classId, scan ? scan->scanOptions : task ? task->hTask : 0, zero);
  // Comes after the recording, so a test can see the phase in the log while it waits. A fail line
  // for the same opcode has no effect, as the hold returns first.
  if (task && opcode == script.hold) {
    // Cooperative, as a long phase of a real driver: it ends on the cancel.
    Msg(ODS_TRACE, "Odt: holding %8.8lx", opcode);
    while (OdsClsCheckTaskCancel(task, 0) == 0) SvcDelay(1);
    return 66;
  }
  auto failure = script.failures.find({opcode, classId});
  if (failure != script.failures.end()) return failure->second;
  // The open already delivers the first entry. With entries=3, the open and two reads give the
  // entries and the third read answers 2.
  if (opcode == IOCMD_ODS_SCAN_OPEN || opcode == IOCMD_ODS_SCAN_READ)
    return FillEntry(instance, script, scan);
  if (scanOpcode) return 0;
  // Only task opcodes get here: those from IOCMD_ODS_BACKUP_INITIALIZE on succeed, the lower ones
  // answer 3.
  return opcode >= IOCMD_ODS_BACKUP_INITIALIZE ? 0 : 3;
}

// Registered and deregistered by this same address, so it has static storage. 0x501 is module
// class 1281.
_tagSYSMOD g_module = {0,
                       0x501,
                       0,
                       "odt",
                       SYSMOD_MULTIPLE_INSTANCES,
                       "Test class driver",
                       nullptr,
                       nullptr,
                       DriverEntry,
                       nullptr,
                       nullptr,
                       0,
                       nullptr,
                       nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t _ModuleLoad() {
  return SvcRegisterModule(&g_module);
}

extern "C" __attribute__((visibility("default"))) uint32_t _ModuleUnload() {
  return SvcDeregisterModule(&g_module);
}
