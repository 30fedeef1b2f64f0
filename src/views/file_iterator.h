#pragma once
// The two list interfaces the browsing views hand each other: the snap tree serves the current
// file list to the thumbnail list (IFileIterator), the thumbnail list serves the viewer one
// picture path after another (IStrIterator).
#include <cstdint>
#include <string>

struct VNode;
struct SortSpec;

namespace DuiLib {

// Whoever reads a file list on another thread: the list's owner holds it off while the list
// changes under it.
class IListReader {
 public:
  virtual ~IListReader() = default;
  virtual void PauseReading() = 0;
  virtual void ResumeReading() = 0;
};

// Index i names the i-th entry of the list as it is shown. Called on the user-interface thread,
// and GetPath also on the thumbnail worker while the list does not change.
class IFileIterator {
 public:
  virtual ~IFileIterator() = default;
  // Null when i names no entry.
  virtual const char* GetName(int i) = 0;
  // "<0>" when i names no entry.
  virtual std::string GetPath(int i) = 0;
  // Bytes; 0 when i names no entry.
  virtual int64_t GetSize(int i) = 0;
  // The next index after `from` whose name contains `text` (wrapping); -1 when none.
  virtual int FindNext(const char* text, int from) = 0;
  // Makes the files of `node` the list; returns their count.
  virtual int Load(VNode* node, int option) = 0;
  // 0, or -1 when the list could not be sorted.
  virtual int Sort(const SortSpec& spec) = 0;
  virtual bool IsReadOnly() = 0;
  virtual bool IsChecked(int i) = 0;
  virtual void SetChecked(int i, bool checked) = 0;
  // The reader to hold off while the list changes (null: none).
  virtual void SetReader(IListReader* reader) = 0;
};

// A cursor over picture paths; every move returns the new current path, or null (the cursor
// stays) when there is nothing there. User-interface thread only.
class IStrIterator {
 public:
  virtual ~IStrIterator() = default;
  virtual const char* Current() = 0;
  virtual const char* Next() = 0;
  virtual const char* Prev() = 0;
  virtual const char* First() = 0;
  virtual const char* Last() = 0;
};

}  // namespace DuiLib
