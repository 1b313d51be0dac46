// The audio layout's recording road: the checks before a prepare, the prepare step (template
// prepare, layout update, CD-Text hand-over, the engine's prepare), the write and finish steps,
// the partial-progress entries, and the answers to the engine's notifications.
#include <algorithm>

#include "audio/AudioUnits.h"
#include "audiolayout/AudioLayout.h"
#include "QueryAs.h"
#include "platform/Apartment.h"
#include "platform/Clock.h"
#include "runtime/ClassIds.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/AllocatorBlock.h"
#include "runtime/SharedHelpers.h"

namespace {

// Runs an engine recording call with a local copy of the progress slot: the engine reports on
// the object in the slot and the copy's reference is let go afterwards.
template <class Call>
HRESULT WithSlot(IProgress* progress, Call call) {
  // The call gets the address of this local, so if it changes the slot, the caller's own pointer
  // stays as it was and the Release below falls on whatever object the slot holds by then. A null
  // progress is passed on as a slot holding null.
  IProgress* slot = progress;
  if (slot) slot->AddRef();
  HRESULT hr = call(&slot);
  if (slot) slot->Release();
  return hr;
}

// Decimal digits are plain ASCII, so widening them one char at a time gives valid UTF-16: 150
// becomes u"150".
std::u16string Decimal(ULONGLONG value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// Texts that SyncTrackAttributes copies from a disc block. The UPC and the genre text belong to
// the whole disc; the track list below has the ISRC in the UPC's place and no genre.
constexpr ULONG kDiscTexts[] = {ATTR_TITLE,    ATTR_ARTIST_PERFORMER, ATTR_SONG_WRITER,    ATTR_COMPOSER,
                                ATTR_ARRANGER, ATTR_UPC,              ATTR_CD_TEXT_MESSAGE, ATTR_CD_TEXT_IDINFO,
                                ATTR_GENRE_INFORMATION};
constexpr ULONG kTrackTexts[] = {ATTR_TITLE,    ATTR_ARTIST_PERFORMER, ATTR_SONG_WRITER,    ATTR_COMPOSER,
                                 ATTR_ARRANGER, ATTR_ISRC,             ATTR_CD_TEXT_MESSAGE, ATTR_CD_TEXT_IDINFO};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Client side

HRESULT CAudioLayout::PrepareForRecording(IProgress** slot) {
  // The status is set on the layout's current progress, not on the caller's slot, and before the
  // check, so a refused call leaves it set as well.
  InterfacePtr<IProgress> current = CurrentProgress();
  if (current) current->SetLong(AttrPrepareStatus, 14);
  // m_levelling is set by Normalize and stays set while its worker measures the tracks, so a
  // prepare cannot start beside a levelling run.
  if (GetBool(AttrPlaying) || m_levelling) {
    SetErrorText(current.Get(), BO_E_NOTMODIFIABLE);
    return BO_E_NOTMODIFIABLE;
  }
  return Template::PrepareForRecording(slot);
}

HRESULT CAudioLayout::PrepareCaching() {
  // As in PrepareForRecording, the status is set before the check and a refusal is written to the
  // current progress as well as returned.
  InterfacePtr<IProgress> current = CurrentProgress();
  if (current) current->SetLong(AttrCachingStatus, 14);
  if (GetBool(AttrPlaying)) {
    SetErrorText(current.Get(), BO_E_NOTMODIFIABLE);
    return BO_E_NOTMODIFIABLE;
  }
  return Template::PrepareCaching();
}

// ---------------------------------------------------------------------------------------------
// Worker side

HRESULT CAudioLayout::AddPartialProgress(IProgress* progress, ULONG length) {
  // Tested before the progress, so a zero length is a success without an entry even when there is
  // no progress object.
  if (length == 0) return BO_OK;
  if (!progress) return BO_E_INVALIDARG;
  // The present number of entries is the position asked for, which puts the new entry after the
  // existing ones: with 2 entries it asks for position 2.
  ULONG position = progress->GetLong(ATTR_PROGRESS_PARTIAL_COUNT);
  InterfacePtr<IAttributeContainer> entry;
  if (HRESULT hr = progress->AddPartialProgress(&position, entry.Put()); hr != BO_OK) return hr;
  // OnPrepareForRecording later reads this entry through CurrentEntry to tell the progress which
  // partial operation is running.
  SetCurrentEntry(entry.Get());
  if (entry) entry->SetLong(ATTR_LENGTH_IN_BLOCKS, length);
  return BO_OK;
}

HRESULT CAudioLayout::ExecuteOperation(ULONG operId, ProjectOperationArgs& args) {
  if (operId != OpNormalize) return Template::ExecuteOperation(operId, args);
  // Normalize put the run's partial-progress entry into args.object; OnNormalize takes its weight
  // from it and also accepts a null entry.
  auto entry = As<IAttributeContainer>(args.object.Get());
  HRESULT hr = OnNormalize(args.progress.Get(), entry.Get());
  m_levelling = false;
  return hr;
}

// A prepare pass that succeeded makes the next ones (until the finish) close their progress
// only; a failed one leaves the next prepare to run in full.
HRESULT CAudioLayout::OnPrepareForRecording(IProgress* progress, uintptr_t arg2) {
  HRESULT r = BO_OK;
  // The steps run in a fixed order, template, layout update, CD-Text, engine, and each starts only
  // if the one before gave BO_OK. With a count above 0 they are all skipped and r stays BO_OK.
  if (m_preparePasses.load() == 0) {
    r = Template::OnPrepareForRecording(progress, arg2);
    if (progress) {
      // Phase and index are set whatever the template step answered, so the progress names this
      // phase after a failure too.
      progress->SetLong(ATTR_CURRENT_PROGRESS_PHASE, kPhaseAudioPrepare);
      if (auto entry = CurrentEntry()) {
        progress->SetLong(ATTR_INDEX_OF_CURRENT_PARTIAL_PROGRESS_OPERATION, entry->GetLong(ATTR_POSITION_INDEX));
      }
    }
    if (r == BO_OK) r = UpdateLayout(false);
    // This comes after the layout update because it compares the engine's track count with the
    // layout's and answers BO_E_BUSY if they differ.
    if (r == BO_OK) r = SyncTrackAttributes();
    if (r == BO_OK) {
      r = WithSlot(progress, [&](IProgress** slot) {
        auto engine = As<IEngineAudioProject>(m_spProject.Get());
        return engine ? engine->PrepareForRecording(slot) : BO_E_NOTFOUND;
      });
    } else {
      // Reached only when a step before the engine call failed. An error of the engine's own
      // prepare is returned without a text being added here.
      SetErrorText(progress, r);
      LogLevel2(u"CAudioLayout::OnPrepareForRecording(), adding error: 0x%x\n", r);
    }
  }
  // Skipped passes count as well, so two good prepares in a row give 2. The value only matters as
  // zero or not zero, and OnFinishRecording puts it back to 0.
  if (r == BO_OK) ++m_preparePasses;
  if (progress) progress->SetActive(false);
  return r;
}

// Writes only after a prepare that succeeded (1 otherwise, as the template answers); the
// engine reports on the caller's progress for this write only: "Re-use Progress interface"
// is the layout's own setting and gets its value back.
HRESULT CAudioLayout::OnWriteToTargets(IProgress* progress, uintptr_t) {
  HRESULT r = BO_OK;
  // The first condition that fails decides the code: no engine project or an invalid layout gives
  // BO_E_NOTREADY, a missing prepare BO_E_BUSY. The last test needs both the template's own record
  // of success and this class's pass count.
  if (!m_spProject) {
    r = BO_E_NOTREADY;
  } else if (!Template::GetBool(AttrValid)) {
    r = BO_E_NOTREADY;
  } else if (!PrepareSucceeded() || m_preparePasses.load() == 0) {
    r = BO_E_BUSY;
  }
  if (r == BO_OK) {
    const bool reuse = m_spProject->GetBool(ATTR_RE_USE_PROGRESS_INTERFACE);
    r = m_spProject->SetBool(ATTR_RE_USE_PROGRESS_INTERFACE, true);
    // If the setting cannot be made, no write is started and there is nothing to put back. After a
    // write the old value is restored whatever the write returned.
    if (r == BO_OK) {
      r = WithSlot(progress, [&](IProgress** slot) { return m_spProject->WriteToTargets(slot); });
      m_spProject->SetBool(ATTR_RE_USE_PROGRESS_INTERFACE, reuse);
    } else {
      SetErrorText(progress, r);
      LogLevel2(u"CAudioLayout::OnWriteToTargets(), adding error: 0x%x\n", r);
    }
  } else {
    SetErrorText(progress, r);
    LogLevel2(u"CAudioLayout::OnWriteToTargets(), adding error: 0x%x\n", r);
  }
  if (progress) progress->SetActive(false);
  return r;
}

HRESULT CAudioLayout::OnFinishRecording(IProgress* progress, uintptr_t arg2) {
  // The engine is finished before the template. Its result is only logged; the caller gets the
  // template's result.
  if (m_spProject) {
    HRESULT engine = m_spProject->RecordFinish();
    LogLevel2(u"CAudioLayout::OnFinishRecording(), m_spProject->RecordFinish return code=0x%x\n", engine);
  }
  HRESULT r = Template::OnFinishRecording(progress, arg2);
  LogLevel2(u"CAudioLayout::OnFinishRecording(), CAudioLayoutBaseImpl::OnFinishRecording return code=0x%x\n", r);
  // Reset even when the finish failed, so the next prepare runs all its steps again and a write
  // before it is refused.
  m_preparePasses = 0;
  return r;
}

// ---------------------------------------------------------------------------------------------
// CD-Text hand-over

std::vector<ULONG> CAudioLayout::LanguageOrder() {
  // The stored languages come first, in their order and without repeats, then the layout's
  // languages that are not among them. Stored {9, 7, 9} with blocks {7, 16} gives {9, 7, 16}. A
  // stored language stays in the result even if the disc has no block for it.
  std::vector<ULONG> order;
  // The cast goes by way of IAudioLayout to fix which base supplies the ISharedAllocator.
  AllocatorBlock<ULONG> stored(static_cast<ISharedAllocator*>(static_cast<IAudioLayout*>(this)));
  ULONG count = 0;
  // A failed read counts as having no stored order, and the result is then just the layout's own
  // languages.
  if (Template::GetLongArray(AttrCdTextLanguageOrder, stored.Put(), &count) == BO_OK) {
    for (ULONG i = 0; i < count; ++i) {
      if (std::find(order.begin(), order.end(), stored[i]) == order.end()) order.push_back(stored[i]);
    }
  }
  for (ULONG language : Languages()) {
    if (std::find(order.begin(), order.end(), language) == order.end()) order.push_back(language);
  }
  return order;
}

HRESULT CAudioLayout::SetLanguageOrder(const std::vector<ULONG>& order) {
  return Template::SetLongArray(AttrCdTextLanguageOrder, order.data(), static_cast<ULONG>(order.size()));
}

// The order starts from the stored one, and every block the layout has that it leaves out is
// added: a new project, which no file gave an order, still hands its CD-Text over.
HRESULT CAudioLayout::UpdateCdTextLanguageOrder() {
  std::vector<ULONG> order = LanguageOrder();
  const ULONG defaultEbu = LangIdToEbu(Template::GetLong(ATTR_DEFAULT_LANGUAGE_ID) & kLanguageMask);
  // With a double-byte default language, the all-ones value stands for no preference and the order
  // is by EBU code alone. Otherwise English leads and the rest follow by rising code: German (8),
  // French (15) and English (9) become English, German, French.
  const ULONG preferred = IsDoubleByteCdTextLanguage(defaultEbu) ? 0xFFFFFFFFu : LangIdToEbu(kLanguageEnglish);
  // The sort is stable, so two languages that map to the same EBU code keep the order they had in
  // the stored list.
  std::stable_sort(order.begin(), order.end(), [&](ULONG a, ULONG b) {
    const ULONG ea = LangIdToEbu(a), eb = LangIdToEbu(b);
    const bool pa = ea == preferred, pb = eb == preferred;
    if (pa != pb) return pa;
    return ea < eb;
  });
  return SetLanguageOrder(order);
}

HRESULT CAudioLayout::SyncTrackAttributes() {
  // The order is sorted and stored first, then read back, so the block numbers used below match
  // what the layout keeps.
  if (HRESULT hr = UpdateCdTextLanguageOrder(); hr != BO_OK) return hr;
  std::vector<ULONG> order = LanguageOrder();
  // Languages beyond kMaxCdTextBlocks are not handed over, so the sort decides which ones reach
  // the disc. With no language at all, the loop is not entered and the track counts are not
  // compared.
  const ULONG blocks = std::min<ULONG>(static_cast<ULONG>(order.size()), kMaxCdTextBlocks);
  if (HRESULT hr = m_spProject->SetLong(ATTR_CD_TEXT_BLOCK_COUNT, blocks); hr != BO_OK) return hr;
  auto engine = EngineTracks();
  HRESULT result = BO_OK;
  for (ULONG b = 0; b < blocks && result == BO_OK; ++b) {
    const ULONG language = order[b];
    // The index goes first because the language code, character code and texts set after it are
    // meant for the engine's current block.
    if ((result = m_spProject->SetLong(ATTR_CURRENT_CD_TEXT_BLOCK_INDEX, b)) != BO_OK) break;
    const ULONG ebu = LangIdToEbu(language);
    m_spProject->SetLong(ATTR_CURRENT_CD_TEXT_BLOCK_LANGUAGE_CODE, ebu);
    m_spProject->SetLong(ATTR_CURRENT_CD_TEXT_BLOCK_CHAR_CODE, CdTextCharCode(ebu));
    // A language can be in the order without a disc block. Its disc texts are then passed over,
    // but the tracks' texts in that language are still copied below.
    if (auto block = Block(language)) {
      for (ULONG id : kDiscTexts) CopyStringAttribute(id, block.Get(), m_spProject.Get());
      CopyLongAttribute(ATTR_CD_TEXT_GENRE_CODE, block.Get(), m_spProject.Get());
    }
    const ULONG engineCount = m_spProject->GetLong(ATTR_AUDIO_TRACK_COUNT);
    const ULONG layoutCount = TrackCount();
    // Tracks are paired by position, so with unequal counts texts could land on the wrong track or
    // find none; the hand-over stops instead.
    if (engineCount != layoutCount) {
      LogLevel0(u"lProjectTrackCount(%d)!=lLayoutTrackCount(%d)", engineCount, layoutCount);
      result = BO_E_BUSY;
      break;
    }
    if (!engine) {
      result = BO_E_NOTFOUND;
      break;
    }
    auto tracks = Tracks();
    for (ULONG t = 0; t < tracks.size(); ++t) {
      InterfacePtr<IAttributeContainer> engineTrack;
      // This break leaves only the track loop; the outer loop ends because its condition also
      // tests result.
      if ((result = engine->GetTrack(t, engineTrack.Put())) != BO_OK) break;
      auto container = As<ICdTextContainer>(tracks[t].Get());
      if (!container) {
        result = BO_E_NOTFOUND;
        break;
      }
      InterfacePtr<IAttributeContainer> block;
      // A track without texts in this language is normal and is no error.
      if (container->GetLanguageBlock(language, block.Put()) != BO_OK || !block) continue;
      for (ULONG id : kTrackTexts) CopyStringAttribute(id, block.Get(), engineTrack.Get());
    }
  }
  return result;
}

HRESULT CAudioLayout::GetTrackLengthsText(std::u16string* text) {
  if (!text) return BO_E_INVALIDARG;
  // The text lists each track's start, then the end of the last track, separated by spaces. If the
  // lead-in were 150 blocks, tracks of 1000 and 2000 blocks would give "150 1150 3150". On an
  // error the text is still written but incomplete, so the result must be checked before it is
  // used.
  ULONGLONG position = kLeadInBlocks;
  std::u16string out;
  HRESULT result = BO_OK;
  for (auto& track : Tracks()) {
    out += Decimal(position) + u" ";
    InterfacePtr<IAudioSource> output;
    ULONG length = 0;
    result = track->GetOutputStream(output.Put());
    if (result == BO_OK) result = output->GetLength(&length);
    if (result != BO_OK) break;
    position += length;
  }
  out += Decimal(position);
  *text = out;
  return result;
}

// ---------------------------------------------------------------------------------------------
// Notifications (engine threads)

HRESULT CAudioLayout::Notify(ULONG type, IAttributeContainer*) {
  if (type == kNotifyWriteBegins) {
    HRESULT hr = plat::CoInitializeEx(nullptr, plat::COINIT_MULTITHREADED);
    // S_FALSE means COM was already initialized on this thread, but it still needs its own
    // CoUninitialize, so both codes are recorded. RPC_E_CHANGED_MODE adds nothing to undo: it is
    // accepted but not recorded.
    if (hr == S_OK || hr == S_FALSE) {
      std::lock_guard guard(m_apartmentsLock);
      m_apartments.push_back(std::this_thread::get_id());
    }
    return hr == S_OK || hr == S_FALSE || hr == RPC_E_CHANGED_MODE ? BO_OK : BO_E_GENERIC;
  }
  if (type != kNotifyWriteEnds) return BO_OK;
  HRESULT r = BO_OK;
  // The submission runs before the apartment is left, because it creates and uses the service
  // object on this thread. It is made only for disc-at-once writes with the option on.
  if (Template::GetBool(AttrSubmitDiscInfo) && Template::GetLong(ATTR_WRITE_METHOD) == kWriteMethodDiscAtOnce) {
    r = SubmitDiscInfo();
  }
  // Only an apartment this thread's 6010 entered is left.
  bool entered = false;
  {
    std::lock_guard guard(m_apartmentsLock);
    // Only one entry is removed per notification, so each recorded initialization is matched by
    // one CoUninitialize even if a thread is listed twice.
    auto it = std::find(m_apartments.begin(), m_apartments.end(), std::this_thread::get_id());
    if (it != m_apartments.end()) {
      m_apartments.erase(it);
      entered = true;
    }
  }
  // Called after the lock is released, so other threads' notifications do not wait for COM to shut
  // down here.
  if (entered) plat::CoUninitialize();
  return r;
}

// The disc's start list and CD-Text go to the disc-metadata service, whose end is waited
// for in steps of kSubmitPollMs for kSubmitWaitMs at most: a service that stays pending is
// given up (logged, BO_E_NOTREADY) rather than holding the engine's thread for ever.
HRESULT CAudioLayout::SubmitDiscInfo() {
  std::u16string text;
  // Without a usable start list nothing is submitted, and this is not treated as an error of the
  // recording.
  if (GetTrackLengthsText(&text) != BO_OK || text.empty()) return BO_OK;
  InterfacePtr<IDiscMetadata> service;
  if (HRESULT hr = BoCreate<IDiscMetadata>(CLSID_DiscMetadata, service.Put()); hr != BO_OK) return hr;
  if (!service) return BO_E_NOTCREATED;
  IAudioLayout* self = this;
  CopyBoolAttribute(AttrDiscInfoOption1, self, service.Get());
  CopyBoolAttribute(AttrDiscInfoOption2, self, service.Get());
  InterfacePtr<IAttributeContainer> receipt;
  HRESULT r = service->SubmitDiscInfo(text.c_str(), static_cast<ICdTextContainer*>(this), receipt.Put());
  if (r != BO_OK) return r;
  const uint64_t start = plat::NowMs();
  do {
    plat::Sleep(kSubmitPollMs);
    LogLevel2(u"Waiting for SubmitDiscInfo");
    // Any status other than BO_S_RUNNING, a failure included, ends the wait with BO_OK. Status is
    // read after each sleep and before the time is tested, so a service that ends during the last
    // sleep still counts as done.
    if (service->GetStatus(0) != BO_S_RUNNING) return BO_OK;
  } while (plat::NowMs() - start < kSubmitWaitMs);
  LogLevel2(u"CAudioLayout::OnCallback(), the disc-metadata service did not end its submission in time\n");
  return BO_E_NOTREADY;
}

HRESULT CAudioLayout::GetTrackCount(ULONG* count) {
  if (!count) return BO_E_INVALIDARG;
  *count = TrackCount();
  return BO_OK;
}

HRESULT CAudioLayout::GetTrackCdText(ULONG index, ICdTextContainer** text) {
  if (!text) return BO_E_INVALIDARG;
  *text = nullptr;
  auto tracks = Tracks();
  // The index counts from 0: with 3 tracks, 3 is already out of range. The output is null by now,
  // so it is null on this and the next error return; on success the caller owns the reference.
  if (index >= tracks.size()) return BO_E_OUTOFRANGE;
  auto container = As<ICdTextContainer>(tracks[index].Get());
  if (!container) return BO_E_NOTFOUND;
  *text = container.Detach();
  return BO_OK;
}
