#pragma once
// How the snap centre tells its view (the snap tree) about changes. Called from the
// user-interface thread and from the snap worker; the view turns calls from the worker into
// window messages.
#include <cstdint>

enum PushCode : int {
  PUSH_REFRESH_ITEM = 0,      // refresh the node's item text and icon
  PUSH_SELECTION = 1,         // selection changed
  PUSH_REFRESH_THUMBS = 2,    // the result list changed: refresh the thumbnail source
  PUSH_RESELECT = 3,          // refresh the item and select it again (argument 1: first download)
  PUSH_RESELECT_IF_SHOWN = 4, // as 3 when the node is selected
  PUSH_NEW_FOLDER_SNAP = 5,   // argument: the folder; object: the parent group's tree item
  PUSH_REMOVE_ITEM = 6,       // remove the node's item
  PUSH_ADD_SNAP_FILE = 7,     // object: the path of the ".snap" file
  PUSH_NEW_GROUP = 8,         // object: the group's name
};

class IPushMessager {
 public:
  virtual ~IPushMessager() = default;
  // `object` is a VNode* except for codes 5, 7 and 8 (see PushCode).
  virtual int push(int code, uintptr_t argument, void* object) = 0;
};
