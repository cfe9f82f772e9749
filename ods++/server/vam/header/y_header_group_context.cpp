/*
 * Holds the running state behind a sequence of pieces. StartGroup takes the next group id from the
 * object context's header manager and resets the counters, then HashData takes the blocks one by
 * one. Each call finishes the piece hash, while the stream hash stays open across calls until
 * FinishStreamHash or the next StartGroup ends it. The destructor reports what HashData measured.
 */
#include "ods++/server/vam/header/y_header_group_context.h"

#include <typeinfo>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/object/y_object_context_base.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/number_string.h"
#include "sup++/win/class_trace.h"
#include "sup/trace/trace.h"

namespace {

TQ::YString Number(double value) { return TQ::YUtil::NumberToString(value); }

}  // namespace

YHeaderGroupContext::YHeaderGroupContext(YObjectContextBase* objectContext)
    : TQ::YBase("YHeaderGroupContext", true),
      m_buffer("Header group context buffer"),
      m_metadataHeader("Vam: Base header memory pointer"),
      m_objectContext(objectContext),
      m_fileClass(0),
      m_groupId(NO_GROUP),
      m_partSize(DEFAULT_PART_SIZE),
      m_databaseId(0),
      m_subGroupId(NO_GROUP),
      m_streamOffset(0),
      m_groupStart(false) {}

YHeaderGroupContext::~YHeaderGroupContext() {
  if (m_pieceSizes.Count() == 0 || !TQ::ClassTraceOn(VAM_HDR)) return;
  // Within this destructor typeid(*this) gives YHeaderGroupContext even when a derived context is
  // being destroyed.
  const TQ::YString prefix = TQ::YUtil::GetClassNameFromTypeInfo(typeid(*this)) + " ";
  const auto line = [&prefix](const TQ::YString& text) {
    Msg(VAM_HDR, "%s", (prefix + text).c_str());
  };
  const double count = double(m_pieceSizes.Count());
  const double mean = m_pieceSizes.Mean();
  line("Piece size in bytes: mean == " + Number(mean) +
       " min == " + Number(m_pieceSizes.Minimum()) + " max == " + Number(m_pieceSizes.Maximum()) +
       " N == " + TQ::YUtil::NumberToString(m_pieceSizes.Count()));
  // Count times mean restores the byte total: 3 pieces with a mean of 873813.33 are 2621440 bytes,
  // or 2.5.
  line("Piece total megabytes processed = " + Number(count * mean / 1024 / 1024));
  line("YKtsHash time stats in seconds: " + m_hashTimer.GetText());
  line("Mean YKtsHash throughput " + Number(mean / m_hashTimer.MeanSeconds() / 1024 / 1024) +
       " megabytes per second.");
}

uint32_t YHeaderGroupContext::StartGroup() {
  if (!m_objectContext)
    TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__,
                   "ods++/server/vam/header/y_header_group_context.cpp",
                   "YHeaderGroupContext::StartGroup", "No object context", VamDriver());
  // The result is dropped on purpose: this clears what an unfinished stream left behind.
  m_streamHash.Finalize();
  m_streamOffset = 0;
  m_groupId = m_objectContext->m_headerManager.GetNextGroupId();
  m_databaseId = 0;
  m_subGroupId = 0;
  m_groupStart = false;
  return m_groupId;
}

TQ::YString YHeaderGroupContext::HashData(const unsigned char* buffer, uint32_t length) {
  const uint64_t start = TQ::YCycleTimer::Now();
  // Both updates start before either is waited for, so they can overlap. Both waits must precede
  // Finalize and the return, after which the caller may reuse the buffer.
  m_streamHash.UpdateNonblocking(buffer, length);
  m_pieceHash.UpdateNonblocking(buffer, length);
  m_streamHash.BlockTillDone();
  m_pieceHash.BlockTillDone();
  m_hashTimer.MarkWithStats(start);
  m_pieceSizes.Add(double(length));
  m_streamOffset += length;
  return m_pieceHash.Finalize();
}
