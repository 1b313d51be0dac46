#pragma once
// CAudioLayoutLevels<Derived, IMain, Others...>: the base levels of the audio layout, folded
// into one below the project template: the object's one reference count and interface map
// (main interface, track list, CD-Text container, persistence, the engine's callback
// interfaces), the track list, the CD-Text level and its attribute store, and the persistence
// records. Load and Save are the audio layout's.
//
//   class CAudioLayout : public CProjectImpl<CAudioLayout, CAudioLayoutLevels<CAudioLayout, IAudioLayoutInternal>>
#include "audio/AudioStreams.h"
#include "audiolayout/AudioTrackList.h"
#include "framework/LayoutCdTextImpl.h"
#include "framework/KflContainer.h"
#include "runtime/ConnectionPoints.h"
#include "runtime/QueryCallback.h"

template <class Derived, class IMain, class... Others>
class CAudioLayoutLevels
    : public CLayoutCdTextImpl<Derived, IMain, CInterfaceListImpl<IAudioTrackList>, ICdTextContainer, IPersistItem,
                               ICallbackRegistration, IPrepareCallback, INotifyCallback, Others...> {
 public:
  HRESULT CreateRecord(IKflContainer** record) override { return CreateKflRecord(record); }
  // A null record is passed over.
  HRESULT DestroyRecord(IKflContainer* record) override { return DestroyKflRecord(record); }
};
