// A duration as weeks, days, hours, minutes and seconds, each part a
// catalogue message of group 40 that takes its count.
#include "sup/text/elapsed_time.h"

#include "sup/text/formatter.h"
#include "sup/text/utf8_string.h"
#include "sup/thread/thread.h"
#include "sup/trace/message_text.h"

namespace {

// A message id holds the group in its high 16 bits and the index below: seconds for a count of 1
// are 40 << 16 | 41 = 0x280029.
constexpr uint32_t kGroup = 40u << 16;

struct Unit {
  uint32_t one;   // message index for a count of 1
  uint32_t more;  // for any other count
};
constexpr Unit kSeconds = {41, 42};
constexpr Unit kHours = {43, 44};
constexpr Unit kMinutes = {45, 46};
constexpr Unit kDays = {47, 48};
constexpr Unit kWeeks = {49, 50};

class Text {
 public:
  explicit Text(const char* (*lookup)(uint32_t)) : lookup_(lookup) {}

  // A zero count adds nothing, and the comma goes in only once an earlier part was written, so no
  // separator leads or trails.
  void Add(uint32_t count, Unit unit) {
    if (count == 0) return;
    if (used_) Append(",");
    char part[256];
    Txtsnprintf(part, sizeof part, lookup_(kGroup | (count == 1 ? unit.one : unit.more)), count);
    Append(part);
    used_ = true;
  }

  const char* c_str() const { return text_; }

 private:
  void Append(const char* part) {
    uint32_t length = Utf8size(text_);
    Utf8ncat(text_, part, sizeof text_ - length);
  }

  const char* (*lookup_)(uint32_t);
  char text_[1024] = {};
  bool used_ = false;
};

}  // namespace

void PrvFormatElapsedTime(uint32_t total, const char* (*lookup)(uint32_t id), uint32_t size,
                          char* buffer) {
  // Zero is shown as one second, since otherwise no part would be added and the text would be
  // empty.
  if (total == 0) total = 1;
  uint32_t weeks = total / 604800;
  uint32_t days = total % 604800 / 86400;
  uint32_t hours = total % 86400 / 3600;
  uint32_t minutes = total % 3600 / 60;
  uint32_t seconds = total % 60;
  // Longer durations round the seconds down: 59 becomes 55, and 140 (2 minutes 20) becomes 2
  // minutes 15. A remainder rounded to 0 is dropped by Add.
  if (total > 120)
    seconds -= seconds % 15;
  else if (total > 30)
    seconds -= seconds % 5;

  Text text(lookup);
  text.Add(weeks, kWeeks);
  text.Add(days, kDays);
  text.Add(hours, kHours);
  // Small units vanish beside large ones: 90061 seconds give 1 day, 1 hour and 1 minute, without
  // the last second.
  if (weeks == 0) {
    text.Add(minutes, kMinutes);
    if (days == 0) text.Add(seconds, kSeconds);
  }
  if (buffer && size) Utf8ncpy(buffer, text.c_str(), size);
}

uint32_t SvcGetElapsedTimeString(uint32_t seconds, uint32_t size, char* buffer) {
  PrvFormatElapsedTime(seconds, SvcGetMessagePtr, size, buffer);
  return 0;
}
