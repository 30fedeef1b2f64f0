#pragma once
// The iterators the views hand each other through the toolkit: the snap tree's current file
// list as the thumbnail list reads it (user-interface thread, and the thumbnail worker for
// GetPath while the list does not change), and the thumbnail list's pictures one by one as
// the viewer steps through them (user-interface thread).
#include <cstdint>

struct VNode;
struct SortSpec;

namespace DuiLib {

class IFileIterator {
 public:
  virtual ~IFileIterator() = default;
  // The entry's name; null when there is no list.
  virtual const char* GetName(int index) = 0;
  // The entry's picture path; "<0>" when there is none.
  virtual const char* GetPath(int index) = 0;
  // The entry's size in bytes.
  virtual std::int64_t GetSize(int index) = 0;
  // The next index after `from` whose name holds `text`, wrapping; -1 when none.
  virtual int FindNext(const char* text, int from) = 0;
  // Takes the file list of `node`; returns the count.
  virtual int Load(VNode* node, int option) = 0;
  // Sorts the list; 0, or -1 when it failed.
  virtual int Sort(const SortSpec& spec) = 0;
  virtual bool IsReadOnly() = 0;
  virtual bool IsChecked(int index) = 0;
  virtual void SetChecked(int index, bool checked) = 0;
};

class IStrIterator {
 public:
  virtual ~IStrIterator() = default;
  // Each gives the picture path of the item it lands on, or null when there is none.
  virtual const char* Current() = 0;
  virtual const char* Next() = 0;
  virtual const char* Prev() = 0;
  virtual const char* First() = 0;
  virtual const char* Last() = 0;
};

}  // namespace DuiLib
