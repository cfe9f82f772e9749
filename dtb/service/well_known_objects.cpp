/*
 * Creates or finds the catalog's well-known objects, remembers their ids and maps fixed ids onto
 * them. Setup adds the root first, renews the service context on the root's id, then adds the
 * objects below it, and on a new catalog also a group and a user with the default password. This
 * work runs under one shared request, which PrvInitViews fills and PrvReleaseViews clears. The
 * database object differs: its id comes from the node's registration and is looked up when first
 * asked for.
 */
#include "dtb/service/well_known_objects.h"

#include <openssl/crypto.h>

#include <cstring>

#include "dtb/client/object_id.h"
#include "dtb/service/add_object.h"
#include "dtb/service/catalog_lock_release.h"
#include "dtb/service/get_object.h"
#include "dtb/service/load_object.h"
#include "dtb/service/password.h"
#include "dtb/service/pinned_connection.h"
#include "dtb/service/put_property.h"
#include "dtb/service/service_context.h"
#include "dtb/service/service_state.h"
#include "sup/config/default_password.h"
#include "sup/core/handle_table.h"
#include "sup/core/system_info.h"
#include "sup/net/connection_record.h"
#include "sup/service/registration.h"
#include "sup/trace/message_text.h"
#include "sup/trace/trace.h"

namespace {

// kFixedMax is the highest offset from DTB_FIXED_ROOT that still counts as a fixed id.
enum : uint32_t {
  kFixedMax = 16,
  kClassRoot = 384,
  kClassContainer = 560,
  kClassHome = 768,
  kClassNetwork = 1025,
  kClassSecurity = 624,
  kClassUser = 625,
  kClassGroup = 626,
};

struct Kept {
  _tagGuid root, hiddenHosts, hostLinks, home, network, security, database;
};
// All zero until Setup has filled it, so the getters below return an invalid id before that.
Kept g_ids = {};

uint64_t g_context = 0;
uint64_t g_view = 0;
_tagDTBREQUEST g_request = {};

const char* Text(uint32_t id) {
  const char* text = SvcGetMessagePtr(id);
  // A missing message gives an empty string, so callers need no null check.
  return text ? text : "";
}

// Adds a well-known object below parent; an existing one is kept as well.
uint32_t AddKept(const _tagGuid& parent, uint32_t classId, uint32_t options, uint32_t name,
                 _tagGuid* id) {
  uint32_t status = DtbClsAddSimpleObject(&g_request, &parent, options, classId, 0, Text(name), id);
  // Turning 62 into 0 hides whether the object is new. Setup needs to know that for the root and
  // so adds it directly.
  return status == 62 ? 0 : status;
}

// The default user's password, as the deployment sets it.
uint32_t SetDefaultPassword(const _tagGuid& user) {
  uint8_t value[DTB_PASSWORD_SIZE];
  uint32_t status =
      DtbClsGetProperty(&g_request, &user, DTB_PASSWORD_PROPERTY, sizeof(value), 0, value);
  char password[DTB_PASSWORD_TEXT];
  if (status == 0) status = SvcGetDefaultPassword(sizeof(password), password);
  if (status == 0) status = PrvMakePasswordVerifier(password, value);
  // Each step runs only if the ones before it succeeded, so a failure leaves the stored password
  // as it was.
  if (status == 0)
    status = DtbClsPutProperty(&g_request, &user, DTB_PASSWORD_PROPERTY, sizeof(value), 0, value);
  // Wiped on success and failure alike, so that the clear text does not stay on the stack.
  OPENSSL_cleanse(password, sizeof(password));
  return status;
}

uint32_t Setup() {
  g_ids.database = {};  // learnt again from this start's registration
  _tagGuid invalid = {};
  uint32_t status =
      DtbClsAddSimpleObject(&g_request, &invalid, 0, kClassRoot, 0, Text(0x1E0013), &g_ids.root);
  // 0 means a new catalog and 62 one that already has its root. Both go on, and the difference
  // decides below whether the user and group are made.
  if (status != 0 && status != 62) return status;
  const bool created = status == 0;
  Msg(DTB_TRACE,
      created ? "Dtb: Creating media server objects" : "Dtb: Loading media server objects");
  // The service context logs in on the root's real id.
  PrvReleaseViews(true);
  // Reads g_ids.root, so it has to follow the root's addition. The additions below run under the
  // request it fills.
  if ((status = PrvInitViews(0)) != 0) return status;
  // The order matters for the first two: hiddenHosts is the parent of hostLinks. The chain stops
  // at the first failure.
  if ((status = AddKept(g_ids.root, kClassContainer, DTB_ADD_HIDDEN, 0x1E0017,
                        &g_ids.hiddenHosts)) != 0 ||
      (status = AddKept(g_ids.hiddenHosts, kClassContainer, 0, 0x1E0018, &g_ids.hostLinks)) != 0 ||
      (status = AddKept(g_ids.root, kClassHome, 0, 0x1E0014, &g_ids.home)) != 0 ||
      (status = AddKept(g_ids.root, kClassNetwork, 0, 0x1E0015, &g_ids.network)) != 0 ||
      (status = AddKept(g_ids.root, kClassSecurity, 0, 0x1E0016, &g_ids.security)) != 0)
    return status;
  // On an existing catalog the default user is left alone, or each start would set its password
  // back to the default.
  if (!created) return 0;
  _tagGuid group = {}, user = {};
  if ((status = DtbClsAddSimpleObject(&g_request, &g_ids.security, 0, kClassGroup, 0,
                                      Text(0x1E0011), &group)) != 0 ||
      (status = DtbClsAddSimpleObject(&g_request, &g_ids.security, 0, kClassUser, 0, Text(0x280057),
                                      &user)) != 0)
    return status;
  return SetDefaultPassword(user);
}

bool IsFixed(const _tagGuid& id, uint32_t* n) {
  if (id.word[0] != DTB_OBJECT_ID_KIND || id.word[1] != 0 || id.word[2] != 0) return false;
  *n = id.word[3] - DTB_FIXED_ROOT;
  // The subtraction above is unsigned, so a word below DTB_FIXED_ROOT wraps around, which the
  // first test rules out. Offset 16 still passes, 17 does not. n is meaningful only when this
  // returns true.
  return id.word[3] >= DTB_FIXED_ROOT && *n <= kFixedMax;
}

// Fixed ids 5 and 6: what the request's connection record holds.
uint32_t FromConnection(_tagDTBREQUEST* request, uint32_t n, _tagGuid* id) {
  // A null request is treated as connection 0. If no connection can be pinned, the result is 43
  // and the id stays as it was.
  PinnedConnection con(request ? request->connection : 0);
  if (!con) return 43;
  *id = n == DTB_FIXED_LOGGED_USER ? con->login.userObjectId : con->login.homeObjectId;
  return 0;
}

// The node's object, learnt once it has an id (asked without waiting).
_tagGuid DatabaseId() {
  // Once learnt, the id is served from here without asking again, until Setup clears it.
  if (EntCheckObjectId(&g_ids.database) == 0) return g_ids.database;
  _tagGuid node = {};
  uint32_t state = SVC_REGISTRATION_NONE;
  SvcGetRegistrationStatus(&state, 0, nullptr);
  uint32_t status = 0;
  if (state == SVC_REGISTRATION_IN_PROGRESS) {
    // The registration needs the catalog lock for each of its commands.
    CatalogLockReleased released;
    status = SvcGetNodeObjectIdEx(1, &node);
  } else {
    status = SvcGetNodeObjectIdEx(0, &node);
  }
  // Without a usable id nothing is remembered, so the next call asks again.
  if (status != 0 || EntCheckObjectId(&node) != 0) return _tagGuid{};
  PrvLockCatalog();
  DtbClsLoadObject(&g_request, &node, 0);
  g_ids.database = node;
  PrvUnlockCatalog();
  return node;
}

}  // namespace

const _tagGuid& PrvRootObjectId() { return g_ids.root; }
const _tagGuid& PrvSecurityObjectId() { return g_ids.security; }
const _tagGuid& PrvHostLinksObjectId() { return g_ids.hostLinks; }
// The same object is cleared and refilled when the context is renewed, so keep the pointer rather
// than a copy of the contents.
_tagDTBREQUEST* PrvServiceRequest() { return &g_request; }

uint32_t PrvInitViews(uint64_t) {
  uint32_t status = DtbClsAllocateContext(&g_ids.root, &g_context, &g_view, &g_request);
  // From here on, requests with view handle 0 use the service context's view.
  if (status == 0) PrvSetGlobalViewHandle(g_request.view);
  return status;
}

// Setup calls this with the catalog lock already held, which works because the lock nests. The
// argument covers only the release of the context: the leftover views below are each released
// under a lock of their own.
uint32_t PrvReleaseViews(bool lock) {
  if (lock) PrvLockCatalog();
  // The global view goes with the context: handle 0 must stop naming it first.
  PrvSetGlobalViewHandle(0);
  if (g_context || g_view) DtbClsReleaseContext(g_context, g_view, &g_request);
  g_context = g_view = 0;
  g_request = {};
  if (lock) PrvUnlockCatalog();
  // Views still in the handle table after the context has gone are traced by description and then
  // released one at a time.
  for (uint64_t view = 0; SvcGetNextResource(DTB_VIEW_HANDLE_TYPE, &view) == 0 && view != 0;) {
    _tagSYSHINFO info = {};
    SvcGetResourceInfo(DTB_VIEW_HANDLE_TYPE, view, &info);
    Msg(RESOURCE, "Dtb: View %s not released", info.description);
    PrvLockCatalog();
    uint32_t status = DtbClsReleaseView(view);
    PrvUnlockCatalog();
    if (status != 0) break;  // never the same handle again and again
  }
  return 0;
}

uint32_t PrvSetupObjects(void*) {
  PrvLockCatalog();
  uint32_t status = Setup();
  uint32_t commit = PrvUnlockCatalog();
  // The outermost unlock can fail too. Its status is returned only if the setup itself succeeded,
  // so the earlier failure wins.
  return status ? status : commit;
}

uint32_t DtbClsNormalizeObjectId(_tagDTBREQUEST* request, _tagGuid* objectId, uint32_t) {
  uint32_t n = 0;
  // An ordinary id passes through unchanged with status 0, so callers can normalize any id without
  // looking at it first.
  if (!IsFixed(*objectId, &n)) return 0;
  switch (n) {
    case DTB_FIXED_ROOT_N:
      *objectId = g_ids.root;
      return 0;
    case DTB_FIXED_HOME:
      *objectId = g_ids.home;
      return 0;
    case DTB_FIXED_NETWORK:
      *objectId = g_ids.network;
      return 0;
    case DTB_FIXED_SECURITY:
      *objectId = g_ids.security;
      return 0;
    case DTB_FIXED_LOGGED_USER:
    case DTB_FIXED_LOGGED_HOME:
      return FromConnection(request, n, objectId);
    // Succeeds even while the node has no id. The caller then gets an all-zero id.
    case DTB_FIXED_DATABASE:
      *objectId = DatabaseId();
      return 0;
    default:
      // A fixed id without a mapping stays as it is and is not reported as an error.
      return 0;
  }
}

uint32_t DtbClsGetFixedObjectId(_tagDTBREQUEST* request, uint32_t n, _tagGuid* objectId) {
  *objectId = _tagGuid{{DTB_OBJECT_ID_KIND, 0, 0, DTB_FIXED_ROOT + n}};
  // An n without a mapping, such as 17, comes back as the id built above, with status 0.
  return DtbClsNormalizeObjectId(request, objectId, 0);
}
