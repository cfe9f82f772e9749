// Object reads against a raw TCP copy of their bytes, and the compression
// step of a compressing object against zlib and LZ4.
//
// ObjectRead: a 1 GiB object (KT_BENCH_OBJECT_MIB to change it) read with
// command 3 over a loopback session to the library's own listener, where
// the object data stream module (ktwinods) runs the standard whole-object
// read of a class driver of this process that copies each buffer's bytes
// from memory; plain, and LZRW3-compressed by the object. The alternative
// reads the same bytes over a plain loopback socket: per MiB an 8-byte
// request, the peer thread copies the MiB from the same memory and send()s
// it, the client read()s it. Session checksums and compression off.
// "ratio" = object read time / raw socket time; "MB/s" of the object's
// bytes.
//
// ObjectStreamRead: the same 1 GiB object read through the class layer's
// object stream (ODS::YEntOdsObject::Read of whole buffers, 32 buffers and
// the stream's transfer thread), against the same run's command-3 loop of
// ObjectRead and its raw socket copy: "ratio_command" and "ratio_raw" =
// stream time / theirs, "MB/s" of each.
//
// CompressionStep: the block the object compresses for each read buffer
// (1 MiB less the coder's growth, through the object's kind of compression
// context) against zlib at level 1 and LZ4 on the same bytes; "ratio_zlib"
// and "ratio_lz4" = our time / theirs, and each one's compressed share.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/loopback_pair.h"
#include "bench/ods_bench_agent.h"
#include "dtb++/client/y_ent_context.h"
#include "dtb++/client/y_ent_job.h"
#include "dtb/client/path.h"
#include "ods++/client/y_ent_ods_object.h"
#include "ods/client/ods_commands.h"
#include "ods/service/buffer_calls.h"
#include "ods/service/class_driver.h"
#include "paired.h"
#include "sup/codec/compress_context.h"
#include "sup/core/handle_table.h"
#include "sup/core/startup.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/connection_manager.h"
#include "sup/net/session.h"
#include "sup/net/session_request.h"
#include "sup/service/instance.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kClass = 1539;
constexpr uint32_t kMiB = 1 << 20;
constexpr uint32_t kEndOfObject = 3085;
constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_SYSTEM_MANAGER |
                            SVC_INIT_DRIVER_MANAGER | SVC_INIT_CONNECTION_MANAGER |
                            SVC_INIT_CONSOLE_HANDLED;

uint64_t ObjectBytes() {
  const char* mib = getenv("KT_BENCH_OBJECT_MIB");
  return uint64_t(mib ? strtoul(mib, nullptr, 10) : 1024) * kMiB;
}

// The object's bytes, one MiB repeated: short runs of records, as file
// data compresses.
const std::vector<uint8_t>& Source() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> out(kMiB);
    for (uint32_t i = 0; i < kMiB; ++i) out[i] = uint8_t((i / 7) * 31 + (i % 61 == 0 ? i : 0));
    return out;
  }();
  return bytes;
}

// The class driver: the standard read, which asks for each buffer; the
// position lives in the object's driver area.
uint32_t DriverEntry(_tagSYSINS* instance, uint32_t opcode, _tagVariant* arguments) {
  if (opcode == IOCMD_START || opcode == IOCMD_STOP)
    return SvcUpdateLoadState(instance,
                              opcode == IOCMD_START ? SVC_LOAD_RUNNING : SVC_LOAD_STOPPED);
  if (opcode == IOCMD_ODS_READ_OBJECT) return OdsClsClassIoCommand(instance, opcode, arguments);
  if (opcode != IOCMD_ODS_OBJECT_OPEN && opcode != IOCMD_ODS_OBJECT_READ) return 0;
  auto* object = static_cast<_tagODSOBJECT*>(arguments[0].value.ptr);
  uint64_t position = 0;
  if (opcode == IOCMD_ODS_OBJECT_OPEN) {
    memcpy(object->driverArea, &position, sizeof(position));
    return 0;
  }
  memcpy(&position, object->driverArea, sizeof(position));
  const uint64_t total = ObjectBytes();
  if (position >= total) return kEndOfObject;
  _tagSYSIO* buffer = static_cast<_tagSYSIO*>(arguments[1].value.ptr);
  _tagODSDATAHDR* header = PrvDataHeader(buffer);
  const uint32_t count = uint32_t(std::min<uint64_t>(total - position, header->uncompressedSize));
  memcpy(PrvPayload(buffer), Source().data(), count);
  header->uncompressedSize = count;
  position += count;
  memcpy(object->driverArea, &position, sizeof(position));
  return 0;
}

// One command on the connection; the reply stays in the connection's
// buffer, only its result and data header are looked at.
uint32_t Command(uint64_t conn, uint32_t command, uint32_t length, const void* body,
                 _tagODSDATAHDR* header = nullptr) {
  _tagSYSCMD_HDR* packet = nullptr;
  uint32_t status = SvcAllocateCommand(conn, ODS_SERVICE_ID, command, length, &packet);
  if (status != 0) return status;
  memcpy(reinterpret_cast<uint8_t*>(packet) + 48, body, length - 48);
  packet->commandLength = length;
  status = SvcSubmitRequest(conn, &packet);
  if (header && status == 0) {
    SvcGetConnectionBuffer(conn, nullptr, &packet);
    *header = reinterpret_cast<_tagSVC_ODS_BUFFER*>(packet)->data;
  }
  SvcReleaseCommand(conn);
  return status;
}

// The library as an agent on a free port with the module and the driver,
// for the whole run, a session connection to it and one object.
struct Agent : OdsBenchAgent {
  uint64_t object = 0;
  std::vector<uint8_t> path = std::vector<uint8_t>(DTB_PATH_BUFFER_SIZE);
  Agent() : OdsBenchAgent("ods_object_bench", kFlags, DriverEntry, kClass, "Ods object bench") {
    _tagDTBCOMP component = {};
    component.classId = kClass;
    strcpy(component.name, "object");
    auto* header = reinterpret_cast<_tagDTBPATH_HDR*>(path.data());
    EntAppendPathComponent(header, &component, DTB_PATH_BUFFER_SIZE);
    path.resize(EntGetPathLength(header));
    if (Control(ODS_OBJECT_ALLOCATE, &object) != 0) abort();
  }
  ~Agent() { Control(ODS_OBJECT_RELEASE, &object); }

  // Command 2 on the object (allocate: the new handle in *handle); an open
  // carries the path and the compression word.
  uint32_t Control(uint32_t subRequest, uint64_t* handle, uint32_t compression = 0) {
    const bool open = subRequest == ODS_OBJECT_OPEN;
    const uint32_t length = ODS_OBJECT_LENGTH + (open ? uint32_t(path.size()) : 0);
    _tagSYSCMD_HDR* packet = nullptr;
    uint32_t status = SvcAllocateCommand(conn, ODS_SERVICE_ID, ODSCMD_OBJECT, length, &packet);
    if (status != 0) return status;
    auto* request = reinterpret_cast<_tagSVC_ODS_OBJECT*>(packet);
    memset(reinterpret_cast<uint8_t*>(packet) + 48, 0, length - 48);
    request->request.subRequest = subRequest;
    request->request.objectHandle = *handle;
    if (open) {
      request->request.mode = ODS_OBJECT_MODE_BACKUP;
      request->request.compression = compression;
      memcpy(&request->request.path, path.data(), path.size());
    }
    packet->commandLength = length;
    status = SvcSubmitRequest(conn, &packet);
    if (subRequest == ODS_OBJECT_ALLOCATE && status == 0) {
      SvcGetConnectionBuffer(conn, nullptr, &packet);
      *handle = reinterpret_cast<_tagSVC_ODS_OBJECT*>(packet)->reply.objectHandle;
    }
    SvcReleaseCommand(conn);
    return status;
  }

  // Opens the object, reads it to its end and closes it; the bytes read.
  uint64_t ReadObject(uint32_t compression) {
    if (uint32_t status = Control(ODS_OBJECT_OPEN, &object, compression)) {
      fprintf(stderr, "ods_object_bench: open failed with %u\n", status);
      abort();
    }
    uint8_t read[ODS_BUFFER_LENGTH - 48] = {};
    memcpy(read, &object, sizeof(object));
    uint64_t bytes = 0;
    uint32_t status = 0;
    for (;;) {
      _tagODSDATAHDR header{};
      status = Command(conn, ODSCMD_READ_BUFFER, ODS_BUFFER_LENGTH, read, &header);
      if (status != 0) break;
      if (header.logicalStreamId != ODS_LOG_STREAM_ATTRIBUTES) bytes += header.uncompressedSize;
    }
    Control(ODS_OBJECT_CLOSE, &object);
    if (status != kEndOfObject || bytes != ObjectBytes()) {
      fprintf(stderr, "ods_object_bench: read ended with %u after %llu bytes\n", status,
              static_cast<unsigned long long>(bytes));
      abort();
    }
    return bytes;
  }
};

Agent& TheAgent() {
  static Agent agent;
  return agent;
}

// The alternative: per MiB an 8-byte request, answered by a peer thread
// that copies the MiB from memory and send()s it.
struct RawCopy {
  int client = -1;
  std::thread peer;
  RawCopy() {
    LoopbackPair pair;
    client = pair.client;
    const int server = pair.server;
    peer = std::thread([server] {
      std::vector<uint8_t> out(kMiB);
      uint64_t request = 0;
      while (ReceiveAll(server, reinterpret_cast<uint8_t*>(&request), sizeof(request))) {
        const size_t count = size_t(request);
        memcpy(out.data(), Source().data(), count);
        if (send(server, out.data(), count, MSG_NOSIGNAL) != static_cast<ssize_t>(count)) break;
      }
      close(server);
    });
  }
  ~RawCopy() {
    shutdown(client, SHUT_RDWR);
    close(client);
    peer.join();
  }
  void Copy(std::vector<uint8_t>& back) {
    for (uint64_t left = ObjectBytes(); left;) {
      const uint64_t count = std::min<uint64_t>(left, kMiB);
      send(client, &count, sizeof(count), MSG_NOSIGNAL);
      for (size_t got = 0; got < count;) {
        const ssize_t n = read(client, back.data() + got, count - got);
        if (n <= 0) abort();
        got += size_t(n);
      }
      left -= count;
    }
  }
};

void BM_ObjectRead(benchmark::State& state) {
  Agent& agent = TheAgent();
  const uint32_t compression = uint32_t(state.range(0));
  RawCopy raw;
  std::vector<uint8_t> back(kMiB);
  Clock::duration ours{};
  Paired(
      state, 1,
      [&](int) {
        const auto start = Clock::now();
        agent.ReadObject(compression);
        ours += Clock::now() - start;
      },
      [&](int) { raw.Copy(back); });
  const double seconds = std::chrono::duration<double>(ours).count();
  state.counters["MB/s"] =
      seconds > 0 ? double(state.iterations()) * double(ObjectBytes()) / 1e6 / seconds : 0;
  state.SetLabel(std::string(compression ? "LZRW3" : "plain") + " object read vs read()/send()");
}
BENCHMARK(BM_ObjectRead)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A job that only names paths: the stream's object is allocated on the
// bench's connection with a private task.
struct BenchJobContext {
  BenchJobContext() { context.Allocate(0); }
  DTB::YEntContext context;
};
class BenchJob : private BenchJobContext, public DTB::YEntJob {
 public:
  BenchJob() : YEntJob(context, 832, true) {}
  DTB::YEntPath GetNormalizedPath(const DTB::YEntPath& path) const override { return path; }

 protected:
  ODS::YEntOdsTask* AllocateOdsTask(const TQ::YConnection&, const DTB::YObjId&) const override {
    return nullptr;
  }
};
class BenchStream : public ODS::YEntOdsObject {
 public:
  explicit BenchStream(uint64_t conn) : conn_(conn) {}
  using ODS::YEntOdsObject::Allocate;
  void Allocate(const DTB::YEntJob*, const DTB::YEntPath&) override {
    Allocate(TQ::YConnection(conn_), DTB::YObjId(), 0);
  }

 private:
  uint64_t conn_;
};

// The whole object through the stream; its bytes.
uint64_t ReadThroughStream(Agent& agent, BenchJob& job, TQ::YIoBuffer& buffer) {
  BenchStream stream(agent.conn);
  const DTB::YEntPath path(reinterpret_cast<const _tagDTBPATH_HDR*>(agent.path.data()));
  stream.Open(&job, ODS_OBJECT_MODE_BACKUP, 0, 0, 0, path,
              ODS::YEntOdsObject::DEFAULT_BUFFER_COUNT);
  uint64_t bytes = 0;
  for (;;) {
    try {
      stream.Read(buffer);
    } catch (const TQ::YError& error) {
      if (error.GetCcode() != kEndOfObject) abort();
      break;
    }
    if (buffer.GetLogicalStreamId() != ODS_LOG_STREAM_ATTRIBUTES) bytes += buffer.GetUncSize();
  }
  stream.Close(1);
  if (bytes != ObjectBytes()) {
    fprintf(stderr, "ods_object_bench: the stream ended after %llu bytes\n",
            static_cast<unsigned long long>(bytes));
    abort();
  }
  return bytes;
}

void BM_ObjectStreamRead(benchmark::State& state) {
  Agent& agent = TheAgent();
  BenchJob job;
  TQ::YIoBuffer buffer;
  RawCopy raw;
  std::vector<uint8_t> back(kMiB);
  Clock::duration stream{}, command{}, copy{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ReadThroughStream(agent, job, buffer);
    const auto t1 = Clock::now();
    agent.ReadObject(0);
    const auto t2 = Clock::now();
    raw.Copy(back);
    const auto t3 = Clock::now();
    stream += t1 - t0;
    command += t2 - t1;
    copy += t3 - t2;
  }
  auto rate = [&](Clock::duration took) {
    const double seconds = std::chrono::duration<double>(took).count();
    return seconds > 0 ? double(state.iterations()) * double(ObjectBytes()) / 1e6 / seconds : 0;
  };
  auto ratio = [&](Clock::duration theirs) {
    return theirs.count() ? double(stream.count()) / double(theirs.count()) : 0;
  };
  state.counters["MB/s"] = rate(stream);
  state.counters["MB/s_command"] = rate(command);
  state.counters["MB/s_raw"] = rate(copy);
  state.counters["ratio_command"] = ratio(command);
  state.counters["ratio_raw"] = ratio(copy);
  state.SetLabel("object stream vs command-3 loop and read()/send()");
}
BENCHMARK(BM_ObjectStreamRead)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CompressionStep(benchmark::State& state) {
  const uint32_t room = ODS_DATA_PAYLOAD_SIZE - SvcGetCompressionExpandSizeEx();
  const std::vector<uint8_t>& source = Source();
  uint64_t handle = 0;
  void* context = nullptr;
  if (SvcAllocateCompressionContextEx(&handle, &context) != 0) abort();
  std::vector<uint8_t> out(compressBound(room) + LZ4_compressBound(int(room)));
  uint32_t ours = 0;
  uLongf zlibSize = 0;
  int lz4Size = 0;
  Clock::duration oursTime{}, zlibTime{}, lz4Time{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (SvcCompressEx(handle, context, source.data(), room, out.data(), &ours) != 0) abort();
    auto t1 = Clock::now();
    zlibSize = uLongf(out.size());
    if (compress2(out.data(), &zlibSize, source.data(), room, 1) != Z_OK) abort();
    auto t2 = Clock::now();
    lz4Size = LZ4_compress_default(reinterpret_cast<const char*>(source.data()),
                                   reinterpret_cast<char*>(out.data()), int(room), int(out.size()));
    auto t3 = Clock::now();
    oursTime += t1 - t0;
    zlibTime += t2 - t1;
    lz4Time += t3 - t2;
  }
  SvcReleaseCompressionContextEx(handle, &context);
  auto ratio = [&](Clock::duration theirs) {
    return theirs.count() ? double(oursTime.count()) / double(theirs.count()) : 0;
  };
  const double seconds = std::chrono::duration<double>(oursTime).count();
  state.counters["MB/s"] = seconds > 0 ? double(state.iterations()) * room / 1e6 / seconds : 0;
  state.counters["ratio_zlib"] = ratio(zlibTime);
  state.counters["ratio_lz4"] = ratio(lz4Time);
  state.counters["share"] = double(ours) / room;
  state.counters["share_zlib"] = double(zlibSize) / room;
  state.counters["share_lz4"] = double(lz4Size) / room;
  state.SetLabel("one read buffer's block vs zlib -1 and LZ4");
}
BENCHMARK(BM_CompressionStep)->Unit(benchmark::kMillisecond);

}  // namespace
