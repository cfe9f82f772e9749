// The object thread of the backup and restore roads: it runs one road's
// body on its own reference to the object's context.
#include <memory>
#include <utility>

#include "ods++/server/vam/object/win/y_object.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "sup/thread/thread.h"
#include "sup/thread/work_pool.h"
#include "sup/trace/trace.h"

namespace {

using Context = YObjectBase::Context;

// Drops the thread's reference once its run is over.
uint32_t ReleaseAfterRun(uint64_t item, uint32_t argumentCount, _tagVariant* arguments) {
  std::unique_ptr<Context> held(static_cast<Context*>(arguments[0].value.ptr));
  while ((*held)->m_objectThread.IsThreadActive()) SvcPollingDispatch();
  return 0;
}

// The thread's reference must not be the last one to go on the thread
// itself: the context would then wait for its own thread to end. It goes
// on a work item, which waits for the run to be over first.
class ThreadReference {
 public:
  explicit ThreadReference(Context context) : m_context(std::move(context)) {}
  ThreadReference(const ThreadReference&) = delete;
  ThreadReference& operator=(const ThreadReference&) = delete;
  ~ThreadReference() {
    auto held = std::make_unique<Context>(std::move(m_context));
    _tagVariant argument{};
    argument.type = VARIANT_PTR_OBJECT;
    argument.value.ptr = held.get();
    const uint32_t status =
        SvcSubmitWork(ReleaseAfterRun, "Vam: Object thread release", 0, 1, &argument, nullptr);
    if (status == 0) {
      held.release();
    } else if (held->use_count() == 1) {
      // Without the pool (shutting down) a last reference is kept rather
      // than left to hang this thread.
      Msg(CRITICAL, "Object thread context kept: the work pool refused its release (%lu)", status);
      (void)held.release();
    }
  }
  const Context& Get() const { return m_context; }

 private:
  Context m_context;
};

}  // namespace

void YObjectBase::StartObjectThread(const Context& context, void (YObjectBase::*body)(Context)) {
  // The body keeps the reference in a box it empties when it runs, so that
  // dropping the body after the run releases nothing.
  auto box = std::make_shared<Context>(context);
  YObjectBase* self = this;  // kept alive by the context
  try {
    context->m_objectThread.Start([self, body, box] {
      ThreadReference reference(std::move(*box));
      (self->*body)(reference.Get());
    });
  } catch (...) {
    box->reset();
    throw;
  }
}
