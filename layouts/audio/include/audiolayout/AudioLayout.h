#pragma once
// CAudioLayout: the audio CD project (CLSID_AudioLayout2, 3 and 4; the kind chooses the engine
// audio project it makes and owns). It keeps the ordered list of its tracks, each attached to
// the engine track at the same position, so the two lists always agree; refuses list edits
// while the project is prepared, previewed or levelled; keeps the derived track state (index,
// overlap proxies, normalization effects, the track-at-once switch) after every change;
// routes the disc's CD-Text to one block per language; saves and loads itself as a layout
// record; and runs the recording road of the project template with its own prepare, write and
// finish steps, the levelling run (Normalize) and the disc-information submission.
//
// Threads:
//  - client threads: the attribute calls, the track list, the IAudioLayout calls, Load/Save;
//  - the project's worker: OnPrepareForRecording, OnWriteToTargets, OnFinishRecording (and a
//    levelling run inside the prepare);
//  - the levelling worker: OnNormalize for Normalize;
//  - engine threads: Notify (6010, 6020 around the engine's write).
// Locks: m_tracksLock guards the list's vector only (never held across a call out); workers
// read snapshots. Edits of the list and of the tracks are refused (BO_E_NOTMODIFIABLE) while
// the project is prepared, plays or levels; the one thread that runs the layout's own wiring
// (m_wiringThread) is let through. m_editLock (recursive) is held by every edit of the list
// from its check to its end, and by BeginPreview from its check to its count, so a preview
// never starts in the middle of an edit. m_entryLock guards the current partial-progress entry.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/AudioLayoutInterface.h"
#include "audio/Playlist.h"
#include "audiolayout/AudioLayoutLevels.h"
#include "framework/ProjectImpl.h"
#include "metadata/DiscMetadata.h"

// Limits of an audio CD.
constexpr ULONG kMaxAudioTracks = 99;
constexpr ULONG kMaxAudioBlocks = 449849;  // 99:57:74 at 75 blocks a second
// The two-second lead-in before track 1.
constexpr ULONG kLeadInBlocks = 150;
// Progress phase of the audio prepare and of a levelling run.
constexpr ULONG kPhaseAudioPrepare = 340;
// Engine notifications around the write.
constexpr ULONG kNotifyWriteBegins = 6010;
constexpr ULONG kNotifyWriteEnds = 6020;
// How long the end of a write waits for the disc-metadata service, and between its polls.
constexpr ULONG kSubmitWaitMs = 30000;
constexpr ULONG kSubmitPollMs = 100;
// At most this many CD-Text blocks reach the engine.
constexpr ULONG kMaxCdTextBlocks = 8;

class CAudioLayout
    : public CProjectImpl<CAudioLayout, CAudioLayoutLevels<CAudioLayout, IAudioLayout, IAudioLayoutInternal, IDiscMetadataTracks, IPlaylistOwner>> {
  using Template = CProjectImpl<CAudioLayout, CAudioLayoutLevels<CAudioLayout, IAudioLayout, IAudioLayoutInternal, IDiscMetadataTracks, IPlaylistOwner>>;
  using List = CInterfaceListImpl<IAudioTrackList>;

 public:
  static constexpr const char16_t* kClassName = u"CAudioLayout";

  // Makes the engine audio project of kind 2, 3 or 4; another kind throws BO_E_BUSY, a failed
  // creation its code.
  explicit CAudioLayout(ULONG kind);
  ~CAudioLayout() override;

  // The project's cache manager, which the template's constructor asks for.
  static HRESULT MakeCacheManager(ICacheManager** out);

  ULONG Kind() const { return m_kind; }

  // --- attributes: CD-Text ids to the current language's block, the rest to the engine ---
  ULONG GetLong(ULONG id) override;
  HRESULT SetLong(ULONG id, ULONG value) override;
  HRESULT GetString(ULONG id, char16_t** text) override;
  HRESULT SetString(ULONG id, const char16_t* text) override;
  HRESULT GetLongArray(ULONG id, ULONG** values, ULONG* count) override;
  HRESULT SetLongArray(ULONG id, const ULONG* values, ULONG count) override;
  ULONG GetInterfaceCount(REFIID iid) override;
  HRESULT AddInterface(REFIID iid, IBoUnknown* object, bool query) override;
  ULONG CurrentLanguage() override;

  // --- IProjectEngine: kinds 3 and 4 hand out the engine's inner data project ---
  HRESULT GetEngineObject(IBoUnknown** out) override;
  // --- ILayoutProject ---
  HRESULT PrepareForRecording(IProgress** slot) override;

  // --- IAudioLayout ---
  HRESULT CreateCdTrack(IAudioTrack** track, char16_t drive, ULONG trackNumber) override;
  HRESULT CreateTrack(IAudioTrack** track, const char16_t* path) override;
  HRESULT CreatePlaylist(IPlaylist** playlist) override;
  HRESULT JoinTracks(ULONG first, ULONG last) override;
  HRESULT MergeTracks(ULONG target, ULONG source) override;
  HRESULT SplitTrack(ULONG index) override;
  HRESULT GetTotalLength(ULONG* blocks) override;
  HRESULT Normalize(IProgress** progress) override;
  HRESULT LoadProject(const char16_t* path, IProgress** progress) override { return PostLoadProject(path, progress); }
  HRESULT SaveProject(const char16_t* path, IProgress** progress) override { return PostSaveProject(path, progress); }

  // --- IAudioLayoutInternal ---
  HRESULT Update() override { return UpdateLayout(true); }
  HRESULT CheckLimits() override;
  HRESULT UpdateDisableTao() override;
  HRESULT EnumSources(IBoUnknown** enumerator) override;
  bool IsModifiable() override;

  // --- IAudioTrackList: every change keeps the engine's list in step ---
  HRESULT GetCount(ULONG* count) override;
  HRESULT GetItem(ULONG index, IBoUnknown** item) override;
  HRESULT Insert(ULONG position, IBoUnknown* track) override;
  HRESULT RemoveAt(ULONG index) override;
  HRESULT Move(ULONG from, ULONG to) override;

  // --- IDiscMetadataTracks: the tracks' CD-Text for the disc-metadata service ---
  HRESULT GetTrackCount(ULONG* count) override;
  HRESULT GetTrackCdText(ULONG index, ICdTextContainer** text) override;

  // --- IPlaylistOwner: the preview's view of the project ---
  HRESULT GetTrack(ULONG index, IAudioTrack** track) override;
  HRESULT CheckPreview() override;
  HRESULT BeginPreview() override;
  HRESULT EndPreview() override;
  bool GetBool(ULONG id) override;

  // --- IPersistItem: the layout record ---
  HRESULT Load(IKflContainer* record) override;
  HRESULT Save(IKflContainer* record) override;

  // --- engine callbacks ---
  HRESULT Notify(ULONG type, IAttributeContainer* parameters) override;
  HRESULT OnThreadEvent(ULONG event, ULONG reserved) override;

  // --- the template's steps ---
  HRESULT AdviseEngine() override;
  HRESULT PrepareCaching() override;
  HRESULT AddPartialProgress(IProgress* progress, ULONG length) override;
  HRESULT ExecuteOperation(ULONG operId, ProjectOperationArgs& args) override;
  HRESULT OnPrepareForRecording(IProgress* progress, uintptr_t arg2) override;
  HRESULT OnWriteToTargets(IProgress* progress, uintptr_t arg2) override;
  HRESULT OnFinishRecording(IProgress* progress, uintptr_t arg2) override;
  // The project file on the worker: loaded into the empty layout (tracks, effects, CD-Text;
  // the data part of kinds 3 and 4), or the layout saved; BO_OK, else the code (also on the
  // progress object, with the file and what failed).
  HRESULT LoadProjectFile(const std::u16string& path, uintptr_t arg2) override;
  HRESULT SaveProjectFile(const std::u16string* path, uintptr_t arg2) override;

  // --- the layout's own steps ---
  // "150 160 180": the start of every track and the end, from the lead-in on.
  HRESULT GetTrackLengthsText(std::u16string* text);
  // Numbers, overlap wiring, then (unless skipEffects) the normalization effects and, inside a
  // prepare, the levelling; every track's engine values last.
  HRESULT UpdateLayout(bool skipEffects);
  HRESULT RenumberTracks();
  HRESULT ConnectOverlaps();
  // The CD-Text blocks and the tracks' texts into the engine project, block by block.
  HRESULT SyncTrackAttributes();
  // AttrCdTextLanguageOrder sorted by EBU code, the preferred language first.
  HRESULT UpdateCdTextLanguageOrder();
  HRESULT AddNormalizationEffects();
  HRESULT RemoveNormalizationEffects();
  // Adds one buffer of CD-DA frames to a track's sums and peaks.
  static HRESULT AccumulateLevels(const BYTE* data, ULONG bytes, double* leftSum, double* rightSum, ULONGLONG* frames,
                                  ULONG* leftPeak, ULONG* rightPeak);
  // One levelling run over every track; releases nothing it did not get (the arguments are
  // the caller's).
  HRESULT OnNormalize(IProgress* progress, IAttributeContainer* entry);
  HRESULT LoadDiscCdText(KflContainer& record);
  HRESULT LoadCdTextRecord(ULONG language, const KflContainer& record);
  HRESULT SaveCdTextRecord(KflContainer* record);

  // Kinds 3 and 4: the file system of the engine's inner data project; null for kind 2.
  InterfacePtr<IFileSystemObject> DataPartFileSystem();
  // The tracks in order (a snapshot).
  std::vector<InterfacePtr<IAudioTrackInternal>> Tracks();
  // How many prepare steps ran since the last finish (for tests).
  ULONG PreparePasses() const { return m_preparePasses.load(); }

 private:
  // Lets the layout's own wiring through the edit lock on the thread that runs it.
  class WiringScope {
   public:
    explicit WiringScope(CAudioLayout* layout)
        : m_layout(layout), m_previous(layout->m_wiringThread.exchange(std::this_thread::get_id())) {}
    ~WiringScope() { m_layout->m_wiringThread = m_previous; }
    WiringScope(const WiringScope&) = delete;
    WiringScope& operator=(const WiringScope&) = delete;

   private:
    CAudioLayout* m_layout;  // not owned
    std::thread::id m_previous;
  };
  HRESULT MakeTrack(IAudioTrack** out, const std::function<HRESULT(class CAudioTrack*, IAudioSource**)>& bind);
  ULONG TrackCount();
  // The track count as the limits see it: kinds 3 and 4 keep one track number.
  ULONG LimitCount() { return TrackCount() + (m_kind == 2 ? 0 : 1); }
  InterfacePtr<IEngineTrackList> EngineTracks();
  InterfacePtr<IAttributeContainer> CurrentEntry();
  void SetCurrentEntry(IAttributeContainer* entry);
  void ListInsert(ULONG position, IBoUnknown* track);
  void ListRemove(ULONG index);
  // The layout's CD-Text languages in block order: the stored order, then every block's
  // language that it does not list.
  std::vector<ULONG> LanguageOrder();
  HRESULT SetLanguageOrder(const std::vector<ULONG>& order);
  HRESULT SubmitDiscInfo();
  HRESULT ScanTrack(IAudioTrackInternal* track, IProgress* progress, IAttributeContainer* entry, ULONG total,
                    ULONG weight, ULONGLONG* processed, ULONG* average, ULONG* peak);

  ULONG m_kind;
  std::mutex m_tracksLock;
  std::recursive_mutex m_editLock;
  std::atomic<ULONG> m_previews{0};  // open preview streams of the playlists
  std::atomic<std::thread::id> m_wiringThread{};
  std::atomic<bool> m_levelling{false};
  std::atomic<ULONG> m_preparePasses{0};
  std::mutex m_entryLock;
  InterfacePtr<IAttributeContainer> m_entry;  // m_entryLock
  CWorkerThread m_normalizeWorker;
  // Apartments entered by 6010 on the engine threads that have not left them yet.
  std::mutex m_apartmentsLock;
  std::vector<std::thread::id> m_apartments;
};

// The class factory's entries for the three kinds: the layout, advised with its engine project.
HRESULT CreateAudioLayout2(REFIID iid, void** out);
HRESULT CreateAudioLayout3(REFIID iid, void** out);
HRESULT CreateAudioLayout4(REFIID iid, void** out);
