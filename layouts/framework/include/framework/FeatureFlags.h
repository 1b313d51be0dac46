#pragma once
// The feature word of a data or backup project: one word per project that says how its files
// are transformed on their way to the target. The feature container sets it; the layouts,
// the writers and the project-file writer read it.
#include "platform/Types.h"

constexpr ULONG kFeatureCompress = 0x1;
constexpr ULONG kFeatureEncrypt = 0x2;
constexpr ULONG kFeatureDisguisedNames = 0x4;        // hidden names (only with kFeatureEncrypt)
constexpr ULONG kFeatureSpan = 0x8;                  // the span distributor spreads files over discs
constexpr ULONG kFeatureCachedSources = 0x10;
constexpr ULONG kFeatureVerify = 0x20;
constexpr ULONG kFeatureDatabaseValidation = 0x40;   // the prepare validates the layout first
constexpr ULONG kFeatureEncryptionLocked = 0x100;    // the project continues a disc's session; cleared by the next prepare
constexpr ULONG kFeatureNoSplit = 0x200;             // whole files move to the next disc instead of being split
constexpr ULONG kFeatureBackupLayout = 0x400;        // survives every reset
constexpr ULONG kFeatureBackupToHardDrive = 0x800;
constexpr ULONG kFeatureShortNamesAsLong = 0x1000;
