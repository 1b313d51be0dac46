/*
 * Converts wide text to the ANSI code page and copies attributes between containers.
 * CopyAttributesExcept walks the source by index, drops excluded ids and hands the rest to
 * CopyAttributeByType, which picks the getter and setter pair for the stored type. BO_E_NOTFOUND
 * links the two: it marks an attribute without a usable value, which the walk passes over.
 */
#include "runtime/PlatformWrappers.h"

#include <algorithm>

#include "platform/Text.h"
#include "runtime/AllocatorBlock.h"
#include "runtime/AttributeIds.h"
#include "runtime/ResultCodes.h"

bool IsUnicodePlatform() {
  static const bool kUnicode = true;
  return kUnicode;
}

// False means the text is empty or cannot be converted to code page 1252. In both cases out keeps
// its earlier content.
bool WStringToAnsi(const std::u16string& text, std::string& out) {
  if (text.empty()) return false;
  auto converted = plat::Utf16ToCp1252(text);
  if (!converted) return false;
  out = std::move(*converted);
  return true;
}

bool WideToAnsi(const char16_t* text, std::string& out) { return WStringToAnsi(plat::WideFrom(text), out); }

HRESULT CopyAttributeByType(ULONG id, ULONG type, IAttributeContainer* source, IAttributeContainer* target) {
  if (!source || !target) return BO_E_INVALIDARG;
  switch (type) {
    case kStoreUlong:
      return target->SetLong(id, source->GetLong(id));
    case kStoreBool:
      return target->SetBool(id, source->GetBool(id));
    case kStoreUlongLong:
      return target->SetLongLong(id, source->GetLongLong(id));
    // Only the pointer value is copied, so both containers then refer to the same object.
    case kStorePtr: {
      void* value = nullptr;
      if (HRESULT hr = source->GetPtr(id, &value); hr != BO_OK) return hr;
      return target->SetPtr(id, value);
    }
    // The source serves as allocator for the block it hands out, here and in the cases below. A
    // failed read, a null block and a zero count all become BO_E_NOTFOUND, so the target's setter
    // is not called with an empty array.
    case kStoreUlongArray: {
      AllocatorBlock<ULONG> values(source);
      ULONG count = 0;
      if (source->GetLongArray(id, values.Put(), &count) != BO_OK || !values.Get() || count == 0) return BO_E_NOTFOUND;
      return target->SetLongArray(id, values.Get(), count);
    }
    case kStoreUlongLongArray: {
      AllocatorBlock<ULONGLONG> values(source);
      ULONG count = 0;
      if (source->GetLongLongArray(id, values.Put(), &count) != BO_OK || !values.Get() || count == 0) {
        return BO_E_NOTFOUND;
      }
      return target->SetLongLongArray(id, values.Get(), count);
    }
    case kStorePointerArray: {
      AllocatorBlock<void*> values(source);
      ULONG count = 0;
      if (source->GetPointerArray(id, values.Put(), &count) != BO_OK || !values.Get() || count == 0) {
        return BO_E_NOTFOUND;
      }
      return target->SetPointerArray(id, values.Get(), count);
    }
    case kStoreString: {
      AllocatorBlock<char16_t> text(source);
      if (source->GetString(id, text.Put()) != BO_OK || !text.Get()) return BO_E_NOTFOUND;
      return target->SetString(id, text.Get());
    }
    case kStoreData: {
      AllocatorBlock<BYTE> data(source);
      ULONG size = 0;
      if (source->GetData(id, data.Put(), &size) != BO_OK || !data.Get() || size == 0) return BO_E_NOTFOUND;
      return target->SetData(id, data.Get(), size);
    }
    default:
      return BO_E_NOTSUPPORTED;
  }
}

HRESULT CopyAttributesExcept(IAttributeContainer* source, IAttributeContainer* target, std::span<const ULONG> excluded) {
  if (!source || !target) return BO_E_INVALIDARG;
  ULONG count = source->GetAttributeCount();
  for (ULONG index = 0; index < count; ++index) {
    ULONG id = 0;
    ULONG type = 0;
    HRESULT hr = source->GetAttributeByIndex(index, &id, &type);
    if (hr != BO_OK) return hr;
    // Attributes whose type is outside the known range are skipped instead of failing the whole
    // copy.
    if (type < kStoreUlong || type > kStoreData) continue;
    if (std::find(excluded.begin(), excluded.end(), id) != excluded.end()) continue;
    hr = CopyAttributeByType(id, type, source, target);
    // A missing value does not stop the copy, but any other error does. Attributes copied before
    // it stay in the target.
    if (hr != BO_OK && hr != BO_E_NOTFOUND) return hr;
  }
  return BO_OK;
}
