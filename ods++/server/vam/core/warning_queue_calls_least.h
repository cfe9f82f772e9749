// Compile-only stand-in for the job warning queue, so that a job context
// can hold one before the queue itself is on this branch. Delete this file
// when YJobWarningQueue arrives and include its own header instead.
#pragma once

class YJobWarningQueue {
 public:
  YJobWarningQueue() {}
  virtual ~YJobWarningQueue() {}
};
