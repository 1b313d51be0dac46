/*
 * Maps a legacy file's trailing word to a format generation and its type word to a current project
 * type.
 */
#include "projectfile/LegacyFormat.h"

namespace legacy {

uint32_t GenerationOfTrailer(uint16_t trailer) {
  if (trailer == kTrailerQ) return kGenerationQ;
  if (trailer == kTrailerZero || trailer == kTrailerNone) return kGenerationP;
  return kGenerationLater;
}

// Without a match projectType stays untouched, so callers set their default first.
bool ProjectTypeOfLegacy(uint32_t legacyType, ULONG& projectType) {
  for (const LegacyTypeMapping& m : kLegacyTypes) {
    if (m.legacyType == legacyType) {
      projectType = m.projectType;
      return true;
    }
  }
  return false;
}

}  // namespace legacy
