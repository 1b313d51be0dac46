#pragma once
// Every interface of the recording engine (module "Orvath30"), in one include. Class ids are
// in runtime/ClassIds.h.
#include "engine/EngineDevices.h"
#include "engine/EngineLayoutTree.h"
#include "engine/EngineProgress.h"
#include "engine/EngineProject.h"
#include "engine/EngineSettings.h"
#include "runtime/ClassIds.h"
#include "runtime/ConnectionPoints.h"
#include "runtime/QueryCallback.h"
