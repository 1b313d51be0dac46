// Levelling: every track's average and peak measured once (cached on the track), the quietest
// of the levels each track could reach without clipping taken as the common target, and each
// normalization effect given the factor that brings its track's average there. A run goes on
// the layout's own worker (Normalize) or inside the prepare step.
#include <algorithm>
#include <cstdlib>

#include "audio/AudioUnits.h"
#include "audiolayout/AudioLayout.h"
#include "QueryAs.h"
#include "runtime/ClassIds.h"

namespace {

constexpr ULONG kScanBlocks = 27;
constexpr ULONG kLevelWeight = 100;
constexpr ULONG kFullScale = 32767;

struct TrackLevels {
  ULONG average = 0;
  ULONG peak = 0;
};

}  // namespace

HRESULT CAudioLayout::AccumulateLevels(const BYTE* data, ULONG bytes, double* leftSum, double* rightSum,
                                       ULONGLONG* frames, ULONG* leftPeak, ULONG* rightPeak) {
  if (!data) return BO_OK;
  if (!leftSum || !rightSum || !frames || !leftPeak || !rightPeak) return BO_E_INVALIDARG;
  const ULONG whole = bytes / 4;
  double left = 0, right = 0;
  ULONG peakLeft = *leftPeak, peakRight = *rightPeak;
  for (ULONG i = 0; i < whole; ++i) {
    const ULONG l = static_cast<ULONG>(std::abs(static_cast<int>(ReadSample16(data + 4 * i))));
    const ULONG r = static_cast<ULONG>(std::abs(static_cast<int>(ReadSample16(data + 4 * i + 2))));
    left += l;
    right += r;
    peakLeft = std::max(peakLeft, l);
    peakRight = std::max(peakRight, r);
  }
  ULONGLONG counted = whole;
  if (bytes % 4 != 0) {
    // A partial last frame: what it has of its left sample counts, the rest is silence.
    ++counted;
    if (bytes % 4 >= 2) {
      const ULONG l = static_cast<ULONG>(std::abs(static_cast<int>(ReadSample16(data + 4 * whole))));
      left += l;
      peakLeft = std::max(peakLeft, l);
    }
  }
  *leftSum += left;
  *rightSum += right;
  *frames += counted;
  *leftPeak = peakLeft;
  *rightPeak = peakRight;
  return BO_OK;
}

HRESULT CAudioLayout::Normalize(IProgress** out) {
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  // One run at a time: a second one while it reads is "already running" (12).
  if (m_levelling) return BO_E_NOTREADY;
  // A run reads the chains and adds effects: not beside the engine or the preview.
  if (!IsModifiable()) return BO_E_NOTMODIFIABLE;
  if (m_levelling.exchange(true)) return BO_E_NOTREADY;
  bool started = false;
  ScopeGuard failed([&] {
    if (started) PostToWorker(m_normalizeWorker, OpQuit, nullptr);
    m_levelling = false;
  });
  // A worker that ran the previous run may still be ending: it is joined first.
  m_normalizeWorker.Stop();
  if (HRESULT hr = StartFurtherWorker(m_normalizeWorker); hr != BO_OK) return hr;
  started = true;
  InterfacePtr<IProgress> progress;
  if (HRESULT hr = BoCreate<IProgress>(CLSID_Progress, progress.Put()); hr != BO_OK) return hr;
  if (!progress) return BO_E_NOTCREATED;
  progress->SetActive(true);
  ULONG position = 0;
  InterfacePtr<IAttributeContainer> entry;
  if (HRESULT hr = progress->AddPartialProgress(&position, entry.Put()); hr != BO_OK) {
    progress->SetActive(false);
    return hr;
  }
  if (entry) entry->SetLong(ATTR_LENGTH_IN_BLOCKS, kLevelWeight);
  auto args = std::make_unique<ProjectOperationArgs>();
  args->progress = progress;
  args->object.Assign(entry.Get());
  if (HRESULT hr = PostToWorker(m_normalizeWorker, OpNormalize, std::move(args)); hr != BO_OK) {
    progress->SetActive(false);
    return hr;
  }
  failed.Dismiss();
  *out = progress.Detach();
  PostToWorker(m_normalizeWorker, OpQuit, nullptr);
  return BO_OK;
}

HRESULT CAudioLayout::ScanTrack(IAudioTrackInternal* track, IProgress* progress, IAttributeContainer* entry,
                                ULONG total, ULONG weight, ULONGLONG* processed, ULONG* average, ULONG* peak) {
  // The normalization effect's own input is measured, never its scaled and clipped output: a
  // second run measures the same audio as the first.
  InterfacePtr<IAudioEffect> effect;
  if (HRESULT hr = track->FindEffect(kEffectNormalization, effect.Put()); hr != BO_OK) return hr;
  InterfacePtr<IAudioStream> stream;
  if (HRESULT hr = effect->GetSource(stream.Put()); hr != BO_OK) return hr;
  if (!stream) return BO_E_NOTFOUND;
  if (HRESULT hr = stream->Open(); hr != BO_OK) return hr;
  CAlignedBuffer buffer(kScanBlocks * kAudioBlockBytes);
  double leftSum = 0, rightSum = 0;
  ULONGLONG frames = 0;
  ULONG leftPeak = 0, rightPeak = 0;
  HRESULT r = BO_OK;
  for (bool end = false; !end && r == BO_OK;) {
    ULONG blocks = kScanBlocks;
    r = stream->Read(buffer.GetData(), &blocks, &end);
    if (r != BO_OK) break;
    if (blocks == 0) end = true;
    AccumulateLevels(buffer.GetData(), blocks * kAudioBlockBytes, &leftSum, &rightSum, &frames, &leftPeak, &rightPeak);
    if (progress->GetBool(ATTR_OVERALL_PROGRESS_OPERATION_CANCEL_WAS_REQUESTED)) r = BO_E_CANCELLED;
    if (r == BO_OK) {
      *processed += blocks;
      if (entry && total != 0) {
        entry->SetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS,
                       static_cast<ULONG>(static_cast<double>(*processed) / total * weight));
      }
    }
  }
  HRESULT closed = stream->Close();
  if (r == BO_OK) r = closed;
  if (r != BO_OK) return r;
  *average = frames == 0 ? 0 : static_cast<ULONG>((leftSum + rightSum) / (2.0 * static_cast<double>(frames)));
  *peak = std::max(leftPeak, rightPeak);
  return BO_OK;
}

// Tracks without a level (silent, empty, or an average that truncates to 0) are left out of
// the target and keep the factor 1.0, so one quiet track never mutes the others. Errors go to
// the project's progress and to the run's own; the run's progress ends inactive unless the
// run is the prepare's (which closes its progress itself).
HRESULT CAudioLayout::OnNormalize(IProgress* progress, IAttributeContainer* entry) {
  WiringScope wiring(this);
  const ULONG weight = entry ? entry->GetLong(ATTR_LENGTH_IN_BLOCKS) : 0;
  HRESULT r = BO_OK;
  try {
    if (!progress) {
      r = BO_E_NOTREADY;
    } else {
      progress->SetLong(ATTR_CURRENT_PROGRESS_PHASE, kPhaseAudioPrepare);
      if (entry) progress->SetLong(ATTR_INDEX_OF_CURRENT_PARTIAL_PROGRESS_OPERATION, entry->GetLong(ATTR_POSITION_INDEX));
      r = AddNormalizationEffects();
      ULONG total = 0;
      if (r == BO_OK) r = GetTotalLength(&total);
      auto tracks = Tracks();
      std::vector<TrackLevels> levels(tracks.size());
      ULONGLONG processed = 0;
      for (size_t i = 0; i < tracks.size() && r == BO_OK; ++i) {
        auto attributes = As<IAttributeContainer>(tracks[i].Get());
        if (!attributes) {
          r = BO_E_NOTFOUND;
          break;
        }
        if (attributes->GetBool(AttrLevelsAnalysed)) {
          levels[i] = {attributes->GetLong(AttrAverageLevel), attributes->GetLong(AttrPeakLevel)};
          continue;
        }
        r = ScanTrack(tracks[i].Get(), progress, entry, total, weight, &processed, &levels[i].average, &levels[i].peak);
        if (r != BO_OK) break;
        attributes->SetBool(AttrLevelsAnalysed, true);
        attributes->SetLong(AttrAverageLevel, levels[i].average);
        attributes->SetLong(AttrPeakLevel, levels[i].peak);
      }
      if (r == BO_OK && !tracks.empty()) {
        ULONG target = 0;
        for (const TrackLevels& level : levels) {
          if (level.peak == 0 || level.average == 0) continue;
          ULONG reachable = level.average;
          if (level.average != kFullScale && level.average != kFullScale + 1) {
            reachable = static_cast<ULONG>(static_cast<double>(level.average) * kFullScale / level.peak);
          }
          if (reachable == 0) continue;
          if (target == 0 || reachable < target) target = reachable;
        }
        LogLevel2(u"lNormalizedAverage=0x%x\n", target);
        for (size_t i = 0; i < tracks.size() && r == BO_OK; ++i) {
          const TrackLevels& level = levels[i];
          const double factor =
              target != 0 && level.average != 0 && level.peak != 0 ? static_cast<double>(target) / level.average : 1.0;
          InterfacePtr<IAudioEffect> effect;
          if ((r = tracks[i]->FindEffect(kEffectNormalization, effect.Put())) != BO_OK) break;
          auto normalization = As<INormalization>(effect.Get());
          r = normalization ? normalization->SetFactor(factor) : BO_E_NOTFOUND;
        }
      }
    }
  } catch (HRESULT code) {
    r = code;
  } catch (...) {
    r = BO_E_BUSY;
  }
  InterfacePtr<IProgress> project = CurrentProgress();
  const bool ownRun = progress && progress != project.Get();
  if (r != BO_OK) {
    SetErrorText(project.Get(), r);
    if (ownRun) SetErrorText(progress, r);
    LogLevel2(u"CAudioLayout::OnNormalize(), adding error: 0x%x\n", r);
  }
  if (entry) entry->SetLong(ATTR_PROCESSED_LENGTH_IN_BLOCKS, weight);
  if (ownRun) {
    // The flag goes before the progress ends, so a client that saw the end may start again.
    m_levelling = false;
    progress->SetActive(false);
  }
  return r;
}
