#pragma once
// Hidden-snap containers (".map" files in the data folder's vault): a catalogue file packed
// with its group and file name. The header is obscured with a fixed key; the owner text
// "user@password" checks the owner and obscures the first 128 bytes of the catalogue. This hides
// a snap from view; it is no encryption that protects its contents.
//
// Threads: the user-interface thread. Returned names live in storage of the calling thread; the
// list of containers belongs to that thread too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Builds a container from the catalogue file at `catalogue_path` (its group is the folder it
// lies in). 0, or -1 when the file cannot be read or is empty.
int MapContainer_Pack(const char* catalogue_path, const char* owner, std::vector<uint8_t>* out);
// Reads a container: null when the magic words or the stored name are wrong, the group (when
// given) differs, or (with `owner` and `out`) the owner text is wrong or the catalogue bytes are
// short. The stored name is always exactly "group\file.snap" with plain names, so it can never
// lead outside the catalogue folder.
const char* MapContainer_Unpack(const char* container_path, const char* owner, const char* group,
                                std::vector<uint8_t>* out);
// "user@password", the owner text of a container.
std::string MapContainer_Owner(const char* user, const char* password);

bool IsMapFileName(const char* name);
// Lists every container of the data vault; returns how many.
int MapList_Load();
void MapList_Add(const char* group, const char* file_name);
// Selects the container names of one group (or of all groups, in list order); returns n.
int MapList_Select(const char* group);
const std::vector<std::string>& MapList_Selection();
int MapList_Count();
int& MapList_HiddenCount();
void MapList_Free();
// Packs the catalogue, writes it into the data vault as `container_name`, lists it under the
// catalogue's group and counts it. 0 or -1.
int MapFile_Write(const char* catalogue_path, const char* container_name, const char* owner);

// A container being hidden lies under its name followed by this until its catalogue file is gone.
inline constexpr const char kMapPendingSuffix[] = ".part";
// Hides a catalogue in one step that a kill cannot leave half done: the container is written
// under its pending name, the catalogue file removed, and the container then renamed into place
// and listed. On a failure the catalogue file stays (or is written back) and no container is
// left. 0 or -1.
int MapFile_Hide(const char* catalogue_path, const char* container_name, const char* owner);
// A container being shown has a record beside it, its name followed by this, naming the
// catalogue file it becomes ("group/file.snap" in the catalogue folder) until the container is
// gone.
inline constexpr const char kMapShowSuffix[] = ".show";
// Shows a hidden catalogue in steps that a kill cannot leave half done: the record, then the
// catalogue `bytes` as a new file at `catalogue_path` (a free name in a group folder of the
// catalogue folder), then the container goes. On a failure the container stays and no
// catalogue file is left. 0 or -1.
int MapFile_Show(const char* container_path, const std::string& catalogue_path, const std::vector<uint8_t>& bytes);
// Finishes or undoes the hides and shows a kill cut short (at start, before the list is
// loaded): a pending container whose catalogue file is still there goes; one whose catalogue is
// gone takes its place. A container with a show record goes when the catalogue the record
// names was written, and stays hidden when it was not. Returns how many were finished.
int MapFile_SettlePending();
