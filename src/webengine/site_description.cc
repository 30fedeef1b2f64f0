/*
 * Init resets a description and sets its entry capacity, and Free empties it again while keeping
 * that capacity.
 */
#include "webengine/site_description.h"

void SiteDescription_Init(SiteDescription* description, int slots) {
  *description = SiteDescription{};
  description->slots = slots;
  description->entries.reserve(static_cast<size_t>(slots));
}

void SiteDescription_Free(SiteDescription* description) {
  int slots = description->slots;
  *description = SiteDescription{};
  description->slots = slots;
}
