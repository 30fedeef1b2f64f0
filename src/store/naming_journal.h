#pragma once
// The download committer's note of what it is about to name: before a batch's renames, one
// record per file (its final path and the URL it came from) is appended to the journal with a
// single write. A kill keeps whatever was written, so after one every file that took its name
// and was perhaps never recorded in the download history stands in the journal; the next
// search reads it back and records those of its files that lie under their names
// (url_stores.h). The journal is no history itself: it is started afresh by each search and
// removed when the search ends with everything recorded.
//
// Format: records of the path, a NUL, the URL, a NUL; a record cut short by a kill is ignored.
//
// Threads: a journal is used by one thread at a time (the committer's thread while it names a
// batch, the search loop's at start and stop); ReadNamingJournal from any.
#include <string>
#include <vector>

struct NamingRecord {
  std::string path;
  std::string origin;
};

class NamingJournal {
 public:
  // Starts an empty journal at `path`, replacing any; ok() says whether it could.
  explicit NamingJournal(std::string path);
  ~NamingJournal();
  NamingJournal(const NamingJournal&) = delete;
  NamingJournal& operator=(const NamingJournal&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Appends the records in one write; false (errno set) when they could not be written whole.
  bool Add(const std::vector<NamingRecord>& records);
  // Removes the journal once every file it names is recorded; later records go nowhere.
  void Remove();

 private:
  std::string path_;
  int fd_ = -1;
};

// The whole records of the journal at `path`; none when there is no journal.
std::vector<NamingRecord> ReadNamingJournal(const std::string& path);
