#pragma once
// A certificate's description of its web site as the add-task dialogs read it: the site's name
// and address, whether it needs a login, its warning, and its entries (channels) in document
// order. The registry's task template points at the description it loaded; certificates are
// read in site_certificate.h.
//
// Threads: plain records; the dialogs' copies belong to the user-interface thread.
#include <cstdint>
#include <string>
#include <vector>

struct SiteEntry {
  std::u16string name;
  std::u16string url;
  int16_t site_index = 0;  // the item's Version
};

struct SiteDescription {
  std::u16string site_name;
  std::u16string site_url;
  int filter_type = -1;
  int second_filter_type = -1;
  int slots = 0;                    // how many entries the description holds at most
  std::vector<SiteEntry> entries;   // in document order
  int16_t warning_level = 0;
  int16_t login_required = 0;
  std::u16string warning_text;
};

// Makes an empty description with room for `slots` entries; Free empties it again.
void SiteDescription_Init(SiteDescription* description, int slots);
void SiteDescription_Free(SiteDescription* description);
