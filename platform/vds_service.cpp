// The objects of the Virtual Disk Service stand-in. Each query of the
// service reads the machine once (ReadVdsModel); the objects it gives, and
// the enumerations they give in turn, share that reading.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/guid_text.h"
#include "platform/utf16_text.h"
#include "platform/vds.h"
#include "platform/vds_disk_preparation.h"
#include "platform/vds_dynamic.h"
#include "platform/vds_model.h"
#include "platform/vds_partition_operations.h"
#include "platform/vds_volume_mounts.h"
#include "platform/vds_volume_state.h"
#include "platform/volume_table.h"

namespace platform {
namespace {

// The reading is const and shared, so the indices and pointers that objects keep into its vectors
// stay valid while one of them holds it. What a method changes on a disk does not show in it; that
// takes a new reading, such as CreateVolume makes for the volume it returns.
typedef std::shared_ptr<const VdsModel> Model;

// Comparing raw bytes is enough because a GUID has no padding: 4 + 2 + 2 + 8 bytes make up its 16.
bool Same(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A CoTaskMemAlloc copy of text in UTF-16, NUL included.
char16_t* TaskText(const std::string& text) {
  const std::u16string wide = Utf8ToUtf16Text(text);
  // One unit more than the text holds, for the NUL: "ab" takes 3 units, 6 bytes. The block passes
  // to the receiver, who frees it with CoTaskMemFree, as COM has it for strings in returned
  // structures.
  auto* out = static_cast<char16_t*>(CoTaskMemAlloc((wide.size() + 1) * sizeof(char16_t)));
  wide.copy(out, wide.size());
  // basic_string::copy writes no terminator, so it is set by hand.
  out[wide.size()] = 0;
  return out;
}

// Disk 0 gives \\?\PhysicalDrive0. This is the name shown to callers; the argument texts given to
// VdsCall use the shorter "disk0" of Disk::Name instead.
std::string DiskName(const VdsDiskModel& disk) {
  return "\\\\?\\PhysicalDrive" + std::to_string(disk.number);
}

// Serves both as the name in the volume's properties and as the start of the argument texts of
// volume and plex calls, so a change here also changes what VdsCall is given.
std::string VolumeName(const VdsVolumeModel& volume) {
  return "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume" + std::to_string(volume.number);
}

// Reference counting for the interfaces a class derives from; the class
// answers QueryInterface with Offer.
template <typename... Interfaces>
class Object : public Interfaces... {
 public:
  // Each base interface declares AddRef and Release through its own IUnknown; this one pair
  // overrides them all, so references taken through different interfaces of an object count
  // together.
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    // The new count is kept in a local because refs_ is gone once the object has deleted itself.
    // Deciding on the decremented value, not on a second read, lets just one of several threads
    // see zero.
    const uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Protected, so that outside code cannot delete an object past its count, and virtual, so that
  // the delete in Release also runs the derived destructors, which give back the references they
  // hold.
  virtual ~Object() = default;
  // Gives interface (a new reference) when iid is id.
  template <typename Interface>
  bool Offer(const GUID& iid, const GUID& id, Interface* interface, void** object) {
    if (!Same(iid, id)) return false;
    // The reference is taken on the typed pointer, and that same pointer is stored. With several
    // bases each interface has its own address, so callers of Offer must cast to the exact
    // interface first: the receiver turns the void pointer straight back into it.
    interface->AddRef();
    *object = interface;
    return true;
  }
  static HRESULT NoInterface(void** object) {
    // QueryInterface must leave null behind when it fails, so a caller that ignores the result
    // does not use an old pointer.
    if (object) *object = nullptr;
    return kComNoInterface;
  }

 private:
  // Starts at 1: the reference that "new" creates belongs to whoever made the object, so handing
  // it out needs no AddRef.
  std::atomic<uint32_t> refs_{1};
};

// An object of one interface besides IUnknown.
template <typename Interface, const GUID& kId>
class Single : public Object<Interface> {
 public:
  HRESULT QueryInterface(const GUID& iid, void** object) override {
    Interface* self = this;
    // IUnknown and the object's own interface are answered with the same pointer, which keeps the
    // COM rule that asking for IUnknown gives one fixed address per object.
    if (this->Offer(iid, IID_IUnknown, self, object) || this->Offer(iid, kId, self, object))
      return kComOk;
    return this->NoInterface(object);
  }
};

// Hands out a fixed list of objects in order. It takes over one reference for each object in the
// list and gives these back when it is destroyed; what Next gives out is counted separately, so
// objects outlive the enumeration if the caller keeps them.
class Enumeration : public Single<IEnumVdsObject, IID_IEnumVdsObject> {
 public:
  Enumeration(Model model, std::string kind, std::vector<IUnknown*> objects)
      : model_(std::move(model)), kind_(std::move(kind)), objects_(std::move(objects)) {}

  HRESULT Next(uint32_t count, IUnknown** objects, uint32_t* fetched) override {
    if (!objects) return kComInvalidArgument;
    // Unlike most methods here, which go on after a success code, Next returns at once on anything
    // but kComOk, kComFalse included. The position does not move then, and neither objects nor
    // fetched is written.
    HRESULT failure = VdsCall(model_->script, "Enum.Next", kind_);
    if (failure != kComOk) return failure;  // a script may give any answer
    uint32_t given = 0;
    // The position advances together with the number given, so calls continue where the last one
    // stopped. With 3 objects, Next(2) gives 2 and kComOk; a second Next(2) gives 1, sets fetched
    // to 1 and returns kComFalse.
    for (; given < count && next_ < objects_.size(); ++given, ++next_) {
      objects_[next_]->AddRef();
      objects[given] = objects_[next_];
    }
    if (fetched) *fetched = given;
    return given == count ? kComOk : kComFalse;
  }
  HRESULT Skip(uint32_t count) override {
    // Held at the end of the list, so a later Next finds nothing to give instead of indexing past
    // it: with 3 objects and the position at 2, Skip(5) leaves it at 3.
    next_ = std::min(objects_.size(), next_ + count);
    return next_ < objects_.size() ? kComOk : kComFalse;
  }
  HRESULT Reset() override {
    next_ = 0;
    return kComOk;
  }

 protected:
  ~Enumeration() override {
    for (IUnknown* object : objects_) object->Release();
  }

 private:
  Model model_;
  std::string kind_;
  std::vector<IUnknown*> objects_;
  size_t next_ = 0;
};

// A view of one entry of the reading's providers, found by index. The methods that make packs are
// defined further down because they need the complete Pack and Enumeration helpers.
class Provider : public Object<IVdsProvider, IVdsSwProvider> {
 public:
  Provider(Model model, size_t index) : model_(std::move(model)), index_(index) {}

  HRESULT QueryInterface(const GUID& iid, void** object) override {
    // IUnknown is reachable through both bases, so one of them has to be picked for it. It must
    // stay the same one on each call, since COM clients compare IUnknown pointers to tell whether
    // two objects are the same.
    if (Offer(iid, IID_IUnknown, static_cast<IVdsProvider*>(this), object) ||
        Offer(iid, IID_IVdsProvider, static_cast<IVdsProvider*>(this), object) ||
        Offer(iid, IID_IVdsSwProvider, static_cast<IVdsSwProvider*>(this), object))
      return kComOk;
    return NoInterface(object);
  }
  HRESULT GetProperties(VDS_PROVIDER_PROP* properties) override {
    const VdsProviderModel& provider = model_->providers[index_];
    HRESULT failure =
        VdsCall(model_->script, "Provider.GetProperties", GuidText(provider.id, GuidCase::kUpper));
    // Failure codes are negative, so a success code from VdsCall lets the method go on and return
    // its own result. The check comes before the one for a null pointer, so a failure from the
    // script wins over kComInvalidArgument.
    if (failure < 0) return failure;
    if (!properties) return kComInvalidArgument;
    *properties = VDS_PROVIDER_PROP{};
    properties->id = provider.id;
    // Both strings are separate task allocations that the caller must free along with the
    // structure.
    properties->pwszName = TaskText(provider.name);
    properties->pwszVersion = TaskText("1.0");
    properties->type = VDS_PT_SOFTWARE;
    properties->ulFlags = provider.flags;
    return kComOk;
  }
  HRESULT QueryPacks(IEnumVdsObject** packs) override;
  HRESULT CreatePack(IVdsPack** pack) override;

 private:
  Model model_;
  size_t index_;
};

// What a pack's AddDisk does to the disk of that id: a basic pack takes in
// a RAW disk with an empty table of the style, a dynamic pack lays it out
// as a dynamic disk.
HRESULT AddDiskToPack(const Model& model, size_t provider, const VdsPackModel& pack,
                      const std::string& name, const GUID& diskId, uint32_t style) {
  // The disk is looked up first but its absence is reported only after VdsCall, so the call is
  // passed on with its arguments even for an unknown id. The text then carries the GUID in place
  // of "disk" and the number.
  const VdsDiskModel* disk = nullptr;
  size_t index = 0;
  for (size_t d = 0; d < model->disks.size(); ++d)
    if (Same(model->disks[d].id, diskId)) {
      disk = &model->disks[d];
      index = d;
    }
  const std::string arguments = name + " " +
                                (disk ? "disk" + std::to_string(disk->number) : GuidText(diskId)) +
                                " style=" + std::to_string(style);
  HRESULT failure =
      VdsCall(model->script, "Pack.AddDisk", arguments, disk ? disk->number : 0xFFFFFFFF);
  if (failure < 0) return failure;
  if (!disk) return kVdsObjectNotFound;
  // For a provider without the dynamic flag the pack itself plays no part in the work: only the
  // disk's partition table is written. The membership check below concerns dynamic packs alone.
  if (!(model->providers[provider].flags & VDS_PF_DYNAMIC))
    return InitializeDiskImage(disk->number, style);
  // A member of any dynamic pack cannot join again.
  for (const VdsProviderModel& p : model->providers)
    for (const VdsPackModel& other : p.packs)
      if ((p.flags & VDS_PF_DYNAMIC) &&
          std::find(other.disks.begin(), other.disks.end(), index) != other.disks.end())
        return kVdsOperationDenied;
  // Packs list their disks as indices into the reading, which is why the check above searches for
  // index, while the image operations take the disk's own number. The two need not be equal.
  return AddDiskToDynamicPack(pack.id, disk->number, style);
}

// Shows either a pack of the reading or one that CreatePack has just made and the reading does not
// list. Both are reached through pack_, so the methods need not tell them apart.
class Pack : public Single<IVdsPack, IID_IVdsPack> {
 public:
  // The parameter has been moved from by the time pack_ is set, so the address is taken through
  // model_. This relies on model_ being declared before pack_, as members are initialized in
  // declaration order.
  Pack(Model model, size_t provider, size_t index)
      : model_(std::move(model)),
        provider_(provider),
        pack_(&model_->providers[provider].packs[index]) {}
  // A pack CreatePack made: no disks and no volumes until disks are added.
  Pack(Model model, size_t provider, VdsPackModel made)
      : model_(std::move(model)), provider_(provider), made_(std::move(made)), pack_(&made_) {}

  HRESULT GetProperties(VDS_PACK_PROP* properties) override {
    HRESULT failure = VdsCall(model_->script, "Pack.GetProperties", Name());
    if (failure < 0) return failure;
    if (!properties) return kComInvalidArgument;
    const VdsPackModel& pack = Model_();
    *properties = VDS_PACK_PROP{};
    properties->id = pack.id;
    // A pack without a name reports null, not an empty string. Name, used for the argument texts,
    // falls back to the GUID in upper case in that case.
    properties->pwszName = pack.name.empty() ? nullptr : TaskText(pack.name);
    properties->status = pack.status;
    properties->ulFlags = pack.flags;
    return kComOk;
  }
  HRESULT GetProvider(IVdsProvider** provider) override {
    HRESULT failure = VdsCall(model_->script, "Pack.GetProvider", Name());
    if (failure < 0) return failure;
    if (!provider) return kComInvalidArgument;
    *provider = new Provider(model_, provider_);
    return kComOk;
  }
  HRESULT QueryVolumes(IEnumVdsObject** volumes) override;
  HRESULT QueryDisks(IEnumVdsObject** disks) override;
  HRESULT AddDisk(const GUID& diskId, uint32_t style, int32_t /*asHotSpare*/) override {
    return AddDiskToPack(model_, provider_, Model_(), Name(), diskId, style);
  }
  HRESULT CreateVolume(uint32_t type, const VDS_INPUT_DISK* disks, int32_t count,
                       uint32_t stripeSize, IVdsAsync** async) override;

 private:
  // In a made pack, pack_ points at made_ inside the same object. The atomic count in the base
  // rules out copying, so the pointer cannot come to refer to another object's member.
  const VdsPackModel& Model_() const { return *pack_; }
  std::string Name() const {
    return Model_().name.empty() ? GuidText(Model_().id, GuidCase::kUpper) : Model_().name;
  }

  Model model_;
  size_t provider_;
  VdsPackModel made_;
  const VdsPackModel* pack_;
};

// The pack a disk or volume lies in, or none (provider npos).
struct PackPlace {
  size_t provider = std::string::npos;
  size_t pack = 0;
};

// member is a pointer to a member of VdsPackModel, either disks or volumes, and item must be an
// index into the matching vector of the model. The first pack that lists it wins; for none, the
// result's provider stays npos.
template <typename Member>
PackPlace FindPack(const VdsModel& model, size_t item, Member member) {
  for (size_t p = 0; p < model.providers.size(); ++p)
    for (size_t k = 0; k < model.providers[p].packs.size(); ++k)
      for (size_t i : model.providers[p].packs[k].*member)
        if (i == item) return PackPlace{p, k};
  return PackPlace{};
}

HRESULT GivePack(const Model& model, const PackPlace& place, IVdsPack** pack) {
  if (!pack) return kComInvalidArgument;
  *pack = nullptr;
  // Reached for a disk or volume that no pack lists. The caller's pointer is already null by then,
  // so only the result code tells why.
  if (place.provider == std::string::npos) return HRESULT(0x80042410);  // VDS_E_OBJECT_NOT_FOUND
  *pack = new Pack(model, place.provider, place.pack);
  return kComOk;
}

// The work is finished before one of these exists; Wait and QueryStatus only report how it went.
// An object has no result of its own, a result, or a created volume whose reference it takes over.
class Async : public Single<IVdsAsync, IID_IVdsAsync> {
 public:
  explicit Async(std::string operation) : operation_(std::move(operation)) {}
  // An operation the stand-in did itself, with its own result unless the
  // script gives one.
  Async(std::string operation, HRESULT result)
      : operation_(std::move(operation)), own_(true), ownResult_(result) {}
  // A created volume, which Wait's output names.
  Async(std::string operation, IUnknown* volume)
      : operation_(std::move(operation)), own_(true), volume_(volume) {}

  HRESULT Cancel() override { return VdsCall(ReadVdsScript(), "Async.Cancel", operation_); }
  HRESULT Wait(HRESULT* result, VDS_ASYNC_OUTPUT* output) override {
    // Read anew at each call instead of taken from a reading, so the answer follows the script as
    // it stands when the caller waits, not when the operation began.
    const VdsScript script = ReadVdsScript();
    HRESULT failure = VdsCall(script, "Async.Wait", operation_);
    if (failure < 0) return failure;
    if (!result || !output) return kComInvalidArgument;
    *result = Result(script);
    std::memset(output, 0, sizeof *output);
    // The volume is named only for a successful result; otherwise the output stays all zero. A
    // result the script turns into a failure therefore hides a volume that was in fact created.
    if (volume_ && *result >= 0) {
      output->type = VDS_ASYNCOUT_CREATEVOLUME;
      // The caller gets a reference of its own and the operation keeps its one, so a second Wait
      // can give the volume again.
      volume_->AddRef();
      output->cv.pVolumeUnk = volume_;
    }
    return kComOk;
  }
  HRESULT QueryStatus(HRESULT* result, uint32_t* percentCompleted) override {
    const VdsScript script = ReadVdsScript();
    HRESULT failure = VdsCall(script, "Async.QueryStatus", operation_);
    if (failure < 0) return failure;
    if (!result || !percentCompleted) return kComInvalidArgument;
    *result = Result(script);
    *percentCompleted = 100;
    return kComOk;
  }

 private:
  HRESULT Result(const VdsScript& script) const {
    const HRESULT scripted = VdsOperationResult(script, operation_);
    // The script takes precedence: only when it answers kComOk does the operation's own result
    // count. If formatting gave kVdsFormatFailed and the script says kComOk, the caller sees
    // kVdsFormatFailed; if the script gives another code, the caller sees that one.
    return own_ && scripted == kComOk ? ownResult_ : scripted;
  }

  std::string operation_;
  bool own_ = false;
  HRESULT ownResult_ = kComOk;
  IUnknown* volume_ = nullptr;

 protected:
  // Drops the reference taken over in the constructor. A caller that released the operation
  // without waiting thus leaves no volume object behind.
  ~Async() override {
    if (volume_) volume_->Release();
  }
};

// extents as one CoTaskMemAlloc block (null for none).
void GiveExtents(const std::vector<VDS_DISK_EXTENT>& given, VDS_DISK_EXTENT** extents,
                 int32_t* count) {
  *extents = nullptr;
  *count = static_cast<int32_t>(given.size());
  // An empty list ends here with a null block and a count of 0, so no zero-sized allocation is
  // made for a caller to free.
  if (given.empty()) return;
  *extents = static_cast<VDS_DISK_EXTENT*>(CoTaskMemAlloc(given.size() * sizeof given[0]));
  std::copy(given.begin(), given.end(), *extents);
}

// One disk of the reading. Its operations share an order: build the argument text, ask VdsCall,
// check what is left of the arguments, then act on the image by disk number. A failure from
// VdsCall thus leaves the image untouched.
class Disk : public Object<IVdsDisk, IVdsAdvancedDisk, IVdsAdvancedDisk2, IVdsCreatePartitionEx> {
 public:
  Disk(Model model, size_t index) : model_(std::move(model)), index_(index) {}

  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (Offer(iid, IID_IUnknown, static_cast<IVdsDisk*>(this), object) ||
        Offer(iid, IID_IVdsDisk, static_cast<IVdsDisk*>(this), object) ||
        Offer(iid, IID_IVdsAdvancedDisk, static_cast<IVdsAdvancedDisk*>(this), object) ||
        Offer(iid, IID_IVdsAdvancedDisk2, static_cast<IVdsAdvancedDisk2*>(this), object) ||
        Offer(iid, IID_IVdsCreatePartitionEx, static_cast<IVdsCreatePartitionEx*>(this), object))
      return kComOk;
    return NoInterface(object);
  }
  HRESULT ConvertStyle(uint32_t style) override {
    const uint32_t number = model_->disks[index_].number;
    HRESULT failure = VdsCall(model_->script, "Disk.ConvertStyle",
                              Name() + " style=" + std::to_string(style), number);
    return failure < 0 ? failure : ConvertDiskImageStyle(number, style);
  }
  HRESULT Clean(int32_t force, int32_t forceOem, int32_t fullClean, IVdsAsync** async) override {
    const uint32_t number = model_->disks[index_].number;
    const std::string arguments = Name() + " force=" + std::to_string(force) +
                                  " oem=" + std::to_string(forceOem) +
                                  " full=" + std::to_string(fullClean);
    HRESULT failure = VdsCall(model_->script, "Disk.Clean", arguments, number);
    if (failure < 0) return failure;
    if (!async) return kComInvalidArgument;
    const HRESULT cleaned = CleanDiskImage(number);
    // Only a disk that was really cleaned leaves its dynamic pack; after a failed clean the
    // membership has to stand. The failure itself travels in the Async object: Clean returns
    // kComOk and Wait reports it.
    if (cleaned >= 0) LeaveDynamicPack(number);
    *async = new Async("Clean", cleaned);
    return kComOk;
  }
  HRESULT ChangeAttributes(uint64_t offset,
                           const CHANGE_ATTRIBUTES_PARAMETERS* parameters) override {
    const uint32_t number = model_->disks[index_].number;
    // Checked before VdsCall, against the usual order, because the argument text is made from the
    // parameters.
    if (!parameters) return kComInvalidArgument;
    // Large enough for the longest text: "0x", 16 hex digits and the NUL make 19 characters.
    char attributes[24];
    std::snprintf(attributes, sizeof attributes, "0x%llX",
                  static_cast<unsigned long long>(parameters->GptPartInfo.attributes));
    HRESULT failure =
        VdsCall(model_->script, "Disk.ChangeAttributes",
                Name() + " offset=" + std::to_string(offset) + " attributes=" + attributes, number);
    if (failure < 0) return failure;
    // Attributes belong to GPT partitions, and GptPartInfo has meaning only with that style, so
    // other styles are refused before the value is applied.
    if (parameters->style != VDS_PST_GPT) return kComInvalidArgument;
    return ChangeDiskPartitionAttributes(number, offset, parameters->GptPartInfo.attributes);
  }
  HRESULT ChangePartitionType(uint64_t offset, int32_t /*force*/,
                              const CHANGE_PARTITION_TYPE_PARAMETERS* parameters) override {
    const uint32_t number = model_->disks[index_].number;
    if (!parameters) return kComInvalidArgument;
    // The style says which part of the parameters is filled in: a GPT type is written as a GUID in
    // upper case, otherwise the MBR type goes in as a decimal number, so type byte 7 gives
    // "type=7".
    const std::string type = parameters->style == VDS_PST_GPT
                                 ? GuidText(parameters->GptPartInfo.partitionType, GuidCase::kUpper)
                                 : std::to_string(parameters->MbrPartInfo.partitionType);
    HRESULT failure =
        VdsCall(model_->script, "Disk.ChangePartitionType",
                Name() + " offset=" + std::to_string(offset) + " type=" + type, number);
    return failure < 0 ? failure : ChangeDiskPartitionType(number, offset, *parameters);
  }
  HRESULT CreatePartitionEx(uint64_t offset, uint64_t size, uint32_t align,
                            const CREATE_PARTITION_PARAMETERS* parameters,
                            IVdsAsync** async) override {
    const uint32_t number = model_->disks[index_].number;
    const std::string arguments = Name() + " offset=" + std::to_string(offset) +
                                  " size=" + std::to_string(size) +
                                  " align=" + std::to_string(align);
    HRESULT failure = VdsCall(model_->script, "Disk.CreatePartitionEx", arguments, number);
    if (failure < 0) return failure;
    if (!parameters || !async) return kComInvalidArgument;
    GUID volume;
    const HRESULT result = CreateDiskPartition(number, offset, size, align, *parameters, &volume);
    // A failure is returned directly and no Async is made, unlike Clean and FormatPartition, which
    // return kComOk and leave the failure for Wait. Callers must therefore check both places.
    if (result < 0) return result;
    *async = new Async("CreatePartitionEx", kComOk);
    return kComOk;
  }
  HRESULT GetProperties(VDS_DISK_PROP* properties) override {
    const VdsDiskModel& disk = model_->disks[index_];
    HRESULT failure = VdsCall(model_->script, "Disk.GetProperties", Name(), disk.number);
    if (failure < 0) return failure;
    if (!properties) return kComInvalidArgument;
    *properties = VDS_DISK_PROP{};
    properties->id = disk.id;
    properties->status = VDS_DS_ONLINE;
    properties->dwDeviceType = disk.deviceType;
    properties->dwMediaType = disk.mediaType;
    properties->ullSize = disk.size;
    properties->ulBytesPerSector = disk.sectorSize;
    properties->ulSectorsPerTrack = disk.sectorsPerTrack;
    properties->ulTracksPerCylinder = disk.tracksPerCylinder;
    properties->BusType = disk.busType;
    properties->PartitionStyle = disk.style;
    // Only the identifier that goes with the style is set. A disk that is not GPT takes the
    // signature branch, including one with no partition table style at all.
    if (disk.style == VDS_PST_GPT)
      properties->DiskGuid = disk.diskGuid;
    else
      properties->dwSignature = disk.signature;
    properties->pwszName = TaskText(DiskName(disk));
    // Left null by the clearing above when the disk has no device path; the copy is a second
    // allocation, as each string is freed on its own.
    if (disk.hasDevicePath) properties->pwszDevicePath = TaskText(DiskName(disk));
    return kComOk;
  }
  HRESULT GetPack(IVdsPack** pack) override {
    const VdsDiskModel& disk = model_->disks[index_];
    // The pack is searched by the disk's index in the reading, the form in which packs list their
    // disks, not by its number.
    const PackPlace place = FindPack(*model_, index_, &VdsPackModel::disks);
    HRESULT result = VdsCall(model_->script, "Disk.GetPack", Name(), disk.number);
    return result < 0 ? result : GivePack(model_, place, pack);
  }
  HRESULT QueryExtents(VDS_DISK_EXTENT** extents, int32_t* count) override {
    const VdsDiskModel& disk = model_->disks[index_];
    HRESULT failure = VdsCall(model_->script, "Disk.QueryExtents", Name(), disk.number);
    if (failure < 0) return failure;
    if (!extents || !count) return kComInvalidArgument;
    std::vector<VDS_DISK_EXTENT> given;
    for (const VdsExtentModel& e : disk.extents) {
      // Cleared first, so the fields not set here, such as the volume and plex ids that
      // Plex::QueryExtents fills in, are zero.
      VDS_DISK_EXTENT extent{};
      extent.diskId = disk.id;
      extent.type = e.type;
      extent.ullOffset = e.offset;
      extent.ullSize = e.size;
      given.push_back(extent);
    }
    GiveExtents(given, extents, count);
    return kComOk;
  }
  HRESULT FormatPartition(uint64_t offset, uint32_t type, const char16_t* label,
                          uint32_t unitAllocationSize, int32_t /*force*/, int32_t /*quickFormat*/,
                          int32_t /*enableCompression*/, IVdsAsync** async) override {
    const VdsDiskModel& disk = model_->disks[index_];
    std::string text;
    // A null label is taken as an empty one, both in the argument text and for the format.
    if (label) Utf16ToUtf8Text(label, &text);
    const std::string arguments = Name() + " offset=" + std::to_string(offset) +
                                  " type=" + std::to_string(type) + " label=" + text +
                                  " unit=" + std::to_string(unitAllocationSize);
    HRESULT failure = VdsCall(model_->script, "Disk.FormatPartition", arguments, disk.number);
    if (failure < 0) return failure;
    if (!async) return kComInvalidArgument;
    // The format runs to its end here. Its result goes into the Async, so a failed format still
    // returns kComOk from this method and shows up in Wait or QueryStatus.
    const HRESULT result = FormatDiskPartition(disk.number, offset, type, text, unitAllocationSize);
    *async = new Async("FormatPartition", result);
    return kComOk;
  }
  HRESULT AssignDriveLetter(uint64_t offset, char16_t letter) override {
    return Letter("Disk.AssignDriveLetter", offset, letter, true);
  }
  HRESULT DeleteDriveLetter(uint64_t offset, char16_t letter) override {
    return Letter("Disk.DeleteDriveLetter", offset, letter, false);
  }

 private:
  std::string Name() const { return "disk" + std::to_string(model_->disks[index_].number); }
  HRESULT Letter(const char* method, uint64_t offset, char16_t letter, bool assign) {
    const VdsDiskModel& disk = model_->disks[index_];
    // A plain cast would keep just the low byte and turn a foreign character into a real letter:
    // U+0143 would become 0x43, 'C'. Anything outside ASCII becomes '?' instead.
    const char c = letter < 0x80 ? static_cast<char>(letter) : '?';
    const std::string arguments =
        Name() + " offset=" + std::to_string(offset) + " letter=" + std::string(1, c);
    HRESULT failure = VdsCall(model_->script, method, arguments, disk.number);
    if (failure < 0) return failure;
    // Assigning needs the script as well, since it can list letters to refuse; deleting depends
    // only on what the volume holds.
    return assign ? AssignPartitionLetter(model_->script, disk.number, offset, c)
                  : DeletePartitionLetter(disk.number, offset, c);
  }

  Model model_;
  size_t index_;
};

// One volume of the reading, by index. The properties come from that reading, while formatting,
// mounting and flags act on the machine under the volume's GUID or key.
class Volume : public Object<IVdsVolume, IVdsVolumeMF> {
 public:
  Volume(Model model, size_t index) : model_(std::move(model)), index_(index) {}

  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (Offer(iid, IID_IUnknown, static_cast<IVdsVolume*>(this), object) ||
        Offer(iid, IID_IVdsVolume, static_cast<IVdsVolume*>(this), object) ||
        Offer(iid, IID_IVdsVolumeMF, static_cast<IVdsVolumeMF*>(this), object))
      return kComOk;
    return NoInterface(object);
  }
  HRESULT Format(uint32_t type, const char16_t* label, uint32_t unitAllocationSize,
                 int32_t /*force*/, int32_t quickFormat, int32_t enableCompression,
                 IVdsAsync** async) override {
    const VdsVolumeModel& volume = model_->volumes[index_];
    std::string text;
    if (label) Utf16ToUtf8Text(label, &text);
    const std::string arguments = VolumeName(volume) + " type=" + std::to_string(type) +
                                  " label=" + text + " unit=" + std::to_string(unitAllocationSize) +
                                  " quick=" + std::to_string(quickFormat) +
                                  " compression=" + std::to_string(enableCompression);
    HRESULT failure = VdsCall(model_->script, "Volume.Format", arguments);
    if (failure < 0) return failure;
    if (!async) return kComInvalidArgument;
    HRESULT result = kComOk;
    uint32_t disk = volume.disk;
    uint64_t offset = volume.offset;
    // A volume on a single partition is formatted in place by disk and offset. One made of several
    // extents is looked up again by GUID for its current layout, and gives kVdsObjectNotFound if
    // it has gone since the reading.
    if (volume.onePartition) {
      result = FormatDiskPartition(volume.disk, volume.offset, type, text, unitAllocationSize,
                                   enableCompression != 0);
    } else {
      // Over the extents in order, each plex alike.
      MachineVolume table;
      result =
          FindVolumeByGuid(volume.guid, &table)
              ? FormatDynamicVolume(table, type, text, unitAllocationSize, enableCompression != 0)
              : kVdsObjectNotFound;
      // The start of the first plex's first extent stands for the whole volume when the format is
      // recorded, as the boot sector lies there. This requires that a volume not on one partition
      // has at least one plex with an extent.
      disk = volume.plexes[0].extents[0].disk;
      offset = volume.plexes[0].extents[0].offset;
    }
    // Must follow the format, because the recorded serial and cluster size are read from the new
    // boot sector. After a failure nothing is recorded, so the earlier facts are kept.
    if (result == kComOk)
      RecordFormattedVolume(volume.key, volume.guid, disk, offset, type, text, unitAllocationSize,
                            enableCompression != 0);
    *async = new Async("Format", result);
    return kComOk;
  }
  HRESULT Mount() override {
    const VdsVolumeModel& volume = model_->volumes[index_];
    HRESULT failure = VdsCall(model_->script, "Volume.Mount", VolumeName(volume));
    if (failure < 0) return failure;
    // Undoes an earlier permanent dismount, and does so before mounting, so the volume is not
    // mounted while still marked as staying offline.
    SetVolumePermanentlyDismounted(volume.guid, false);
    MountVdsVolume(volume.key);
    return kComOk;
  }
  HRESULT Dismount(int32_t force, int32_t permanent) override {
    const VdsVolumeModel& volume = model_->volumes[index_];
    HRESULT failure = VdsCall(model_->script, "Volume.Dismount",
                              VolumeName(volume) + " force=" + std::to_string(force) +
                                  " permanent=" + std::to_string(permanent));
    if (failure < 0) return failure;
    // Only a permanent dismount leaves the mark that Mount later clears; a plain one just takes
    // the volume off.
    if (permanent) SetVolumePermanentlyDismounted(volume.guid, true);
    DismountVdsVolume(volume.key);
    return kComOk;
  }

  HRESULT GetProperties(VDS_VOLUME_PROP* properties) override {
    const VdsVolumeModel& volume = model_->volumes[index_];
    HRESULT failure = VdsCall(model_->script, "Volume.GetProperties", VolumeName(volume));
    if (failure < 0) return failure;
    if (!properties) return kComInvalidArgument;
    *properties = VDS_VOLUME_PROP{};
    properties->id = volume.id;
    properties->type = volume.type;
    properties->status = VDS_VS_ONLINE;
    properties->health = 1;  // healthy
    properties->ullSize = volume.size;
    properties->ulFlags = volume.flags;
    properties->pwszName = TaskText(VolumeName(volume));
    return kComOk;
  }
  HRESULT QueryPlexes(IEnumVdsObject** plexes) override;
  HRESULT SetFlags(uint32_t flags, int32_t revertOnClose) override {
    const VdsVolumeModel& volume = model_->volumes[index_];
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", flags);
    HRESULT failure =
        VdsCall(model_->script, "Volume.SetFlags",
                VolumeName(volume) + " flags=" + text + " revert=" + std::to_string(revertOnClose));
    if (failure < 0) return failure;
    // VDS_VF_INSTALLABLE is the one flag accepted. If another bit is set beside it, the whole call
    // is refused and nothing changes.
    if (flags & ~VDS_VF_INSTALLABLE) return kComInvalidArgument;
    SetVolumeInstallable(volume.guid, true);
    return kComOk;
  }
  HRESULT GetPack(IVdsPack** pack) override {
    // Same search as for a disk, but over the packs' volume lists; index_ must be the position in
    // the reading's volumes.
    const PackPlace place = FindPack(*model_, index_, &VdsPackModel::volumes);
    HRESULT result = VdsCall(model_->script, "Volume.GetPack", VolumeName(model_->volumes[index_]));
    return result < 0 ? result : GivePack(model_, place, pack);
  }

 private:
  Model model_;
  size_t index_;
};

// A plex has no list of its own in the reading, so it is found by two indices: the volume's, then
// its place in that volume's plexes. Type and volume id are taken from the volume.
class Plex : public Single<IVdsVolumePlex, IID_IVdsVolumePlex> {
 public:
  Plex(Model model, size_t volume, size_t index)
      : model_(std::move(model)), volume_(volume), index_(index) {}

  HRESULT GetProperties(VDS_VOLUME_PLEX_PROP* properties) override {
    HRESULT failure = VdsCall(model_->script, "Plex.GetProperties", Name());
    if (failure < 0) return failure;
    if (!properties) return kComInvalidArgument;
    const VdsPlexModel& plex = Model_();
    *properties = VDS_VOLUME_PLEX_PROP{};
    properties->id = plex.id;
    properties->type = model_->volumes[volume_].type;
    properties->status = VDS_VS_ONLINE;
    properties->health = 1;  // healthy
    properties->ullSize = plex.size;
    properties->ulStripeSize = plex.stripeSize;
    // Each extent counts as one member, in line with QueryExtents, which numbers the members by
    // their place in the same list.
    properties->ulNumberOfMembers = static_cast<uint32_t>(plex.extents.size());
    return kComOk;
  }
  HRESULT QueryExtents(VDS_DISK_EXTENT** extents, int32_t* count) override {
    HRESULT failure = VdsCall(model_->script, "Plex.QueryExtents", Name());
    if (failure < 0) return failure;
    if (!extents || !count) return kComInvalidArgument;
    const VdsPlexModel& plex = Model_();
    std::vector<VDS_DISK_EXTENT> given;
    for (size_t m = 0; m < plex.extents.size(); ++m) {
      VDS_DISK_EXTENT extent{};
      extent.diskId = plex.extents[m].diskId;
      extent.type = VDS_DET_DATA;
      extent.ullOffset = plex.extents[m].offset;
      extent.ullSize = plex.extents[m].size;
      extent.volumeId = model_->volumes[volume_].id;
      extent.plexId = plex.id;
      // The member number is the extent's position, from 0: a plex over three extents gives
      // members 0, 1 and 2. The order of the reading must therefore be the member order.
      extent.memberIdx = static_cast<uint32_t>(m);
      given.push_back(extent);
    }
    GiveExtents(given, extents, count);
    return kComOk;
  }

 private:
  const VdsPlexModel& Model_() const { return model_->volumes[volume_].plexes[index_]; }
  std::string Name() const {
    return VolumeName(model_->volumes[volume_]) + " plex" + std::to_string(index_);
  }

  Model model_;
  size_t volume_;
  size_t index_;
};

// Takes over the references in objects, which the enumeration releases in the end. out must not be
// null; the callers check it before they make objects, since an early return after that would leak
// them.
HRESULT GiveEnumeration(const Model& model, const std::string& kind, std::vector<IUnknown*> objects,
                        IEnumVdsObject** out) {
  *out = new Enumeration(model, kind, std::move(objects));
  return kComOk;
}

HRESULT Volume::QueryPlexes(IEnumVdsObject** plexes) {
  HRESULT failure =
      VdsCall(model_->script, "Volume.QueryPlexes", VolumeName(model_->volumes[index_]));
  if (failure < 0) return failure;
  if (!plexes) return kComInvalidArgument;
  std::vector<IUnknown*> objects;
  for (size_t p = 0; p < model_->volumes[index_].plexes.size(); ++p)
    objects.push_back(new Plex(model_, index_, p));
  return GiveEnumeration(model_, "plexes", std::move(objects), plexes);
}

// Creates a volume over disks of this pack and gives an operation that holds it. The work is done
// before the method returns, so a failure to create comes back directly and not through Wait.
HRESULT Pack::CreateVolume(uint32_t type, const VDS_INPUT_DISK* disks, int32_t count,
                           uint32_t stripeSize, IVdsAsync** async) {
  std::string arguments = Name() + " type=" + std::to_string(type);
  std::vector<DynamicInput> inputs;
  bool known = true;
  // Runs before the arguments are checked, so a null disks must be guarded against here; a
  // negative count simply gives no rounds.
  for (int32_t i = 0; disks && i < count; ++i) {
    const VdsDiskModel* disk = nullptr;
    // Only this pack's disks are searched, so a disk that exists but lies in another pack counts
    // as unknown.
    for (size_t d : Model_().disks)
      if (Same(model_->disks[d].id, disks[i].diskId)) disk = &model_->disks[d];
    arguments += " " +
                 (disk ? "disk" + std::to_string(disk->number)
                       : GuidText(disks[i].diskId, GuidCase::kUpper)) +
                 ":" + std::to_string(disks[i].ullSize) + ":" + std::to_string(disks[i].memberIdx);
    // An unknown disk does not end the loop: the argument text is to name each input before
    // VdsCall is asked. A known one adds, for example, " disk1:1048576:0" for disk, size and
    // member index.
    if (disk)
      inputs.push_back(DynamicInput{disk->number, disks[i].ullSize});
    else
      known = false;
  }
  arguments += " stripe=" + std::to_string(stripeSize);
  HRESULT failure = VdsCall(model_->script, "Pack.CreateVolume", arguments);
  if (failure < 0) return failure;
  // The order of these checks decides the code given: bad arguments first, then a basic pack, then
  // an unknown disk. All come before anything is written.
  if (!async || !disks || count <= 0) return kComInvalidArgument;
  if (!(model_->providers[provider_].flags & VDS_PF_DYNAMIC)) return kComNotImplemented;
  if (!known) return kVdsObjectNotFound;  // a disk of another pack or none
  std::string guid;
  const HRESULT result = CreateDynamicVolume(type, inputs, stripeSize, &guid);
  if (result < 0) return result;
  // The new volume, in a reading of the machine that holds it.
  Model made = ReadVdsModel();
  IUnknown* volume = nullptr;
  // The old reading cannot contain the volume, so it is found by GUID in the new one. The object
  // must be given that same reading, because v is an index into it and could mean another volume
  // in model_.
  for (size_t v = 0; v < made->volumes.size(); ++v)
    if (made->volumes[v].guid == guid) volume = static_cast<IVdsVolume*>(new Volume(made, v));
  if (!volume) return kVdsObjectNotFound;
  *async = new Async("CreateVolume", volume);  // the operation holds it
  return kComOk;
}

HRESULT Provider::QueryPacks(IEnumVdsObject** packs) {
  HRESULT failure = VdsCall(model_->script, "Provider.QueryPacks",
                            GuidText(model_->providers[index_].id, GuidCase::kUpper));
  if (failure < 0) return failure;
  if (!packs) return kComInvalidArgument;
  // Made only once the script and the pointer have passed, because from here on each object holds
  // a reference that GiveEnumeration has to take over.
  std::vector<IUnknown*> objects;
  for (size_t k = 0; k < model_->providers[index_].packs.size(); ++k)
    objects.push_back(new Pack(model_, index_, k));
  return GiveEnumeration(model_, "packs", std::move(objects), packs);
}

HRESULT Pack::QueryDisks(IEnumVdsObject** disks) {
  HRESULT failure = VdsCall(model_->script, "Pack.QueryDisks", Name());
  if (failure < 0) return failure;
  if (!disks) return kComInvalidArgument;
  std::vector<IUnknown*> objects;
  // Disk reaches IUnknown through several interfaces, so the conversion to IUnknown would be
  // ambiguous without the cast. IVdsDisk is also what QueryInterface answers for IUnknown, which
  // keeps the object's identity the same.
  for (size_t d : Model_().disks) objects.push_back(static_cast<IVdsDisk*>(new Disk(model_, d)));
  return GiveEnumeration(model_, "disks", std::move(objects), disks);
}

HRESULT Provider::CreatePack(IVdsPack** pack) {
  HRESULT failure = VdsCall(model_->script, "Provider.CreatePack",
                            GuidText(model_->providers[index_].id, GuidCase::kUpper));
  if (failure < 0) return failure;
  if (!pack) return kComInvalidArgument;
  // The new pack gets a fresh id and is not added to the shared reading, which is const. It
  // therefore does not appear in QueryPacks of this provider object.
  VdsPackModel made{};
  CoCreateGuid(&made.id);
  made.status = VDS_PS_ONLINE;
  // A dynamic pack stays listed; a basic one holds its disks only.
  if (model_->providers[index_].flags & VDS_PF_DYNAMIC) {
    // Recorded before the object is made, so when recording fails the caller gets the error and no
    // pack that is unknown to later readings.
    const HRESULT recorded = RecordDynamicPack(made.id);
    if (recorded < 0) return recorded;
  }
  *pack = new Pack(model_, index_, std::move(made));
  return kComOk;
}

HRESULT Pack::QueryVolumes(IEnumVdsObject** volumes) {
  HRESULT failure = VdsCall(model_->script, "Pack.QueryVolumes", Name());
  if (failure < 0) return failure;
  if (!volumes) return kComInvalidArgument;
  std::vector<IUnknown*> objects;
  for (size_t v : Model_().volumes)
    objects.push_back(static_cast<IVdsVolume*>(new Volume(model_, v)));
  return GiveEnumeration(model_, "volumes", std::move(objects), volumes);
}

// Keeps no reading of its own: each query makes a new one, which the objects it gives then share.
// To see changes made through those objects, a client has to query again.
class Service : public Single<IVdsService, IID_IVdsService> {
 public:
  HRESULT IsServiceReady() override {
    return VdsCall(ReadVdsScript(), "Service.IsServiceReady", "");
  }
  HRESULT QueryProviders(uint32_t mask, IEnumVdsObject** providers) override {
    Model model = ReadVdsModel();
    HRESULT failure =
        VdsCall(model->script, "Service.QueryProviders", "mask=" + std::to_string(mask));
    if (failure < 0) return failure;
    if (!providers) return kComInvalidArgument;
    std::vector<IUnknown*> objects;
    // Only software providers exist here. A mask without that bit is no error: it gives an empty
    // enumeration, whose Next returns kComFalse at once unless the script answers first.
    if (mask & VDS_QUERY_SOFTWARE_PROVIDERS)
      for (size_t p = 0; p < model->providers.size(); ++p)
        objects.push_back(static_cast<IVdsProvider*>(new Provider(model, p)));
    return GiveEnumeration(model, "providers", std::move(objects), providers);
  }
  HRESULT QueryUnallocatedDisks(IEnumVdsObject** disks) override {
    Model model = ReadVdsModel();
    HRESULT failure = VdsCall(model->script, "Service.QueryUnallocatedDisks", "");
    if (failure < 0) return failure;
    if (!disks) return kComInvalidArgument;
    // These disks are enumerated under the same kind, "disks", as a pack's, so Enum.Next is passed
    // the same text for both.
    std::vector<IUnknown*> objects;
    for (size_t d : model->unallocated)
      objects.push_back(static_cast<IVdsDisk*>(new Disk(model, d)));
    return GiveEnumeration(model, "disks", std::move(objects), disks);
  }
};

class Loader : public Single<IVdsServiceLoader, IID_IVdsServiceLoader> {
 public:
  HRESULT LoadService(const char16_t* machineName, IVdsService** service) override {
    if (!service) return kComInvalidArgument;
    *service = nullptr;
    // Null and an empty name both mean this machine; any other name counts as remote, even the
    // machine's own.
    const bool local = !machineName || !*machineName;
    HRESULT failure = VdsCall(ReadVdsScript(), "Loader.LoadService", local ? "local" : "remote");
    if (failure < 0) return failure;
    // Comes after VdsCall, so the script can give another failure for a remote machine; without
    // one it is reported as unavailable.
    if (!local) return kComServerUnavailable;
    *service = new Service;
    return kComOk;
  }
};

HRESULT MakeLoader(const GUID& iid, void** object) {
  if (VdsServiceAbsent(ReadVdsScript())) return kComClassNotRegistered;
  // Made with one reference. When QueryInterface succeeds the count goes to 2 and Release brings
  // it to 1, the caller's; when it fails, Release takes it from 1 to 0 and the loader is deleted.
  // Either way nothing leaks.
  Loader* loader = new Loader;
  HRESULT result = loader->QueryInterface(iid, object);
  loader->Release();
  return result;
}

// The value is not what matters: initializing it registers the class during static initialization,
// so no one has to call a setup function. The order relative to globals in other source files is
// not fixed, so those must not count on the loader yet.
const bool g_loaderServed = [] {
  RegisterComClass(CLSID_VdsLoader, MakeLoader);
  return true;
}();

}  // namespace

// Makes an operation without a result of its own, so what Wait and QueryStatus report comes from
// the script alone. The caller owns the one reference and must release it.
IVdsAsync* NewVdsAsync(const std::string& operation) { return new Async(operation); }

}  // namespace platform
