#include "audio/SourceFormat.h"

#include "audio/AudioUnits.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ResultCodes.h"

HRESULT WriteAudioFormat(IAttributeContainer* target, ULONG length) {
  if (!target) return BO_E_INVALIDARG;
  target->SetLong(ATTR_LENGTH_IN_BLOCKS, length);
  target->SetLong(ATTR_SOURCE_TYPE, kSourceTypeAudio);
  target->SetLong(ATTR_ACCESS_MODE, kAudioBlockBytes);
  target->SetLong(ATTR_DATA_MODE, kDataModeAudio);
  target->SetString(ATTR_RESOURCE_PATH, u"");
  return BO_OK;
}
