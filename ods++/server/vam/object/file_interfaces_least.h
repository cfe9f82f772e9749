// The object's interfaces for the file index and the file backup and
// restore streams. Their operations come with the backup data road; until
// then an object answers none of them.
#pragma once

class IVamDatabase {
 public:
  virtual ~IVamDatabase() {}
};

class IFileBackup {
 public:
  virtual ~IFileBackup() {}
};

class IFileRestore {
 public:
  virtual ~IFileRestore() {}
};
