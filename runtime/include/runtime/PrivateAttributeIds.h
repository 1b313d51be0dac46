#pragma once
// Private attribute ids (namespace 1): the system's own values on its objects and on the
// engine's. They are never listed in the description table and describe themselves by number.
// Each entry gives the name, the id and the value type its users set and read it with; the
// value-type field of every id agrees with that type (checked below and by the tests).
//
// Group 0xF holds ids of the system's own choosing, for values whose users name no number.
#include "runtime/AttributeIds.h"

#define TM_PRIVATE_ATTRIBUTE_IDS(X)                                                              \
  /* Projects and layouts */                                                                     \
  X(AttrValid, 0x10000001, kAttrBool)               /* prepared for recording */                 \
  X(AttrDisguisedNames, 0x10100002, kAttrBool)      /* file names hidden on the disc */          \
  X(AttrNoSplitOverspan, 0x10100008, kAttrBool)     /* "No Split Overspan" */                    \
  X(AttrNoDiscEstimate, 0x1010000D, kAttrBool)      /* one disc, no estimate */                  \
  X(AttrProjectKind, 0x12000001, kAttrUlong)        /* project type, 0x101 a catalog */          \
  X(AttrEstimateProjectSize, 0x1210000B, kAttrUlong) /* project size in blocks, cached */        \
  X(AttrCachedOverhead, 0x1210000C, kAttrUlong)     /* file-system overhead of the estimate */   \
  X(AttrFileFilterMode, 0x1210000F, kAttrUlong)                                                  \
  X(AttrBackupPassword, 0x14100001, kAttrString)                                                 \
  X(AttrRestoreToolFolder, 0x14100002, kAttrString)                                              \
  X(AttrCipherProvider, 0x14100005, kAttrString)                                                 \
  X(AttrFileFilterText, 0x14100008, kAttrString)                                                 \
  X(AttrUpnpSourcePath, 0x14100009, kAttrString)    /* source of a "$UPNP_VOLUME$" file */       \
  X(AttrOriginalName, 0x14200003, kAttrString)      /* a node's noted original name */           \
  /* Queries handed to callback sinks */                                                         \
  X(AttrCallbackAccepted, 0x10300001, kAttrBool)                                                 \
  X(AttrCallbackSubtype, 0x12300001, kAttrUlong)                                                 \
  X(AttrCallbackAnswer, 0x12300002, kAttrUlong)                                                  \
  X(AttrCallbackValue, 0x12300004, kAttrUlong)                                                   \
  X(AttrCallbackExtra, 0x12300005, kAttrUlong)                                                   \
  X(AttrCallbackText, 0x14300001, kAttrString)                                                   \
  X(AttrQueryType, 0x12F00005, kAttrUlong)          /* callback type of a query container */     \
  X(AttrStreamThreads, 0x12F00006, kAttrUlong)      /* threads compressing ahead; 0: per core */ \
  /* Audio projects, tracks, sources and playback */                                             \
  X(AttrNormalizeTracks, 0x10400001, kAttrBool)                                                  \
  X(AttrLevelsAnalysed, 0x10400002, kAttrBool)      /* the track's level analysis is current */  \
  X(AttrIsCdTrack, 0x10400003, kAttrBool)           /* the source is a track of an audio CD */   \
  X(AttrDecoderFlagsAlt, 0x1040000A, kAttrBool)     /* open decoders with flags 0x101 */         \
  X(AttrAllFormatsFlagged, 0x1040000C, kAttrBool)   /* every encoder format has flag bit 1 */    \
  X(AttrContinuousPlay, 0x1040000D, kAttrBool)                                                   \
  X(AttrPlaylistState, 0x12000004, kAttrUlong)      /* 13 playing, 14 stopped */                 \
  X(AttrTrackIndex, 0x12400002, kAttrUlong)         /* position in the layout's track list */    \
  X(AttrSourceDrive, 0x12400005, kAttrUlong)        /* character code of the drive letter */     \
  X(AttrCdTextLanguage, 0x1240000A, kAttrUlong)     /* current CD-Text language */               \
  X(AttrSourceSizeKB, 0x1240000B, kAttrUlong)       /* source size in units of 1024 bytes */     \
  X(AttrSourceStamp, 0x1240000C, kAttrUlong)                                                     \
  X(AttrCurrentTrackIndex, 0x12400011, kAttrUlong)                                               \
  X(AttrSourceFileName, 0x14400002, kAttrString)                                                 \
  X(AttrSourcePath, 0x14400003, kAttrString)                                                     \
  X(AttrStreamPath, 0x14400005, kAttrString)        /* the path the decoder reads */             \
  X(AttrSourceVolumeLabel, 0x14400020, kAttrString)                                              \
  X(AttrSourceExtraText1, 0x14400021, kAttrString)  /* album title of the source's CD */         \
  X(AttrSourceArtist, 0x14400022, kAttrString)                                                   \
  X(AttrSourceTitle, 0x14400023, kAttrString)                                                    \
  X(AttrPlaying, 0x10F00001, kAttrBool)             /* preview running */                        \
  X(AttrSubmitDiscInfo, 0x10F00002, kAttrBool)                                                   \
  X(AttrDiscInfoOption1, 0x10F00003, kAttrBool)                                                  \
  X(AttrDiscInfoOption2, 0x10F00004, kAttrBool)                                                  \
  X(AttrPrepareStatus, 0x12F00001, kAttrUlong)      /* on the progress object */                 \
  X(AttrCachingStatus, 0x12F00002, kAttrUlong)      /* on the progress object */                 \
  X(AttrAverageLevel, 0x12F00003, kAttrUlong)       /* 0 to 32768 */                             \
  X(AttrPeakLevel, 0x12F00004, kAttrUlong)          /* 0 to 32768 */                             \
  X(AttrCdTextLanguageOrder, 0x13F00001, kAttrUlongArray) /* CD-Text languages in block order */ \
  /* Encoder formats and tags */                                                                 \
  X(AttrEncoderChannels, 0x12500001, kAttrUlong)                                                 \
  X(AttrEncoderSampleRate, 0x12500002, kAttrUlong)                                               \
  X(AttrEncoderBitRate, 0x12500003, kAttrUlong)                                                  \
  X(AttrEncoderSampleBits, 0x12500005, kAttrUlong)                                               \
  X(AttrEncoderVariableBitRate, 0x12500006, kAttrUlong)                                          \
  X(AttrTagValue1, 0x12900001, kAttrUlong)          /* tags passed by id to the codec module */  \
  X(AttrTagValue2, 0x12900002, kAttrUlong)                                                       \
  X(AttrTagValue3, 0x12900003, kAttrUlong)                                                       \
  X(AttrCdTextBlockLanguage, 0x12900007, kAttrUlong) /* language of a CD-Text block */           \
  X(AttrCdTextLanguages, 0x13400002, kAttrUlongArray) /* languages of all blocks, ascending */   \
  X(AttrCdTextExtraText1, 0x14900001, kAttrString)                                               \
  X(AttrCdTextExtraText14, 0x1490000E, kAttrString)                                              \
  X(AttrCdTextExtraText15, 0x1490000F, kAttrString)                                              \
  /* Backups */                                                                                  \
  X(AttrSourcesChanged, 0x10600002, kAttrBool)      /* result of the change check */             \
  X(AttrLongNamePathTooLong, 0x10600004, kAttrBool)                                              \
  X(AttrScheduled, 0x10600005, kAttrBool)           /* "Scheduled" */                            \
  X(AttrBuildSessionOnLoad, 0x10600006, kAttrBool)                                               \
  X(AttrShortNamePathTooLong, 0x10600007, kAttrBool)                                             \
  X(AttrSessionContinuesDisc, 0x10600008, kAttrBool) /* the prepared session continues the disc */ \
  X(AttrIncrementalState, 0x12600001, kAttrUlong)   /* of a node: 1, 16 or 256 */                \
  X(AttrBackupType, 0x12600002, kAttrUlong)         /* 0 full, 1 incremental */                  \
  X(AttrFirstLevelNumber, 0x12600003, kAttrUlong)   /* 1-based number of a first-level folder */ \
  X(AttrContentType, 0x12600004, kAttrUlong)        /* "Content Type" */                         \
  X(AttrFirstLevelSourcePath, 0x14600007, kAttrString)                                           \
  X(AttrDefaultTargetDevice, 0x14600009, kAttrString)                                            \
  X(AttrTooLongPath, 0x1460000A, kAttrString)       /* source path whose target was too long */  \
  X(AttrCatalogType, 0x12800003, kAttrUlong)                                                     \
  X(AttrCatalogName, 0x14800001, kAttrString)                                                    \
  X(AttrCatalogDescription, 0x14800002, kAttrString)                                             \
  /* Caching */                                                                                  \
  X(AttrSourceCached, 0x10700001, kAttrBool)        /* a file node's source was cached */        \
  X(AttrForceCaching, 0x10700002, kAttrBool)        /* cache every removable source */           \
  X(AttrCacheRecordIndex, 0x12700001, kAttrUlong)   /* 0xFFFFFFFF: no record */                  \
  X(AttrPartialKbCopied, 0x12700002, kAttrUlong)    /* KiB copied into a progress entry */       \
  X(AttrCachedLongName, 0x14700001, kAttrString)                                                 \
  X(AttrCachedShortName, 0x14700002, kAttrString)                                                \
  X(AttrCachedLongName2, 0x14700003, kAttrString)                                                \
  X(AttrCachedShortName2, 0x14700004, kAttrString)                                               \
  X(AttrCachedPath, 0x14700005, kAttrString)        /* full path of the cached copy */

#define TM_DECLARE_PRIVATE_ATTRIBUTE(name, id, type)                                        \
  constexpr ULONG name = id;                                                                \
  static_assert(AttributeNamespace(id) == kAttrNamespacePrivate, #name " is not private"); \
  static_assert(AttributeValueType(id) == (type), #name ": value type field and use differ");
TM_PRIVATE_ATTRIBUTE_IDS(TM_DECLARE_PRIVATE_ATTRIBUTE)
#undef TM_DECLARE_PRIVATE_ATTRIBUTE

struct PrivateAttributeInfo {
  const char* name;
  ULONG id;
  AttrValueType type;
};

#define TM_LIST_PRIVATE_ATTRIBUTE(name, id, type) {#name, id, type},
inline constexpr PrivateAttributeInfo kPrivateAttributes[] = {TM_PRIVATE_ATTRIBUTE_IDS(TM_LIST_PRIVATE_ATTRIBUTE)};
#undef TM_LIST_PRIVATE_ATTRIBUTE
