// The class ids the library serves, in the order the class factory compares them.
#include "ServedClasses.h"

#include "Manager.h"
#include "audio/AudioEncoderCollection.h"
#include "audiolayout/AudioLayout.h"
#include "backuplayout/BackupLayout.h"
#include "datalayout/DataLayout.h"
#include "runtime/ClassIds.h"

namespace {

// Classes are switched on here as they are built; until then the factory answers BO_E_NOTFOUND.
constexpr ServedClass kServedClasses[] = {
    {CLSID_Manager, "CLSID_Manager", &CreateManager},
    {CLSID_AudioEncoderCollection, "CLSID_AudioEncoderCollection", &MakeServedObject<CAudioEncoderCollection>},
    {CLSID_DataLayout, "CLSID_DataLayout", &CreateDataLayout},
    {CLSID_AudioLayout2, "CLSID_AudioLayout2", &CreateAudioLayout2},
    {CLSID_AudioLayout4, "CLSID_AudioLayout4", &CreateAudioLayout4},
    {CLSID_AudioLayout3, "CLSID_AudioLayout3", &CreateAudioLayout3},
    {CLSID_BackupLayout, "CLSID_BackupLayout", &CreateBackupLayout},
};

// Registered in this order.
constexpr CLSID kRegisteredClasses[] = {
    CLSID_Manager,      CLSID_AudioEncoderCollection, CLSID_BackupLayout, CLSID_DataLayout,
    CLSID_AudioLayout2, CLSID_AudioLayout4,           CLSID_AudioLayout3,
};

}  // namespace

std::span<const ServedClass> ServedClasses() { return kServedClasses; }

std::span<const CLSID> RegisteredClasses() { return kRegisteredClasses; }
